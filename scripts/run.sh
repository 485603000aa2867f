#!/usr/bin/env bash
# Installs what is missing, builds, and starts the board.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
if [[ -z ${DISPLAY:-} ]]; then
  echo "quorrel: no X display (DISPLAY is not set); start it from a desktop session or under xvfb-run" >&2
  exit 1
fi
if [[ ! -x build/quorrel ]]; then
  echo "quorrel: the window is not built yet on this checkout" >&2
  exit 1
fi
# The stand-ins for the macOS tools come first on PATH.
PATH="$PWD/platform/linux:$PATH" exec build/quorrel
