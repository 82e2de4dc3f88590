#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds Quendle and converts the bundled sample script, then shows the SRT file it made.
# Run as root on Debian, it first installs what the build needs.
set -eu
cd "$(dirname "$0")/.."
bash scripts/setup.sh --build
if ! command -v cmake >/dev/null || ! command -v ninja >/dev/null; then
    echo "sample: cmake and ninja are needed (Debian: apt-get install cmake ninja-build g++)" >&2
    exit 1
fi
# A build of its own, of the library and the program only.
cmake -S . -B build/sample -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENDLE_TESTS=OFF \
    -DQUENDLE_BENCHMARKS=OFF -DQUENDLE_DOTNET=OFF -DQUENDLE_PYTHON=OFF
cmake --build build/sample --target quendle_tool
mkdir -p out
echo "--- echo on standard output:"
build/sample/tools/quendle srt examples/sample.txt out/sample.srt
echo "--- out/sample.srt:"
cat out/sample.srt
