# SPDX-License-Identifier: MIT
# Debian packages from CPack, one a component (cpack -G DEB in a release build configured
# with -DCMAKE_INSTALL_PREFIX=/usr), and a source archive (cpack --config
# CPackSourceConfig.cmake).

set(QUENDLE_PACKAGE_MAINTAINER "The Quendle authors <maintainers@quendle.invalid>"
    CACHE STRING "The Maintainer field of the Debian packages, and the changelog's signature")
set(QUENDLE_HOMEPAGE "https://quendle.example.org/"
    CACHE STRING "The Homepage field of the Debian packages")

# The packages' dates: SOURCE_DATE_EPOCH's when it is set, else the date of CHANGELOG.md's
# newest dated section (the release's), never the clock: the same sources give the same
# packages on any day. The epoch of that date is counted here (days from 1970-01-01 by
# the civil calendar), and cpack takes it too (see CPackProjectConfig.cmake.in).
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(QUENDLE_PACKAGE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
    file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md _quendleDated
         REGEX "^## [0-9.]+ - [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$" LIMIT_COUNT 1)
    if(NOT _quendleDated MATCHES "([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
        message(FATAL_ERROR "CHANGELOG.md has no dated section for the packages' date")
    endif()
    math(EXPR _y "${CMAKE_MATCH_1}")
    math(EXPR _m "${CMAKE_MATCH_2}")
    math(EXPR _d "${CMAKE_MATCH_3}")
    if(_m LESS_EQUAL 2)
        math(EXPR _y "${_y} - 1")
        math(EXPR _mp "${_m} + 9")
    else()
        math(EXPR _mp "${_m} - 3")
    endif()
    math(EXPR _era "${_y} / 400")
    math(EXPR _yoe "${_y} - ${_era} * 400")
    math(EXPR _doy "(153 * ${_mp} + 2) / 5 + ${_d} - 1")
    math(EXPR _doe "${_yoe} * 365 + ${_yoe} / 4 - ${_yoe} / 100 + ${_doy}")
    math(EXPR QUENDLE_PACKAGE_EPOCH "(${_era} * 146097 + ${_doe} - 719468) * 86400")
endif()
set(_quendleSavedEpoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${QUENDLE_PACKAGE_EPOCH})
string(TIMESTAMP _quendleDebianDate "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${_quendleSavedEpoch}")

# What every package holds under /usr/share/doc/PACKAGE: the copyright in Debian's
# machine-readable form, and a changelog compressed as Debian wants it (gzip -9n, so the
# same bytes every time). Only the packages hold them: `cmake --install` of a build leaves
# them out (EXCLUDE_FROM_ALL), cpack installs them with each package's component.
set(_quendleDocs ${PROJECT_BINARY_DIR}/debian-docs)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in ${_quendleDocs}/copyright COPYONLY)
file(WRITE ${_quendleDocs}/changelog
    "quendle (${QUENDLE_DEBIAN_VERSION}) unstable; urgency=medium\n\n"
    "  * Release ${QUENDLE_VERSION_TEXT}; CHANGELOG.md in the source says what it holds.\n\n"
    " -- ${QUENDLE_PACKAGE_MAINTAINER}  ${_quendleDebianDate}\n")
find_program(QUENDLE_GZIP gzip)
if(QUENDLE_GZIP)
    execute_process(COMMAND ${QUENDLE_GZIP} -9nf ${_quendleDocs}/changelog)
endif()

# The long description every package ends with; each begins with what it holds itself.
set(_quendleAbout
    "Quendle converts timed caption scripts (UTF-8 text with TIME and WAIT\n"
    "marker lines) into SubRip files, checks such scripts before they are\n"
    "converted, and judges the program clock references of MPEG-2 transport\n"
    "streams, recorded or arriving as UDP or RTP, as broadcast monitoring does.")
