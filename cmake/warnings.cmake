# Warnings for the project's own targets; call tandrel_warnings(<target>).
function(tandrel_warnings target)
    if(MSVC)
        target_compile_options(${target} PRIVATE /W4)
        if(TANDREL_WERROR)
            target_compile_options(${target} PRIVATE /WX)
        endif()
    else()
        target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
                                                  -Wnon-virtual-dtor -Wold-style-cast)
        if(TANDREL_WERROR)
            target_compile_options(${target} PRIVATE -Werror)
        endif()
        # GCC 12 reports overlapping copies inside std::string that cannot happen once it
        # optimises (GCC bug 105329); the warning says nothing about our code.
        if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
            target_compile_options(${target} PRIVATE -Wno-restrict)
        endif()
    endif()
endfunction()

if(TANDREL_SANITIZE)
    add_compile_options(-fsanitize=${TANDREL_SANITIZE} -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=${TANDREL_SANITIZE})
endif()
