#!/usr/bin/env bash
# The Linux stand-ins for osascript, pbcopy, pbpaste and open, run for real
# against a private Xvfb server.
# Usage: standins_test.sh PLATFORM_DIR KEY_LOGGER
set -u
platform=$(cd "$1" && pwd)
logger=$2

work=$(mktemp -d)
xvfb_pid=
logger_pid=
cleanup() {
  [ -n "$logger_pid" ] && kill "$logger_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf -- "$work"
}
trap cleanup EXIT

failures=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then
    printf 'ok   %s\n' "$what"
  else
    printf 'FAIL %s\n' "$what"
    failures=$((failures + 1))
  fi
}

# Fakes of the programs the stand-ins hand over to, first on PATH.
fakes=$work/fakes
mkdir -p "$fakes"
cat >"$fakes/xdg-open" <<FAKE
#!/usr/bin/env bash
printf '%s\0' "\$@" >"$work/xdg-open.args"
if [ -f "$work/xdg-open.fail" ]; then cat "$work/xdg-open.fail" >&2; exit 4; fi
exit 0
FAKE
cat >"$fakes/quorrel-test-app" <<FAKE
#!/usr/bin/env bash
printf 'started %s\n' "\$#" >"$work/app.started"
FAKE
chmod +x "$fakes/xdg-open" "$fakes/quorrel-test-app"
export PATH=$platform:$fakes:$PATH
export XDG_DATA_HOME=$work/data XDG_DATA_DIRS=$work/data-dirs

# --- without a display ---------------------------------------------------

script_k='tell application "System Events" to key code 40 using {command down}'
no_display() {
  local err
  err=$(env -u DISPLAY osascript -e "$script_k" 2>&1 >/dev/null) && return 1
  [[ $err == *"not allowed"* ]]
}
check "osascript without DISPLAY fails with a permission text" no_display

unreachable() {
  local err
  err=$(DISPLAY=:9999 osascript -e "$script_k" 2>&1 >/dev/null) && return 1
  [[ $err == *"not allowed"* ]]
}
check "osascript with an unreachable display fails with a permission text" unreachable

refuses() {
  local err
  err=$(osascript -e "$1" 2>&1 >/dev/null) && return 1
  [ -n "$err" ] && [[ $err != *"not allowed"* && $err != *1002* && $err != *-1743* ]]
}
check "osascript refuses other scripts" refuses 'display dialog "hi"'
check "osascript refuses unknown key codes" refuses 'tell application "System Events" to key code 10'
check "osascript refuses unknown modifiers" refuses \
  'tell application "System Events" to key code 0 using {fn down}'
check "osascript refuses a trailing command" refuses \
  'tell application "System Events" to key code 0; do shell script "touch x"'
check "osascript refuses a bare call" bash -c '! osascript 2>/dev/null'

# --- open ------------------------------------------------------------------

open_passes() {  # open_passes TARGET EXPECTED
  rm -f "$work/xdg-open.args"
  open "$1" || return 1
  local expected
  expected=$(printf '%s\0' "$2" | od -An -tx1)
  [ "$(od -An -tx1 <"$work/xdg-open.args")" = "$expected" ]
}
check "open passes a path with spaces and quotes unchanged" \
  open_passes "/tmp/a b/it's \"x\" \$HOME;\`id\`" "/tmp/a b/it's \"x\" \$HOME;\`id\`"
check "open passes non-ASCII paths unchanged" open_passes "/データ/ファイル.txt" "/データ/ファイル.txt"
check "open passes addresses unchanged" open_passes "https://example.com/?a=1&b=2" \
  "https://example.com/?a=1&b=2"
check "open keeps a leading dash from reading as an option" open_passes "-rf" "./-rf"

accessibility() {
  rm -f "$work/xdg-open.args"
  open "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility" &&
    [ ! -e "$work/xdg-open.args" ]
}
check "open of the Accessibility address does nothing and succeeds" accessibility

open_fails() {
  printf 'xdg-open: file not found\n' >"$work/xdg-open.fail"
  local err
  err=$(open /nope 2>&1 >/dev/null) && return 1
  rm -f "$work/xdg-open.fail"
  [[ $err == *"file not found"* ]]
}
check "open reports what xdg-open said when it fails" open_fails

