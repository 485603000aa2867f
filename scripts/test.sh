#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the whole
# suite on the normal build, then the unit and loopback tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)

# Formatting first: it takes a second and fails fast. Without clang-format or
# a git checkout it cannot be checked: said here, and in CI a failure.
if ! command -v clang-format >/dev/null || ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "test: the formatting is not checked: needs clang-format and a git checkout" >&2
  [[ ${CI:-} != true ]] || exit 1
else
  git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run --Werror
fi

QUORREL_CMAKE_ARGS="-DQUORREL_WERROR=ON" scripts/build.sh
if [[ -f web/package.json ]]; then
  (cd web && npm run --silent test)
fi
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORREL_WERROR=ON \
  -DQUORREL_SANITIZE=ON -DQUORREL_GUI=OFF -DQUORREL_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs" -L 'unit|loopback'
