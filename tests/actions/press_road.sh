#!/usr/bin/env bash
# Button presses through the real action runner and the Linux stand-ins on a
# private X display, where the user meets them: a text field that receives
# pastes, a clipboard held by a frozen application, tools missing from the
# system, hot keys beside the paste stroke, and applications picked by path,
# id or name, failing at once or standing for the macOS browser.
# usage: press_road.sh path/to/press_driver build/platform/linux path/to/paste_target
#          path/to/x11_key_logger
DRIVER=${1:?}
PLATFORM=$(cd "${2:?}" && pwd)
PASTE_TARGET=${3:?}
KEY_LOGGER=${4:?}
set -- "$DRIVER"
source "$(dirname "$0")/../e2e/lib.sh"

start_x

# Programs the stand-ins hand over to, recorded instead of acting: an
# application in apps/, xdg-open in fakes/.
apps=$WORK/apps
fakes=$WORK/fakes
mkdir -p "$apps" "$fakes"
cat >"$apps/quorrel-rec" <<FAKE
#!/usr/bin/env bash
{ printf '%s\n' "\$PWD"; printf '%s\n' "\$@"; } >"$WORK/rec.tmp"
mv "$WORK/rec.tmp" "$WORK/rec"
FAKE
cat >"$fakes/xdg-open" <<FAKE
#!/usr/bin/env bash
printf '%s\n' "\$@" >"$WORK/opened"
FAKE
chmod +x "$apps/quorrel-rec" "$fakes/xdg-open"

