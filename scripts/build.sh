#!/usr/bin/env bash
# Builds the front end (when present) and the program into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ -f web/package.json ]]; then
  (cd web && npm run --silent build && npm run --silent build:phone)
fi
jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${QUORREL_CMAKE_ARGS:-} >/dev/null
cmake --build build -j "$jobs"
