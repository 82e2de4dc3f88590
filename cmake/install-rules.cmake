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
    # The installed program finds the installed library beside it; in /usr the system
    # finds it.
    if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
        set_target_properties(quendle_tool PROPERTIES INSTALL_RPATH
            "$<IF:$<PLATFORM_ID:Darwin>,@loader_path,$ORIGIN>/../${CMAKE_INSTALL_LIBDIR}")
    endif()
    install(TARGETS quendle_tool
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Quendle_Program)
    # Compressed as Debian wants manual pages (gzip -9n: the same bytes every time).
    find_program(QUENDLE_GZIP gzip)
    set(_quendleManual ${PROJECT_SOURCE_DIR}/docs/quendle.1)
    if(QUENDLE_GZIP)
        configure_file(docs/quendle.1 ${PROJECT_BINARY_DIR}/man/quendle.1 COPYONLY)
        execute_process(COMMAND ${QUENDLE_GZIP} -9nf ${PROJECT_BINARY_DIR}/man/quendle.1)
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

# pkg-config: the library as a C and C++ dependency. The file finds the prefix from where
# it lies, so an installed tree can be moved, or installed with --prefix.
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
configure_file(cmake/quendle.pc.in ${PROJECT_BINARY_DIR}/quendle.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quendle.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT Quendle_Development)
