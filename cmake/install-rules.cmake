# SPDX-License-Identifier: MIT
include(CMakePackageConfigHelpers)

set(QUENDLE_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/Quendle")

# Components, one a package: Quendle_Runtime (the shared library), Quendle_Development
# (headers, CMake package, pkg-config, the .so link), Quendle_Program (the program, its
# manual page and completion), Quendle_Python and Quendle_CLI (Quendle.dll).
install(TARGETS quendle
    EXPORT QuendleTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Quendle_Runtime
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Quendle_Runtime
            NAMELINK_COMPONENT Quendle_Development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Quendle_Development
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET quendle_tool)
    # The installed program finds the installed library beside it, by a run path relative
    # to itself; where the prefix chosen when installing is /usr, the system finds the
    # library and the run path is taken out again (as Debian wants no run path there).
    if(NOT WIN32)
        set_target_properties(quendle_tool PROPERTIES INSTALL_RPATH
            "$<IF:$<PLATFORM_ID:Darwin>,@loader_path,$ORIGIN>/../${CMAKE_INSTALL_LIBDIR}")
    endif()
    install(TARGETS quendle_tool
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Quendle_Program)
    if(NOT WIN32 AND NOT APPLE)
        install(CODE "
            if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
                file(RPATH_REMOVE FILE
                     \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:quendle_tool>\")
            endif()"
            COMPONENT Quendle_Program)
    endif()
    # The manual page with the build's version and date in its title line: the release's
    # date, SOURCE_DATE_EPOCH's for a tree on its way to one (when set), else the date of
    # the newest dated section of CHANGELOG.md; never the clock. Compressed as Debian
    # wants manual pages (gzip -9n: the same bytes every time).
    if(QUENDLE_RELEASE_DATE)
        set(_quendleManualDate ${QUENDLE_RELEASE_DATE})
    elseif(DEFINED ENV{SOURCE_DATE_EPOCH})
        string(TIMESTAMP _quendleManualDate "%Y-%m-%d" UTC)
    else()
        file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md _quendleManualDate
             REGEX "^## [0-9.]+ - [0-9-]+$" LIMIT_COUNT 1)
        string(REGEX REPLACE "^## [0-9.]+ - " "" _quendleManualDate "${_quendleManualDate}")
    endif()
    file(READ docs/quendle.1 _quendleManualText)
    string(REGEX REPLACE "\n\\.TH QUENDLE 1 \"[^\"]*\" \"[^\"]*\""
           "\n.TH QUENDLE 1 \"${_quendleManualDate}\" \"Quendle ${QUENDLE_VERSION_TEXT}\""
           _quendleManualText "${_quendleManualText}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/quendle.1)
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/man/quendle.1 CONTENT "${_quendleManualText}" @ONLY)
    set(_quendleManual ${PROJECT_BINARY_DIR}/man/quendle.1)
    find_program(QUENDLE_GZIP gzip)
    if(QUENDLE_GZIP)
        execute_process(COMMAND ${QUENDLE_GZIP} -9nkf ${PROJECT_BINARY_DIR}/man/quendle.1)
        set(_quendleManual ${PROJECT_BINARY_DIR}/man/quendle.1.gz)
    endif()
    install(FILES ${_quendleManual}
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT Quendle_Program)
    install(FILES tools/completion/quendle.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME quendle
        COMPONENT Quendle_Program)
endif()
install(DIRECTORY include/quendle ${PROJECT_BINARY_DIR}/include/quendle
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    COMPONENT Quendle_Development)

install(EXPORT QuendleTargets
    NAMESPACE Quendle::
    DESTINATION ${QUENDLE_CMAKE_DIR}
    COMPONENT Quendle_Development)
configure_package_config_file(cmake/QuendleConfig.cmake.in
    ${PROJECT_BINARY_DIR}/QuendleConfig.cmake
    INSTALL_DESTINATION ${QUENDLE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuendleConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES
        ${PROJECT_BINARY_DIR}/QuendleConfig.cmake
        ${PROJECT_BINARY_DIR}/QuendleConfigVersion.cmake
    DESTINATION ${QUENDLE_CMAKE_DIR}
    COMPONENT Quendle_Development)

# pkg-config: the library as a C and C++ dependency. Its prefix is the one the files are
# installed under, written when they are installed (so `cmake --install --prefix` gets it
# right), as a plain path that pkg-config's tools compare with the system's folders; with
# QUENDLE_PKGCONFIG_RELOCATABLE, it is found from where the file lies instead, so that an
# installed tree can be moved.
option(QUENDLE_PKGCONFIG_RELOCATABLE "quendle.pc finds its prefix from where it lies" OFF)
file(RELATIVE_PATH QUENDLE_PC_TO_PREFIX
    "${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig" "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/$" "" QUENDLE_PC_TO_PREFIX "${QUENDLE_PC_TO_PREFIX}")
set(QUENDLE_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
set(QUENDLE_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
if(BUILD_SHARED_LIBS)
    set(QUENDLE_PC_CFLAGS "")
else()
    set(QUENDLE_PC_CFLAGS " -DQUENDLE_STATIC_DEFINE")
endif()
if(QUENDLE_PKGCONFIG_RELOCATABLE)
    set(QUENDLE_PC_PREFIX "\${pcfiledir}/${QUENDLE_PC_TO_PREFIX}")
else()
    set(QUENDLE_PC_PREFIX "@QUENDLE_INSTALLED_PREFIX@")
endif()
configure_file(cmake/quendle.pc.in ${PROJECT_BINARY_DIR}/quendle.pc.in @ONLY)
install(CODE "
    set(QUENDLE_INSTALLED_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(pc \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/quendle.pc\")
    message(STATUS \"Installing: \${pc}\")
    configure_file(\"${PROJECT_BINARY_DIR}/quendle.pc.in\" \"\${pc}\" @ONLY)
    get_filename_component(folder \"\${pc}\" DIRECTORY)
    file(CHMOD \"\${folder}\" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
         GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    file(CHMOD \"\${pc}\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)"
    COMPONENT Quendle_Development)
