#!/usr/bin/env bash
# No test drops out of the suite quietly. With Xvfb missing from PATH, the
# configure step in CI (CI=true) stops and names the tests that cannot run and
# what they need; elsewhere it goes on and says which tests it left out and
# why. The hot-key test without an X display fails in CI, and elsewhere says
# it was skipped.
# usage: left_out_test.sh source-dir hotkeys-test
set -euo pipefail
SOURCE_DIR=${1:?usage: $0 source-dir hotkeys-test}
HOTKEYS=${2:?usage: $0 source-dir hotkeys-test}
source "$(dirname "$0")/../support/script.sh" left-out

source "$(dirname "$0")/../support/path_without.sh"
path_without "$WORK/bin" Xvfb

configure() { # NAME ENV...
  local name=$1
  shift
  env "$@" PATH="$WORK/bin" cmake -S "$SOURCE_DIR" -B "$WORK/$name" -G Ninja -DQUORREL_BENCH=OFF \
    >"$WORK/$name.log" 2>&1
}
# The log's lines joined, since CMake wraps its messages.
said() { tr -s '\n ' ' ' <"$WORK/$1.log" | grep -qF -- "$2"; }

if configure ci CI=true; then
  fail "in CI, configure went ahead without Xvfb: $(grep -c . "$WORK/ci.log") lines, none an error"
fi
for test in actions_standins actions_press_road; do
  said ci "The test $test cannot run here: it needs" && said ci "Xvfb on PATH (xvfb)" ||
    { cat "$WORK/ci.log" >&2; fail "in CI, configure did not say that $test cannot run for want of Xvfb"; }
done
pass "in CI, configure stops: $(tr -s '\n ' ' ' <"$WORK/ci.log" | grep -o 'The test actions_standins cannot run here: it needs [^.]*')"

configure local -u CI || { cat "$WORK/local.log" >&2; fail "outside CI, configure failed without Xvfb"; }
for test in actions_standins actions_press_road; do
  said local "Left out the test $test: it needs" && said local "Xvfb on PATH (xvfb)" ||
    { cat "$WORK/local.log" >&2; fail "outside CI, configure did not say it left out $test for want of Xvfb"; }
done
pass "outside CI, configure goes on and says it left out actions_standins and actions_press_road for want of Xvfb"

status=0
env -u DISPLAY -u WAYLAND_DISPLAY CI=true "$HOTKEYS" >"$WORK/hotkeys-ci.log" 2>&1 || status=$?
((status != 0)) || fail "in CI, the hot-key test passed without an X display"
grep -q 'cannot run in CI: no X display' "$WORK/hotkeys-ci.log" ||
  { cat "$WORK/hotkeys-ci.log" >&2; fail "in CI, the hot-key test did not say why it failed"; }
pass "in CI, the hot-key test fails without an X display, and says so"
env -u DISPLAY -u WAYLAND_DISPLAY -u CI "$HOTKEYS" >"$WORK/hotkeys.log" 2>&1 ||
  { cat "$WORK/hotkeys.log" >&2; fail "outside CI, the hot-key test failed without an X display"; }
grep -q '^\[  SKIPPED \]' "$WORK/hotkeys.log" || fail "outside CI, the hot-key test did not say it skipped"
pass "outside CI, the hot-key test is skipped without an X display"
echo "left out: all checks passed"
