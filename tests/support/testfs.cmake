# testfs (testfs.cpp), the file system of the fault tests and of the
# benchmark's simulated share, natively where libfuse 3 is there (Debian:
# libfuse3-dev). Included by the tests and by the benchmark, defined once,
# in the first that includes it; FENNORY_FUSE3_FOUND says whether it is.
include_guard(GLOBAL)
if(UNIX AND NOT CMAKE_CROSSCOMPILING)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(FENNORY_FUSE3 IMPORTED_TARGET fuse3>=3.12)
  endif()
  if(FENNORY_FUSE3_FOUND)
    find_package(Threads REQUIRED)
    add_executable(testfs ${CMAKE_CURRENT_LIST_DIR}/testfs.cpp)
    target_link_libraries(testfs PRIVATE PkgConfig::FENNORY_FUSE3 Threads::Threads)
    if(COMMAND fennory_test_code)
      fennory_test_code(testfs)
    endif()
    # A tool of the tests, not what they test: never built with a sanitizer,
    # whose reports would count against the program.
    if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
      target_compile_options(testfs PRIVATE -fno-sanitize=all)
      target_link_options(testfs PRIVATE -fno-sanitize=all)
    endif()
  else()
    message(STATUS "libfuse 3 not found: no testfs, so the fault tests over FUSE are skipped and the benchmark "
                   "measures the local tree only")
  endif()
endif()
