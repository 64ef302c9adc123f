# The resources of tandrel.exe (manifest, icon, version information), compiled by windres.
# The icon comes from the program's own drawing code, built for the host by the host compiler
# (the cross-built tools cannot run here) in a custom command.

find_program(TANDREL_HOST_CXX NAMES c++ g++ clang++ REQUIRED)

# `file_name` is the executable's name in its version information (tandrel.exe, or the console
# twin's tandrel-cli.exe); the manifest and the icon are shared.
function(tandrel_add_windows_resources target file_name)
    set(out "${CMAKE_CURRENT_BINARY_DIR}/windows_resources")
    get_property(icon_made GLOBAL PROPERTY TANDREL_WINDOWS_ICON_MADE)
    if(icon_made)
        tandrel_configure_windows_rc(${target} ${file_name} ${out})
        return()
    endif()
    set_property(GLOBAL PROPERTY TANDREL_WINDOWS_ICON_MADE ON)
    set(icon_tool_sources
        "${PROJECT_SOURCE_DIR}/tools/gen_windows_icon.cpp"
        "${PROJECT_SOURCE_DIR}/tools/packaging/deflate.cpp"
        "${PROJECT_SOURCE_DIR}/tools/packaging/icon_containers.cpp"
        "${PROJECT_SOURCE_DIR}/tools/packaging/png.cpp"
        "${PROJECT_SOURCE_DIR}/src/tray/icon_image.cpp")
    add_custom_command(OUTPUT "${out}/tandrel.ico"
        COMMAND "${TANDREL_HOST_CXX}" -std=c++20 -O1 -I "${PROJECT_SOURCE_DIR}/src"
                -I "${PROJECT_SOURCE_DIR}/tools" ${icon_tool_sources}
                -o "${out}/tandrel_gen_windows_icon"
        COMMAND "${out}/tandrel_gen_windows_icon" "${out}/tandrel.ico"
        DEPENDS ${icon_tool_sources}
        COMMENT "Writing the program's icon for the Windows resources"
        VERBATIM)

    # FILEVERSION wants four numbers separated by commas; the manifest four separated by dots.
    set(TANDREL_VERSION_COMMAS
        "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
    set(TANDREL_VERSION_QUAD
        "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
    set(TANDREL_MANIFEST "${out}/tandrel.manifest")
    configure_file("${PROJECT_SOURCE_DIR}/src/launcher/windows/tandrel.manifest.in"
                   "${TANDREL_MANIFEST}" @ONLY)
    tandrel_configure_windows_rc(${target} ${file_name} ${out})
endfunction()

function(tandrel_configure_windows_rc target file_name out)
    set(TANDREL_VERSION_COMMAS
        "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
    set(TANDREL_MANIFEST "${out}/tandrel.manifest")
    set(TANDREL_ICON "${out}/tandrel.ico")
    set(TANDREL_FILE_NAME "${file_name}")
    get_filename_component(TANDREL_INTERNAL_NAME "${file_name}" NAME_WE)
    configure_file("${PROJECT_SOURCE_DIR}/src/launcher/windows/tandrel.rc.in"
                   "${out}/${target}.rc" @ONLY)
    set_source_files_properties("${out}/${target}.rc" PROPERTIES
        OBJECT_DEPENDS "${out}/tandrel.ico;${TANDREL_MANIFEST}")
    target_sources(${target} PRIVATE "${out}/${target}.rc")
endfunction()
