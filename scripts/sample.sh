#!/usr/bin/env bash
# Builds Quendle and converts the bundled sample script, then shows the SRT file it made.
set -eu
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
mkdir -p out
echo "--- echo on standard output:"
build/release/tools/quendle srt examples/sample.txt out/sample.srt
echo "--- out/sample.srt:"
cat out/sample.srt
