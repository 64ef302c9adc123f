# GNUstep: the AppKit and Foundation of the GNU project, so that the Objective-C++ (.mm) code
# written for macOS is also compiled with g++ and run here, on Linux under a private X server.
# Only tests and tools use it; the product's Linux build never needs it.
#
# When GNUstep (gnustep-config) and g++ with Objective-C++ (gobjc++) are installed, this enables
# the OBJCXX language, sets TANDREL_GNUSTEP_FOUND and defines the interface target
# tandrel_gnustep, which carries GNUstep's definitions, headers and libraries. Link it to a
# target whose .mm files should build against GNUstep. The code must keep to what both runtimes
# share: manual retain and release, no @autoreleasepool and no blocks.
option(TANDREL_ENABLE_GNUSTEP "Build the Objective-C++ code against GNUstep where it is installed"
       ON)
set(TANDREL_GNUSTEP_FOUND OFF)

function(tandrel_gnustep_probe result)
    set(${result} OFF PARENT_SCOPE)
    if(NOT TANDREL_ENABLE_GNUSTEP OR APPLE OR WIN32 OR CMAKE_CROSSCOMPILING)
        return()
    endif()
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # GNUstep on Debian uses the GCC Objective-C runtime; clang speaks another ABI.
        return()
    endif()
    find_program(TANDREL_GNUSTEP_CONFIG gnustep-config)
    if(NOT TANDREL_GNUSTEP_CONFIG)
        return()
    endif()
    set(probe "${CMAKE_BINARY_DIR}/CMakeFiles/tandrel_gnustep_probe.mm")
    file(WRITE "${probe}" "@interface Probe\n@end\nint main() { return 0; }\n")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -x objective-c++ -fsyntax-only "${probe}"
                    RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
    if(NOT status EQUAL 0)
        message(STATUS "GNUstep found but g++ cannot compile Objective-C++ (install gobjc++)")
        return()
    endif()
    set(${result} ON PARENT_SCOPE)
endfunction()

tandrel_gnustep_probe(tandrel_gnustep_usable)
if(tandrel_gnustep_usable)
    set(CMAKE_OBJCXX_COMPILER "${CMAKE_CXX_COMPILER}")
    enable_language(OBJCXX)

    execute_process(COMMAND ${TANDREL_GNUSTEP_CONFIG} --objc-flags
                    OUTPUT_VARIABLE objc_flags OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${TANDREL_GNUSTEP_CONFIG} --gui-libs
                    OUTPUT_VARIABLE gui_libs OUTPUT_STRIP_TRAILING_WHITESPACE)
    separate_arguments(objc_flags UNIX_COMMAND "${objc_flags}")
    separate_arguments(gui_libs UNIX_COMMAND "${gui_libs}")

    # Keep GNUstep's definitions, runtime switches and header folders; leave out its own
    # warnings, optimisation and dependency-file flags, which the build decides itself.
    set(definitions "")
    # CMake knows no language-standard flags for g++ as an Objective-C++ compiler.
    set(options "-std=c++${CMAKE_CXX_STANDARD}")
    set(includes "")
    foreach(flag IN LISTS objc_flags)
        if(flag MATCHES "^-D(.+)$")
            list(APPEND definitions "${CMAKE_MATCH_1}")
        elseif(flag MATCHES "^-I(.+)$")
            if(NOT CMAKE_MATCH_1 STREQUAL "." AND IS_DIRECTORY "${CMAKE_MATCH_1}")
                list(APPEND includes "${CMAKE_MATCH_1}")
            endif()
        elseif(flag MATCHES "^-f" OR flag STREQUAL "-pthread")
            list(APPEND options "${flag}")
        endif()
    endforeach()
    list(REMOVE_DUPLICATES definitions)

    add_library(tandrel_gnustep INTERFACE)
    target_compile_definitions(tandrel_gnustep INTERFACE
                               $<$<COMPILE_LANGUAGE:OBJCXX>:${definitions}>)
    target_compile_options(tandrel_gnustep INTERFACE $<$<COMPILE_LANGUAGE:OBJCXX>:${options}>)
    target_include_directories(tandrel_gnustep SYSTEM INTERFACE ${includes})
    target_link_libraries(tandrel_gnustep INTERFACE ${gui_libs})
    set(TANDREL_GNUSTEP_FOUND ON)
    message(STATUS "GNUstep found: Objective-C++ code builds against it")
endif()
