# Read by cpack before it packs: the time and the zone every ZIP entry is
# written with, so that the same commit gives the same bytes. CMake's archive
# writer gives each entry the time SOURCE_DATE_EPOCH names, when that is set:
# here the time of the commit the sources are at, unless the caller set it.
# Sources outside a git clone take a fixed day.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C "${CPACK_FENNORY_SOURCE_DIR}" log -1 --format=%ct
                  OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0 OR NOT commit_time MATCHES "^[0-9]+$")
    set(commit_time 1767225600) # 2026-01-01 00:00:00 UTC
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${commit_time})
endif()
# A ZIP entry's time is a local time: written in UTC, it does not depend on
# the zone of the machine that packs.
set(ENV{TZ} UTC)
