#!/usr/bin/env bash
# The editor on a Linux desktop, in the real window: the Super key recorded
# into a hot-key action and into the show/hide key (which the program then
# registers, so it hides and shows the window), and the application picker
# starting among the installed applications.
source "$(dirname "$0")/lib.sh"

mkdir -p "$CONFIG_DIR"
[[ -z $SHOTS ]] || mkdir -p "$SHOTS"
cat >"$CONFIG_DIR/config.json" <<'JSON'
{"version":1,"grid":{"rows":3,"cols":5},"pages":[{"id":"p1","name":"メイン","buttons":[
 {"id":"a1","row":0,"col":0,"label":"コピー","icon":"copy","color":"solid",
  "action":{"type":"hotkey","keys":["ctrl","c"]}},
 {"id":"a2","row":0,"col":1,"label":"アプリ","icon":"app-window","color":"muted",
  "action":{"type":"launchApp","app":""}}]}],
 "settings":{"toggleHotkey":"CommandOrControl+Shift+Space","alwaysOnTop":true,"theme":"light",
  "remote":{"enabled":false,"code":"123456"}}}
JSON

open_board

# config_is PYTHON-EXPRESSION: true once config.json makes it true (c is the board).
config_is() {
  python3 - "$CONFIG_DIR/config.json" "$1" <<'PY'
import json, sys
c = json.load(open(sys.argv[1]))
button = {b["id"]: b for p in c["pages"] for b in p["buttons"]}
sys.exit(0 if eval(sys.argv[2]) else 1)
PY
}
show_config() { cat "$CONFIG_DIR/config.json" >&2; }

# Edit mode: the pencil at the right end of the header; the window grows to
# the size the clicks below are laid out for.
press $(($(width) - 29)) 28
wait_for 10 size_is "$win" Width == 910 || fail "edit mode left the window $(width) wide"
wait_for 10 size_is "$win" Height == 630 || fail "edit mode left the window $(height) high"
wait_for 90 edit_layout_drawn "$win" || fail "the page was not laid out at the edit-mode size"

# Each press waits until the part of the window where the next one goes shows
# its outcome.
# 1. The first button, its key recorder, then Super+C.
then_wait 200x30+605+420 "the first button's editor did not open" press 69 153
then_wait 200x30+605+420 "the key recorder did not start" press 707 435
xdotool key super+c
wait_for 10 config_is 'button["a1"]["action"] == {"type": "hotkey", "keys": ["cmd", "c"]}' ||
  { show_config; fail "Super+C was not recorded as cmd c"; }
[[ -z $SHOTS ]] || import -window "$win" "$SHOTS/linux-desktop-super-action.png" 2>/dev/null || true
pass "Super+C recorded in the action as cmd c"

# 2. The second button's application picker starts in the applications folder:
# a bare file name typed there is taken from it.
entry=$(find /usr/share/applications -maxdepth 1 -name '*.desktop' -printf '%f\n' 2>/dev/null | sort | head -n1)
if [[ -n $entry ]]; then
  then_wait 90x30+798+420 "the second button's editor did not open" press 182 153
  press 843 435
  choose_in_dialog アプリを選ぶ "$entry" "${SHOTS:+$SHOTS/linux-desktop-app-picker.png}"
  wait_for 10 config_is "button['a2']['action'] == {'type': 'launchApp', 'app': '/usr/share/applications/$entry'}" ||
    { show_config; fail "the picker did not start in /usr/share/applications"; }
  pass "the application picker started in /usr/share/applications ($entry picked by name)"
else
  [[ ${CI:-} != true ]] || fail "cannot run in CI: no desktop entries in /usr/share/applications for the application picker"
  echo "skip: no desktop entries in /usr/share/applications"
fi

# 3. The settings, the show/hide key recorder, then Super+Shift+F5.
xdotool windowactivate --sync "$win" 2>/dev/null || true
then_wait 380x30+225+256 "the settings did not open" press 809 29
then_wait 380x30+225+256 "the show/hide key recorder did not start" press 418 272
xdotool key super+shift+F5
wait_for 10 config_is 'c["settings"]["toggleHotkey"] == "Super+Shift+F5"' ||
  { show_config; fail "Super+Shift+F5 was not recorded as Super+Shift+F5"; }
[[ -z $SHOTS ]] || import -window "$win" "$SHOTS/linux-desktop-super-toggle.png" 2>/dev/null || true
pass "Super+Shift+F5 recorded as the show/hide key"

# The program takes what the page wrote: the key now hides and shows the window.
sleep 0.5
xdotool key super+shift+F5
wait_for 10 bash -c "[[ \$(xwininfo -id $win | sed -n 's/^ *Map State: //p') == IsUnMapped ]]" ||
  fail "the recorded show/hide key did not hide the window"
xdotool key super+shift+F5
wait_for 10 bash -c "[[ \$(xwininfo -id $win | sed -n 's/^ *Map State: //p') == IsViewable ]]" ||
  fail "the recorded show/hide key did not show the window again"
! grep -q 'ホットキー' "$WORK/quorrel.err" || fail "the program could not register the recorded key"
pass "the recorded show/hide key hides and shows the window"

kill -0 "$QUORREL_PID" || fail "the program ended"
echo "linux desktop: all checks passed"
