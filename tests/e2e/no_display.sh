#!/usr/bin/env bash
# Without an X display the program says so in one line and ends with 101.
source "$(dirname "$0")/lib.sh"

check() {
  local what=$1
  shift
  local status=0
  "$@" "$QUORREL" >"$WORK/out" 2>"$WORK/err" || status=$?
  ((status == 101)) || fail "$what: exit status $status, expected 101"
  [[ $(wc -l <"$WORK/err") -eq 1 ]] || { cat "$WORK/err" >&2; fail "$what: expected one line on standard error"; }
  grep -q '^quorrel を起動できませんでした: ' "$WORK/err" || { cat "$WORK/err" >&2; fail "$what: wrong message"; }
  [[ ! -s $WORK/out ]] || fail "$what: wrote to standard output"
  pass "$what: $(cat "$WORK/err")"
}

check "DISPLAY unset" env -u DISPLAY
# A display number far above any server that could be running here.
check "no server on the display" env DISPLAY=:9876
[[ ! -e $CONFIG_DIR ]] || fail "a configuration folder was created without a window"
