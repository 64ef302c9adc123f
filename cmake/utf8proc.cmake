# Finds the utf8proc library on the build host and defines the imported target
# tandrel_utf8proc when it is there. Only the Unicode table generator and the test that checks
# the generated tables use it; the product never links it.
find_path(TANDREL_UTF8PROC_INCLUDE_DIR utf8proc.h)
find_library(TANDREL_UTF8PROC_LIBRARY NAMES utf8proc)
if(TANDREL_UTF8PROC_INCLUDE_DIR AND TANDREL_UTF8PROC_LIBRARY AND NOT TARGET tandrel_utf8proc)
    add_library(tandrel_utf8proc INTERFACE IMPORTED)
    target_include_directories(tandrel_utf8proc INTERFACE ${TANDREL_UTF8PROC_INCLUDE_DIR})
    target_link_libraries(tandrel_utf8proc INTERFACE ${TANDREL_UTF8PROC_LIBRARY})
endif()
