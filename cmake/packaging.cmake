# SPDX-License-Identifier: MIT
# Debian packages from CPack, one a component (cpack -G DEB in a release build configured
# with -DCMAKE_INSTALL_PREFIX=/usr), and a source archive (cpack --config
# CPackSourceConfig.cmake).

set(QUENDLE_PACKAGE_MAINTAINER "The Quendle authors <maintainers@quendle.invalid>"
    CACHE STRING "The Maintainer field of the Debian packages")

# What every package holds under /usr/share/doc/PACKAGE: the copyright in Debian's
# machine-readable form, and a changelog compressed as Debian wants it (gzip -9n, so the
# same bytes every time). The date is SOURCE_DATE_EPOCH's when it is set.
string(TIMESTAMP _quendleDebianDate "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(_quendleDocs ${PROJECT_BINARY_DIR}/debian-docs)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in ${_quendleDocs}/copyright COPYONLY)
file(WRITE ${_quendleDocs}/changelog
    "quendle (${QUENDLE_DEBIAN_VERSION}) unstable; urgency=medium\n\n"
    "  * Release ${QUENDLE_DEBIAN_VERSION}; CHANGELOG.md in the source says what it holds.\n\n"
    " -- ${QUENDLE_PACKAGE_MAINTAINER}  ${_quendleDebianDate}\n")
find_program(QUENDLE_GZIP gzip)
if(QUENDLE_GZIP)
    execute_process(COMMAND ${QUENDLE_GZIP} -9nf ${_quendleDocs}/changelog)
endif()

set(_quendleAbout
    " Quendle converts timed caption scripts (UTF-8 text with TIME and WAIT\n"
    " marker lines) into SubRip files, checks such scripts before they are\n"
    " converted, and judges the program clock references of MPEG-2 transport\n"
    " streams as broadcast monitoring does.")
string(CONCAT _quendleAbout ${_quendleAbout})
# Component, package, section, summary.
function(quendle_package component name section summary)
    string(TOUPPER ${component} upper)
    set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${name} PARENT_SCOPE)
    set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION ${section} PARENT_SCOPE)
    set(CPACK_DEBIAN_${upper}_DESCRIPTION "${summary}\n${_quendleAbout}" PARENT_SCOPE)
    install(FILES ${_quendleDocs}/copyright ${_quendleDocs}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${name} COMPONENT ${component})
endfunction()
quendle_package(Quendle_Runtime libquendle1 libs
    "caption scripts and transport-stream clocks, shared library")
quendle_package(Quendle_Development libquendle-dev libdevel
    "caption scripts and transport-stream clocks, development files")
quendle_package(Quendle_Program quendle video
    "convert and check caption scripts, judge transport-stream clocks")
set(CPACK_COMPONENTS_ALL Quendle_Runtime Quendle_Development Quendle_Program)
if(TARGET quendle_python)
    quendle_package(Quendle_Python python3-quendle python
        "caption scripts and transport-stream clocks, Python package")
    list(APPEND CPACK_COMPONENTS_ALL Quendle_Python)
endif()
if(TARGET quendle_dotnet)
    quendle_package(Quendle_CLI libquendle-cil cli-mono
        "caption scripts and transport-stream clocks, .NET binding")
    list(APPEND CPACK_COMPONENTS_ALL Quendle_CLI)
endif()

set(CPACK_PACKAGE_NAME quendle)
set(CPACK_PACKAGE_VENDOR "The Quendle authors")
set(CPACK_PACKAGE_CONTACT "${QUENDLE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${QUENDLE_DEBIAN_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_LICENSE MIT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "")
# The dependencies on shared libraries come from dpkg-shlibdeps; the library package says
# which package holds libquendle.so.1, for the packages that link it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps finds libquendle.so.1 in the build; the dependency on its package is
# written below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
set(CPACK_STRIP_FILES ON)
# The library package's shlibs file, and the ldconfig trigger that Debian's tools expect of
# a package with a shared library, in place of maintainer scripts that call ldconfig
# (CPack writes those unless the package brings its own).
file(WRITE ${_quendleDocs}/control/shlibs
    "libquendle ${PROJECT_VERSION_MAJOR} libquendle1 (>= ${QUENDLE_DEBIAN_VERSION})\n")
file(WRITE ${_quendleDocs}/control/triggers "activate-noawait ldconfig\n")
foreach(script postinst postrm)
    file(WRITE ${_quendleDocs}/control/${script} "#!/bin/sh\nset -e\nexit 0\n")
    file(CHMOD ${_quendleDocs}/control/${script}
        PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                    WORLD_EXECUTE)
endforeach()
set(CPACK_DEBIAN_QUENDLE_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${_quendleDocs}/control/shlibs ${_quendleDocs}/control/triggers
    ${_quendleDocs}/control/postinst ${_quendleDocs}/control/postrm)
set(CPACK_DEBIAN_QUENDLE_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_QUENDLE_DEVELOPMENT_PACKAGE_DEPENDS "libquendle1 (= ${QUENDLE_DEBIAN_VERSION})")
set(CPACK_DEBIAN_QUENDLE_PROGRAM_PACKAGE_DEPENDS "libquendle1 (= ${QUENDLE_DEBIAN_VERSION})")
# The extension module is built for one Python (its file name says which): the package
# depends on that version.
if(DEFINED Python3_VERSION_MINOR)
    math(EXPR _quendleNextPython "${Python3_VERSION_MINOR} + 1")
    set(CPACK_DEBIAN_QUENDLE_PYTHON_PACKAGE_DEPENDS
        "python3 (>= 3.${Python3_VERSION_MINOR}~), python3 (<< 3.${_quendleNextPython}), python3-numpy")
else()
    set(CPACK_DEBIAN_QUENDLE_PYTHON_PACKAGE_DEPENDS "python3, python3-numpy")
endif()
set(CPACK_DEBIAN_QUENDLE_PYTHON_PACKAGE_SUGGESTS "python3-matplotlib")
set(CPACK_DEBIAN_QUENDLE_CLI_PACKAGE_DEPENDS "libquendle1 (= ${QUENDLE_DEBIAN_VERSION}), mono-runtime | cli-runtime")
set(CPACK_DEBIAN_QUENDLE_CLI_PACKAGE_ARCHITECTURE all)

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME quendle-${QUENDLE_VERSION_TEXT})
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/\\\\.git$" "/build/" "/out/" "/__pycache__/" "\\\\.pyc$")
include(CPack)
