#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what the build, the tests and the benchmarks need, from Debian's packages, when
# something is missing and this runs as root. Without root it installs nothing and says
# what is missing; the parts that need it are then skipped with a message.
#
#   setup.sh          everything the tests and benchmarks need
#   setup.sh --build  only what building the library and the program needs
set -u

need=()
have_package() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
packages="cmake ninja-build g++ clang libclang-rt-14-dev clang-format clang-tidy libgtest-dev libbenchmark-dev
          pkg-config locales time mono-mcs mono-runtime mono-devel cli-common g++-mingw-w64-x86-64
          g++-mingw-w64-i686 wine64 googletest python3 python3-dev pybind11-dev
          python3-numpy python3-matplotlib python3-pytest bash-completion groff-base
          dpkg-dev lintian binutils python3-pip python3-venv python3-setuptools
          python3-build python3-wheel tshark tcpdump ffmpeg chromium acl abigail-tools
          libmicrohttpd-dev prometheus iproute2"
build_only=false
if [ "${1:-}" == "--build" ]; then
    packages="cmake ninja-build g++"
    build_only=true
fi
for package in $packages; do
    have_package "$package" || need+=("$package")
done

if [ ${#need[@]} -gt 0 ]; then
    if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
        echo "setup: installing ${need[*]}"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq >/dev/null
        apt-get install -y -qq "${need[@]}" >/dev/null ||
            echo "setup: could not install every package; the parts that need them will be skipped"
    else
        echo "setup: missing ${need[*]} (not root: nothing installed)"
    fi
fi

if $build_only; then
    exit 0
fi

# 32-bit wine runs the 32-bit Windows build; it comes from the i386 architecture.
if ! have_package wine32:i386; then
    if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
        echo "setup: installing wine32:i386"
        export DEBIAN_FRONTEND=noninteractive
        { dpkg --add-architecture i386 && apt-get update -qq >/dev/null &&
            apt-get install -y -qq wine32:i386 >/dev/null; } ||
            echo "setup: could not install wine32:i386; the 32-bit Windows tests will be skipped"
    else
        echo "setup: missing wine32:i386 (not root: nothing installed)"
    fi
fi

# A UTF-8 locale, which scripts/test.sh sets for the tests alone (wine needs one for
# non-ASCII file names); Debian's libc-bin brings C.UTF-8, other systems may lack it. The
# system's default locale is left as it is.
if ! locale -a 2>/dev/null | grep -q -i -E '\.utf-?8$'; then
    if [ "$(id -u)" -eq 0 ] && command -v localedef >/dev/null; then
        localedef -i C -f UTF-8 C.UTF-8 2>/dev/null || localedef -i en_US -f UTF-8 en_US.UTF-8 2>/dev/null ||
            echo "setup: could not generate a UTF-8 locale; the Windows tests of non-ASCII file names will fail"
    else
        echo "setup: no UTF-8 locale is installed (not root: none generated)"
    fi
fi

# A locale with a decimal comma, for the test that numbers are read without the locale.
if ! locale -a 2>/dev/null | grep -q -i '^de_DE\.utf-\?8$'; then
    if [ "$(id -u)" -eq 0 ] && command -v localedef >/dev/null; then
        localedef -i de_DE -f UTF-8 de_DE.UTF-8 2>/dev/null ||
            echo "setup: could not generate the de_DE.UTF-8 locale"
    fi
fi
exit 0
