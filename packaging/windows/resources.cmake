# The Windows programs' own resources: the icon (the glyph the Linux desktop entries show, made
# by the host's iconmaker, joined by icotool), the version and the manifest.
set(LANCHAT_ICONMAKER "" CACHE FILEPATH "iconmaker built for the build machine (scripts/windows builds it)")
find_program(ICOTOOL icotool REQUIRED)
if(NOT EXISTS "${LANCHAT_ICONMAKER}")
    message(FATAL_ERROR "LANCHAT_ICONMAKER must name the host's iconmaker (scripts/windows builds it)")
endif()
set(LANCHAT_PUBLISHER "LAN chat developers")

function(lanchat_windows_resources target glyph description)
    set(PROGRAM ${target})
    set(DESCRIPTION ${description})
    set(PUBLISHER ${LANCHAT_PUBLISHER})
    set(VERSION_DOTS ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.0.0)
    set(VERSION_COMMAS ${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},0,0)
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-resources)
    set(pngs)
    foreach(size 16 32 48 256)
        set(png ${dir}/${size}.png)
        add_custom_command(OUTPUT ${png}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
            COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ${LANCHAT_ICONMAKER} ${glyph} ${png} ${size}
            DEPENDS ${glyph} VERBATIM)
        list(APPEND pngs ${png})
    endforeach()
    set(ICON ${dir}/${target}.ico)
    # The large size is kept as PNG inside the icon, as Windows expects of 256 x 256.
    list(POP_BACK pngs large)
    add_custom_command(OUTPUT ${ICON}
        COMMAND ${ICOTOOL} -c -o ${ICON} ${pngs} -r ${large}
        DEPENDS ${pngs} ${large} VERBATIM)
    set(MANIFEST ${dir}/${target}.manifest)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.manifest.in ${MANIFEST} @ONLY)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.rc.in ${dir}/${target}.rc @ONLY)
    set_source_files_properties(${dir}/${target}.rc PROPERTIES OBJECT_DEPENDS "${ICON};${MANIFEST}")
    target_sources(${target} PRIVATE ${dir}/${target}.rc ${ICON})
endfunction()
