#!/usr/bin/env bash
# Builds the program into build/: everything, or only the targets named
# (usage: build.sh [TARGET...]). The build runs the page's own build (npm)
# whenever the page's sources changed since the last one.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${QUORREL_CMAKE_ARGS:-} >/dev/null
cmake --build build -j "$jobs" ${1:+--target "$@"}
