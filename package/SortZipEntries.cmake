# Run by cpack once the ZIP is made (a post-build script): its entries are
# put in the order of their names, as cpack adds them in the order the file
# system lists the staged files, which differs between file systems.
foreach(zip IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND python3 "${CMAKE_CURRENT_LIST_DIR}/sort_zip_entries.py" "${zip}"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Cannot sort the entries of ${zip}")
  endif()
endforeach()