string(CONCAT _quendleAbout ${_quendleAbout})
# Component, package, section, Multi-Arch (or "-"), synopsis, then the paragraph that says
# what this package holds.
function(quendle_package component name section multiarch summary)
    string(TOUPPER ${component} upper)
    set(own "")
    foreach(line IN LISTS ARGN)
        string(APPEND own "${line}\n")
    endforeach()
    set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${name} PARENT_SCOPE)
    # CPack 3.25 has no variable for the Multi-Arch field; it writes the section's value
    # as given, so the field follows it on a line of its own.
    if(multiarch STREQUAL "-")
        set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION ${section} PARENT_SCOPE)
    else()
        set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION "${section}\nMulti-Arch: ${multiarch}"
            PARENT_SCOPE)
    endif()
    set(CPACK_DEBIAN_${upper}_DESCRIPTION "${summary}\n${own}\n${_quendleAbout}" PARENT_SCOPE)
    install(FILES ${_quendleDocs}/copyright ${_quendleDocs}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${name} COMPONENT ${component}
        EXCLUDE_FROM_ALL)
endfunction()
quendle_package(Quendle_Runtime libquendle1 libs same
    "caption scripts and transport-stream clocks - shared library"
    "This package holds the shared library libquendle.so.1, with its C and C++"
    "interfaces, which the quendle program and the bindings use.")
quendle_package(Quendle_Development libquendle-dev libdevel same
    "caption scripts and transport-stream clocks - development files"
    "This package holds what programs that use the library are built with: the"
    "C and C++ headers, the CMake package Quendle, quendle.pc for pkg-config"
    "and the link to the shared library.")
quendle_package(Quendle_Program quendle video foreign
    "convert and check caption scripts, judge transport-stream clocks"
    "This package holds the command-line program quendle (srt, vtt, check, pcr,"
    "ts and monitor), its manual page and its bash completion.")
set(CPACK_COMPONENTS_ALL Quendle_Runtime Quendle_Development Quendle_Program)
# The debug information of the packages with ELF files (see debug-split/).
function(quendle_debug_package component name multiarch)
    string(TOUPPER ${component} upper)
    quendle_package(${component}_Debug ${name}-dbgsym debug ${multiarch}
        "debug symbols for ${name}"
        "This package holds the debug information of the ELF files of ${name},"
        "under /usr/lib/debug/.build-id, where debuggers find it by build id.")
    foreach(variable PACKAGE_NAME PACKAGE_SECTION DESCRIPTION)
        set(CPACK_DEBIAN_${upper}_DEBUG_${variable} "${CPACK_DEBIAN_${upper}_DEBUG_${variable}}"
            PARENT_SCOPE)
    endforeach()
    set(CPACK_DEBIAN_${upper}_DEBUG_PACKAGE_DEPENDS "${name} (= ${QUENDLE_DEBIAN_VERSION})"
        PARENT_SCOPE)
    set(CPACK_DEBIAN_${upper}_DEBUG_PACKAGE_PRIORITY optional PARENT_SCOPE)
endfunction()
if(BUILD_SHARED_LIBS)
    quendle_debug_package(Quendle_Runtime libquendle1 same)
    list(APPEND CPACK_COMPONENTS_ALL Quendle_Runtime_Debug)
endif()
if(TARGET quendle_tool)
    quendle_debug_package(Quendle_Program quendle -)
    list(APPEND CPACK_COMPONENTS_ALL Quendle_Program_Debug)
endif()
if(TARGET quendle_python)
    quendle_package(Quendle_Python python3-quendle python -
        "caption scripts and transport-stream clocks - Python 3 module"
        "This package holds the Python 3 module quendle, with NumPy arrays of the"
        "clock figures and matplotlib plots of them.")
    list(APPEND CPACK_COMPONENTS_ALL Quendle_Python)
endif()
if(TARGET quendle_dotnet)
    quendle_package(Quendle_CLI libquendle-cil cli-mono -
        "caption scripts and transport-stream clocks - CLI binding"
        "This package holds the strong-named assembly Quendle.dll, for programs of"
        "the Common Language Infrastructure (Mono), which calls the shared library,"
        "and is installed into the global assembly cache.")
    list(APPEND CPACK_COMPONENTS_ALL Quendle_CLI)
endif()

