#!/usr/bin/env bash
# The run command asks for a display before anything else: without one it
# says so in one line and installs and builds nothing.
# usage: run_needs_display.sh source-dir
SOURCE_DIR=${1:?usage: $0 source-dir}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/quorrel-run.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Every tool that installing or building would start records that it ran.
mkdir -p "$WORK/bin"
for tool in apt-get sudo dpkg-query npm cmake ninja; do
  printf '#!/bin/sh\necho %s >>"%s/ran"\n' "$tool" "$WORK" >"$WORK/bin/$tool"
  chmod +x "$WORK/bin/$tool"
done

check() {
  local what=$1
  shift
  rm -f "$WORK/ran"
  local status=0
  env PATH="$WORK/bin:$PATH" "$@" bash "$SOURCE_DIR/scripts/run.sh" >"$WORK/out" 2>"$WORK/err" || status=$?
  ((status == 1)) || fail "$what: exit status $status, expected 1"
  [[ $(wc -l <"$WORK/err") -eq 1 ]] || { cat "$WORK/err" >&2; fail "$what: expected one line on standard error"; }
  grep -q '^quorrel: .*display' "$WORK/err" || { cat "$WORK/err" >&2; fail "$what: the line does not speak of the display"; }
  [[ ! -e $WORK/ran ]] || fail "$what: started $(tr '\n' ' ' <"$WORK/ran")before checking the display"
  echo "ok: $what: $(cat "$WORK/err")"
}

check "DISPLAY unset" env -u DISPLAY
if command -v xdpyinfo >/dev/null; then
  # A display number far above any server that could be running here.
  check "no server on the display" env DISPLAY=:9876
fi
