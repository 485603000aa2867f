#!/usr/bin/env bash
# Starts the board: checks for a display first, installs what is missing,
# builds what the board needs and what changed (the page only when its
# sources did) and runs it. The tests and benchmarks are left to
# scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ -z ${DISPLAY:-} ]]; then
  echo "quorrel: no X display (DISPLAY is not set); start it from a desktop session or under xvfb-run" >&2
  exit 1
fi
if command -v xdpyinfo >/dev/null && ! xdpyinfo >/dev/null 2>&1; then
  echo "quorrel: cannot open the X display \"$DISPLAY\"; start it from a desktop session or under xvfb-run" >&2
  exit 1
fi
scripts/setup.sh
# The program, with the page compiled in, and the launcher that joins the
# stand-ins (linked by the configure step) in build/platform/linux.
scripts/build.sh quorrel quorrel_launch
if [[ ! -x build/quorrel ]]; then
  echo "quorrel: the window is not built yet on this checkout" >&2
  exit 1
fi
# The stand-ins for the macOS tools, gathered by the build, come first on PATH.
PATH="$PWD/build/platform/linux:$PATH" exec build/quorrel