set(CPACK_PACKAGE_NAME quendle)
set(CPACK_PACKAGE_VENDOR "The Quendle authors")
set(CPACK_PACKAGE_CONTACT "${QUENDLE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${QUENDLE_DEBIAN_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# What cpack does when it runs: each package's own synopsis first, and the packages' date.
configure_file(${CMAKE_CURRENT_LIST_DIR}/CPackProjectConfig.cmake.in
    ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/ArchiveModes.cmake)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_LICENSE MIT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${QUENDLE_HOMEPAGE}")
# The dependencies on shared libraries come from dpkg-shlibdeps; the library package says
# which package holds libquendle.so.1, for the packages that link it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps finds libquendle.so.1 in the build; the dependency on its package is
# written below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
# The packages' files are stripped as they are installed, their debug information kept in
# the -dbgsym packages (debug-split/): CPack's own stripping would lose it.
set(CPACK_STRIP_FILES OFF)
# Directories as Debian wants them under any umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The library package's shlibs file, and the ldconfig trigger that Debian's tools expect of
# a package with a shared library, in place of maintainer scripts that call ldconfig
# (CPack writes those unless the package brings its own).
file(WRITE ${_quendleDocs}/control/shlibs
    "libquendle ${PROJECT_VERSION_MAJOR} libquendle1 (>= ${QUENDLE_DEBIAN_VERSION})\n")
# The symbols file of the C interface, from the declarations of quendle.h: each function
# with the first release whose interface record (abi/libquendle-VERSION.abi) lists it, and
# this version for those no release has held yet ("~" lets this version's pre-releases meet
# it). quendle_check and quendle_check_utf8 fill members of quendle_check_finding that the
# first 1.1.0 did not, so a program that reads them needs the release after it. The C++
# interface follows one pattern, at this version.
file(READ ${PROJECT_SOURCE_DIR}/include/quendle/quendle.h _quendleCHeader)
string(REGEX MATCHALL "QUENDLE_CALL[ \t\r\n]+quendle_[a-z0-9_]+[ \t]*\\(" _quendleCDecls
       "${_quendleCHeader}")
set(_quendleNames "")
foreach(decl IN LISTS _quendleCDecls)
    string(REGEX MATCH "quendle_[a-z0-9_]+" name "${decl}")
    list(APPEND _quendleNames ${name})
endforeach()
list(SORT _quendleNames)
list(REMOVE_DUPLICATES _quendleNames)
file(GLOB _quendleRecords RELATIVE ${PROJECT_SOURCE_DIR}/abi
     ${PROJECT_SOURCE_DIR}/abi/libquendle-[0-9]*.abi)
list(SORT _quendleRecords COMPARE NATURAL)
set(_quendleReleases "")
foreach(record IN LISTS _quendleRecords)
    string(REGEX REPLACE "^libquendle-(.*)\\.abi$" "\\1" release "${record}")
    list(APPEND _quendleReleases ${release})
    file(STRINGS ${PROJECT_SOURCE_DIR}/abi/${record} _quendleHeld
         REGEX "<elf-symbol name='quendle_[a-z0-9_]+'")
    string(REGEX MATCHALL "quendle_[a-z0-9_]+" _quendleHeld_${release} "${_quendleHeld}")
endforeach()
set(_quendleSymbols "libquendle.so.1 libquendle1 #MINVER#\n* Build-Depends-Package: libquendle-dev\n")
foreach(name IN LISTS _quendleNames)
    set(since "${PROJECT_VERSION}~")
    foreach(release IN LISTS _quendleReleases)
        if(name IN_LIST _quendleHeld_${release} AND
           NOT (release VERSION_EQUAL 1.1.0 AND name MATCHES "^quendle_check(_utf8)?$"))
            set(since ${release})
            break()
        endif()
    endforeach()
    string(APPEND _quendleSymbols " ${name}@Base ${since}\n")
endforeach()
string(APPEND _quendleSymbols " (regex)\"^_Z(T[ISV])?NK?7Quendle\" ${PROJECT_VERSION}~\n")
file(WRITE ${_quendleDocs}/control/symbols "${_quendleSymbols}")
file(WRITE ${_quendleDocs}/control/triggers "activate-noawait ldconfig\n")
foreach(script postinst postrm)
    file(WRITE ${_quendleDocs}/control/${script} "#!/bin/sh\nset -e\nexit 0\n")
    file(CHMOD ${_quendleDocs}/control/${script}
        PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                    WORLD_EXECUTE)
endforeach()
set(CPACK_DEBIAN_QUENDLE_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${_quendleDocs}/control/shlibs ${_quendleDocs}/control/symbols ${_quendleDocs}/control/triggers
    ${_quendleDocs}/control/postinst ${_quendleDocs}/control/postrm)
set(CPACK_DEBIAN_QUENDLE_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/libquendle1.lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME libquendle1
    COMPONENT Quendle_Runtime EXCLUDE_FROM_ALL)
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
# Arch-independent: a binNMU of libquendle1 must not make it uninstallable.
set(CPACK_DEBIAN_QUENDLE_CLI_PACKAGE_DEPENDS
    "libquendle1 (>= ${QUENDLE_DEBIAN_VERSION}), cli-common (>= 0.5.1), mono-runtime (>= 2.0) | cli-runtime")
set(CPACK_DEBIAN_QUENDLE_CLI_PACKAGE_ARCHITECTURE all)
# The assembly goes into the global assembly cache when the package is installed, and out
# of it when it is removed, by Debian's CLI tools (cli-common), as dh_installcligac
# arranges: the package lists the assembly in packages.d, and its maintainer scripts hand
# the list to every CLI runtime installed (mono's gacutil copies the assembly and its
# .config into /usr/lib/mono/gac). A runtime installed later takes the lists of the
# packages already there.
if(TARGET quendle_dotnet)
    set(_quendleCli ${_quendleDocs}/cli)
    file(WRITE ${_quendleCli}/libquendle-cil.installcligac
        "/usr/${QUENDLE_CLI_INSTALL_DIR}/Quendle.dll\n")
    install(FILES ${_quendleCli}/libquendle-cil.installcligac
        DESTINATION ${CMAKE_INSTALL_DATADIR}/cli-common/packages.d
        COMPONENT Quendle_CLI EXCLUDE_FROM_ALL)
    file(WRITE ${_quendleCli}/control/postinst "#!/bin/sh\nset -e\n"
        "if [ \"$1\" = configure ] && [ -x /usr/share/cli-common/gac-package-install ]; then\n"
        "    /usr/share/cli-common/gac-package-install libquendle-cil\n"
        "fi\n")
    file(WRITE ${_quendleCli}/control/prerm "#!/bin/sh\nset -e\n"
        "case \"$1\" in\n"
        "    remove | upgrade)\n"
        "        if [ -x /usr/share/cli-common/gac-package-remove ]; then\n"
        "            /usr/share/cli-common/gac-package-remove libquendle-cil\n"
        "        fi\n"
        "        ;;\n"
        "esac\n")
    foreach(script postinst prerm)
        file(CHMOD ${_quendleCli}/control/${script}
            PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                        WORLD_EXECUTE)
    endforeach()
    set(CPACK_DEBIAN_QUENDLE_CLI_PACKAGE_CONTROL_EXTRA
        ${_quendleCli}/control/postinst ${_quendleCli}/control/prerm)
    # The clilibs file, the CLI tools' counterpart of shlibs: the assembly by name, version
    # and key token, and the package that holds it, from this version on.
    if(QUENDLE_DOTNET_TOKEN)
        file(WRITE ${_quendleCli}/control/clilibs
            "Quendle ${QUENDLE_ASSEMBLY_VERSION}__${QUENDLE_DOTNET_TOKEN} "
            "libquendle-cil (>= ${QUENDLE_DEBIAN_VERSION})\n")
        list(APPEND CPACK_DEBIAN_QUENDLE_CLI_PACKAGE_CONTROL_EXTRA ${_quendleCli}/control/clilibs)
    endif()
    set(CPACK_DEBIAN_QUENDLE_CLI_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME quendle-${QUENDLE_VERSION_TEXT})
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/\\\\.git$" "/build/" "/out/" "/__pycache__/" "\\\\.pyc$")
include(CPack)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/debug-split ${PROJECT_BINARY_DIR}/debug-split)