# The system's programs without some of them: a folder of links to all of
# /usr/bin but those.
without() {
  local dir
  dir=$WORK/without-$(IFS=-; echo "$*")
  if [[ ! -d $dir ]]; then
    mkdir -p "$dir"
    ln -s /usr/bin/* "$dir/"
    local name
    for name in "$@"; do rm -f "$dir/$name"; done
  fi
  echo "$PLATFORM:$apps:$dir"
}
FULL_PATH=$PLATFORM:$apps:$fakes:$PATH
export PATH=$FULL_PATH

# press [VAR=VALUE | -u VAR]... KIND ARG...: one press, in an environment
# changed that way; its report goes to $WORK/press.
press() {
  local changes=()
  while (($#)); do
    if [[ $1 =~ ^[A-Za-z_][A-Za-z0-9_]*= ]]; then
      changes+=("$1")
      shift
    elif [[ $1 == -u ]]; then
      changes+=("$1" "$2")
      shift 2
    else
      break
    fi
  done
  env "${changes[@]}" "$DRIVER" "$@" >"$WORK/press" 2>"$WORK/press.err" </dev/null || true
}
field() { grep '^answer: ' "$WORK/press" | sed 's/^answer: //'; }
report() { sed -n "s/^$1: //p" "$WORK/press"; }
expect_answer() {
  [[ $(field) == "$1" ]] || fail "$2: answered '$(field)', not '$1' ($(cat "$WORK/press.err"))"
}

# --- the text field --------------------------------------------------------

"$PASTE_TARGET" >"$WORK/paste.out" 2>"$WORK/paste.err" &
PIDS+=($!)
wait_for 20 grep -q ready "$WORK/paste.out" || fail "the paste target did not start"
wait_for 20 xdotool search --name '^paste target$' windowactivate --sync ||
  fail "cannot activate the paste target"
field_text() { sed -n 's/^text://p' "$WORK/paste.out" | tail -n 1; }

printf 'a password' | pbcopy || fail "pbcopy"

# Without xclip the clipboard cannot be written: the press fails before the
# paste stroke, which would otherwise paste the password.
press PATH="$(without xclip)" text "typed"
expect_answer "error: クリップボードに書き込めません" "a text press without xclip"
[[ $(report hidden) == yes && $(report shown) == yes ]] ||
  fail "the board was not hidden and shown again: $(cat "$WORK/press")"
# The next press's text is the first thing to reach the field.
press text "first"
expect_answer "ok" "a text press"
wait_for 10 grep -q '^text:' "$WORK/paste.out" || fail "nothing reached the text field"
[[ $(field_text) == first ]] || fail "the field holds '$(field_text)', not 'first'"
pass "a failed clipboard write answers its error and pastes nothing"

# --- missing programs and the permission notice ----------------------------

press PATH="$(without xdotool)" keys ctrl a
expect_answer "error: xdotool が見つかりません: sudo apt install xdotool" "a hot key without xdotool"
press PATH="$(without xdotool)" text "x"
expect_answer "error: xdotool が見つかりません: sudo apt install xdotool" "a text press without xdotool"
pass "without xdotool a press names the program and its package"

press PATH="$(without xdg-open)" open "/tmp"
expect_answer "error: xdg-open が見つかりません: sudo apt install xdg-utils" "open without xdg-open"
pass "without xdg-open an open press names the program and its package"

press DISPLAY=:9999 keys ctrl a
expect_answer "error: PERMISSION: キー操作の許可がありません" "a hot key with no display"
pass "a display that cannot be reached still gives the permission notice"

# --- a clipboard owner that never answers ----------------------------------

printf 'frozen' | xclip -selection clipboard -in -quiet >/dev/null 2>&1 &
owner=$!
PIDS+=("$owner")
owns() { [[ $(timeout 2 xclip -selection clipboard -out 2>/dev/null) == frozen ]]; }
wait_for 10 owns || fail "the clipboard owner did not start"
# A stopped process takes no SIGTERM either: it must be running again
# before anything can fail and clean up.
kill -STOP "$owner"
start=${EPOCHREALTIME/./}
status=0
timeout 10 pbpaste >/dev/null 2>&1 || status=$?
waited=$(((${EPOCHREALTIME/./} - start) / 1000))
press text "second"
kill -CONT "$owner"
# pbpaste gives up by itself (status 1) long before the outer limit (124).
((status == 1)) || fail "pbpaste ended with status $status after $waited ms"
expect_answer "ok" "a text press while the clipboard owner is frozen"
[[ $(report shown) == yes ]] || fail "the board was not shown again"
wait_for 10 grep -qx 'text:firstsecond' "$WORK/paste.out" ||
  fail "the text did not arrive: $(field_text)"
pass "a frozen clipboard owner costs pbpaste $waited ms and the press $(report ms) ms"

# --- a Super+V hot key beside the paste stroke -------------------------------

# Both send "key code 9 using {command down}"; only the paste is Ctrl+V.
"$KEY_LOGGER" >"$WORK/keys" 2>"$WORK/keys.err" &
PIDS+=($!)
wait_for 20 grep -q ready "$WORK/keys" || fail "the key logger did not start"
press keys cmd v
expect_answer "ok" "a Super+V hot key"
printf 'kept' | pbcopy || fail "pbcopy"
press text "pasted"
expect_answer "ok" "a text press into the key logger"
press keys escape
expect_answer "ok" "Escape"
wait_for 10 grep -q '^Escape' "$WORK/keys" || fail "the keys did not arrive: $(tr '\n' '|' <"$WORK/keys")"
[[ $(cat "$WORK/keys") == $'ready\nv super\nv ctrl\nEscape -' ]] ||
  fail "the logger received $(tr '\n' '|' <"$WORK/keys"), not Super+V, then Ctrl+V"
pass "a Super+V hot key arrives as Super+V, a text button pastes with Ctrl+V"

# --- applications by path, id and name -------------------------------------

export XDG_DATA_HOME=$WORK/data XDG_DATA_DIRS=$WORK/data-dirs
mkdir -p "$XDG_DATA_HOME/applications/vendor" "$XDG_DATA_DIRS/applications" "$WORK/picked"
entry() { # entry FILE NAME EXEC [MORE LINES]
  local file=$1 name=$2 exec=$3
  shift 3
  {
    printf '[Desktop Entry]\nType=Application\nName=%s\nExec=%s\n' "$name" "$exec"
    printf '%s\n' "$@"
  } >"$file"
}
entry "$XDG_DATA_HOME/applications/vendor/org.example.Fancy.desktop" "Fancy Editor" \
  'quorrel-rec --from-id "two words" %U' 'Name[ja]=すてきなエディタ' 'Icon=fancy'
entry "$XDG_DATA_DIRS/applications/org.example.Shadowed.desktop" "Shadowed" 'quorrel-rec shadowed'
entry "$XDG_DATA_HOME/applications/org.example.Shadowed.desktop" "Hidden" 'quorrel-rec' 'Hidden=true'
entry "$WORK/picked/Picked App.desktop" "Picked" \
  'quorrel-rec --picked %i "a \\"quoted\\" \\\\ arg" 100%%' 'Icon=picked' "Path=$WORK/picked"

# launches EXPECTED_LINES... : the recording program ran with these lines
# (its working folder, then one line per argument).
launches() {
  local what=$1
  shift
  expect_answer ok "$what"
  wait_for 10 test -f "$WORK/rec" || fail "$what: nothing was started"
  local expected
  expected=$(printf '%s\n' "$@")
  [[ $(cat "$WORK/rec") == "$expected" ]] ||
    fail "$what: started with $(tr '\n' '|' <"$WORK/rec"), not $(tr '\n' '|' <<<"$expected")"
  rm -f "$WORK/rec"
  pass "$what"
}
# What is started runs in the home folder, not where the board was started.
here=$HOME
for path_kind in with without; do
  launch_path=$FULL_PATH
  [[ $path_kind == without ]] && launch_path=$(without gtk-launch)
  press PATH="$launch_path" app "Fancy Editor"
  launches "a Name starts its entry, $path_kind gtk-launch" "$here" --from-id "two words"
  press PATH="$launch_path" app "fancy editor"
  launches "a Name in other letter case, $path_kind gtk-launch" "$here" --from-id "two words"
  press PATH="$launch_path" app "vendor-org.example.Fancy"
  launches "a desktop file id, $path_kind gtk-launch" "$here" --from-id "two words"
  press PATH="$launch_path" LANG=ja_JP.UTF-8 app "すてきなエディタ"
  launches "a Japanese Name[ja] with LANG=ja_JP.UTF-8, $path_kind gtk-launch" \
    "$here" --from-id "two words"
done
cat >"$apps/quorrel-fail" <<'FAKE'
#!/usr/bin/env bash
echo "quorrel-fail: cannot open display :7" >&2
exit 3
FAKE
chmod +x "$apps/quorrel-fail"
entry "$XDG_DATA_HOME/applications/org.example.Failing.desktop" "Failing" 'quorrel-fail %U'
for path_kind in with without; do
  launch_path=$FULL_PATH
  [[ $path_kind == without ]] && launch_path=$(without gtk-launch)
  press PATH="$launch_path" app "Failing"
  expect_answer "error: quorrel-fail: cannot open display :7" "a program that fails at once"
  pass "a program that fails at once fails the press with its words, $path_kind gtk-launch"
done

# The default board's Safari button, with no Safari: the default browser.
mkdir -p "$XDG_CONFIG_HOME"
entry "$XDG_DATA_HOME/applications/org.example.Browser.desktop" "Browser" 'quorrel-rec --browser %u' \
  'MimeType=x-scheme-handler/http;x-scheme-handler/https;'
printf '[Default Applications]\nx-scheme-handler/http=org.example.Browser.desktop\nx-scheme-handler/https=org.example.Browser.desktop\n' \
  >"$XDG_CONFIG_HOME/mimeapps.list"
press app "Safari"
launches "Safari opens the default web browser" "$here" --browser

press LANG=C app "すてきなエディタ"
expect_answer "error: Unable to find application named 'すてきなエディタ'" "Name[ja] in the C locale"
press app "org.example.Shadowed"
expect_answer "error: Unable to find application named 'org.example.Shadowed'" "a hidden id"
pass "an entry hidden in the user's folder hides the same id further on"

press app "$WORK/picked/Picked App.desktop"
launches "the absolute path of a desktop entry" "$WORK/picked" --picked --icon picked \
  'a "quoted" \ arg' 100%
press app "$apps/quorrel-rec"
launches "the absolute path of a program starts it without arguments" "$here"
press app "Quorrel-Rec"
launches "a program on PATH by its name in lower case" "$here"
# Without HOME, the home folder is the user database's.
user_home=$(getent passwd "$(id -u)" | cut -d: -f6)
[[ -d $user_home ]] || user_home=/
press -u HOME -u XDG_DATA_HOME app "Shadowed"
launches "an entry is found with HOME unset" "$user_home" shadowed

for refused in "-quorrel-rec" "$WORK/picked" "$WORK/picked/missing.desktop" "bin/quorrel-rec"; do
  press app "$refused"
  expect_answer "error: Unable to find application named '$refused'" "open -a $refused"
done
[[ ! -e $WORK/rec ]] || fail "a refused name started something"
pass "names starting with a dash, folders and relative paths start nothing"

echo "press road: all checks passed"