launch_by_program() {
  rm -f "$work/app.started"
  open -a "Quorrel-Test-App" || return 1
  for _ in $(seq 200); do [ -f "$work/app.started" ] && break; sleep 0.05; done
  [ "$(cat "$work/app.started")" = "started 0" ]
}
check "open -a starts the program of that name in lower case" launch_by_program

launch_unknown() {
  local err
  err=$(open -a "No Such App" 2>&1 >/dev/null) && return 1
  [[ $err == *"Unable to find application named 'No Such App'"* ]]
}
check "open -a of an unknown application fails clearly" launch_unknown
check "open -a refuses a relative path" bash -c '! open -a bin/true 2>/dev/null'

# The system's programs without xclip.
no_xclip=$work/no-xclip
mkdir -p "$no_xclip"
ln -s /usr/bin/* "$no_xclip/"
rm -f "$no_xclip/xclip"
names_xclip() {
  local err
  err=$(printf 'x' | PATH=$platform:$no_xclip "$1" 2>&1 >/dev/null) && return 1
  [ "$err" = "xclip が見つかりません: sudo apt install xclip" ]
}
check "pbcopy without xclip names the program and its package" names_xclip pbcopy
check "pbpaste without xclip names the program and its package" names_xclip pbpaste

# --- with a display ---------------------------------------------------------

Xvfb -displayfd 3 -nolisten tcp -screen 0 640x480x24 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
if ! [ -s "$work/display" ]; then
  echo "FAIL Xvfb did not start"
  exit 1
fi
export DISPLAY=:$(cat "$work/display")

empty_paste() {
  local out
  out=$(pbpaste | od -An -tx1) && [ -z "$out" ]
}
check "pbpaste of an empty clipboard prints nothing and succeeds" empty_paste

round_trip() {
  printf '%s' "$1" | pbcopy || return 1
  [ "$(pbpaste | od -An -tx1)" = "$(printf '%s' "$1" | od -An -tx1)" ]
}
check "pbcopy and pbpaste round-trip Japanese text" round_trip $'こんにちは、世界\n二行目\u3000'
check "pbcopy and pbpaste keep a trailing newline and tabs" round_trip $'a\tb\n\n'
check "pbcopy and pbpaste keep leading dashes and quotes" round_trip $'-e "x" \'y\' $HOME'

pbcopy_returns() {
  # pbcopy returns although xclip stays behind to serve the selection, and
  # leaves our pipes alone.
  local out
  out=$(printf 'x' | pbcopy 2>&1) && [ -z "$out" ]
}
check "pbcopy returns at once with its output closed" pbcopy_returns

launch_by_entry() {
  mkdir -p "$XDG_DATA_HOME/applications"
  printf '[Desktop Entry]\nType=Application\nName=Fancy Editor\nExec=quorrel-test-app %%U\n' \
    >"$XDG_DATA_HOME/applications/org.example.fancy.desktop"
  rm -f "$work/app.started"
  open -a "fancy editor" || return 1
  for _ in $(seq 200); do [ -f "$work/app.started" ] && break; sleep 0.05; done
  [ -f "$work/app.started" ]
}
check "open -a starts the desktop entry whose name matches" launch_by_entry

"$logger" >"$work/keys" &
logger_pid=$!
for _ in $(seq 200); do grep -q ready "$work/keys" 2>/dev/null && break; sleep 0.05; done
key() {
  local script="tell application \"System Events\" to key code $1"
  [ -n "${2:-}" ] && script+=" using {$2}"
  osascript -e "$script"
}
send_keys() {
  key 21 "command down, shift down" &&
    key 0 &&
    key 8 "control down, control down" &&
    key 123 "option down" &&
    key 36 &&
    key 122 &&
    key 42 &&
    key 9 "command down" &&
    key 9 "command down, shift down" &&
    key 53
}
check "osascript sends key combinations" send_keys
for _ in $(seq 200); do grep -q Escape "$work/keys" && break; sleep 0.05; done
expected_keys=$'ready\n4 shift+super\na -\nc ctrl\nLeft alt\nReturn -\nF1 -\nbackslash -\nv ctrl\nv shift+super\nEscape -'
keys_arrived() { [ "$(cat "$work/keys")" = "$expected_keys" ]; }
check "the keys reached the focused window with their modifiers" keys_arrived
if ! keys_arrived; then
  echo "--- received:"
  cat "$work/keys"
fi

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
