# SPDX-License-Identifier: MIT
# Run by cpack after it has made the packages (CPACK_POST_BUILD_SCRIPTS): the members of a
# .deb, an ar archive, carry the modes of the files CPack wrote them from, which follow
# the umask of whoever ran cpack. Every member is written as mode 100644, in place, so
# that the packages are the same bytes under any umask.
#
# An ar archive: "!<arch>\n", then for each member a 60-byte header (name 16, time 12,
# owner 6, group 6, mode 8, size 10, "`\n") and its bytes, padded to an even length.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(NOT package MATCHES "\\.deb$")
        continue()
    endif()
    file(SIZE "${package}" total)
    set(header 8)
    while(header LESS total)
        file(READ "${package}" size OFFSET ${header} LIMIT 60)
        string(SUBSTRING "${size}" 48 10 size)
        string(STRIP "${size}" size)
        math(EXPR mode "${header} + 40")
        execute_process(
            COMMAND sh -c "printf '100644  ' | dd of=\"$1\" bs=1 seek=$2 conv=notrunc status=none"
                    sh "${package}" ${mode}
            COMMAND_ERROR_IS_FATAL ANY)
        math(EXPR header "${header} + 60 + ${size} + ${size} % 2")
    endwhile()
endforeach()
