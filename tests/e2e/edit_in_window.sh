#!/usr/bin/env bash
# A person edits the board in the real window: edit mode, a new button that
# opens a file picked in the native file chooser, remote control switched on
# in the settings, and back out of edit mode. Every change must reach
# config.json.
source "$(dirname "$0")/lib.sh"

mkdir -p "$CONFIG_DIR" "$WORK/files"
[[ -z $SHOTS ]] || mkdir -p "$SHOTS"
cat >"$CONFIG_DIR/config.json" <<'JSON'
{"version":1,"grid":{"rows":3,"cols":5},"pages":[{"id":"p1","name":"メイン","buttons":[
 {"id":"a1","row":0,"col":0,"label":"あいさつ","icon":"type","color":"solid",
  "action":{"type":"typeText","text":"こんにちは"}}]}],
 "settings":{"toggleHotkey":"CommandOrControl+Shift+Space","alwaysOnTop":true,"theme":"light",
  "remote":{"enabled":false,"code":"123456"}}}
JSON
picked="$WORK/files/pick me.txt"
echo 'picked in the file chooser' >"$picked"

open_board

config_has() {
  python3 - "$CONFIG_DIR/config.json" "$@" <<'PY'
import json, sys
config = json.load(open(sys.argv[1]))
what = sys.argv[2]
if what == "open-target":
    target = sys.argv[3]
    ok = any(b["row"] == 0 and b["col"] == 3 and b["action"] == {"type": "open", "target": target}
             for p in config["pages"] for b in p["buttons"])
elif what == "remote-on":
    ok = config["settings"]["remote"]["enabled"] is True
sys.exit(0 if ok else 1)
PY
}

small_width=$(width)
small_height=$(height)

# 1. The pencil at the right end of the header.
press $((small_width - 29)) 28
wait_for 10 size_is "$win" Width '>' $((small_width + 200)) ||
  fail "edit mode did not widen the window ($(width) wide)"
wait_for 10 size_is "$win" Height '>' "$small_height" ||
  fail "edit mode did not make the window taller"
w=$(width)
h=$(height)
# The clicks below are where the page lays its parts out at this size.
((w == 910 && h == 630)) || fail "the edit-mode window is ${w}x${h}, not the 910x630 the clicks are laid out for"
wait_for 90 edit_layout_drawn "$win" || fail "the page was not laid out at the edit-mode size"
pass "edit mode grew the window from ${small_width}x${small_height} to ${w}x${h}"

# 2. The + of the fourth cell in the first row, then the action kind
# "アドレス・ファイルを開く" from its menu, then "ファイル…".
then_wait 120x40+595+345 "the new button's editor did not open" press 408 153
then_wait 200x24+620+493 "the action kinds did not open" press 745 365
then_wait 100x24+603+463 "the file buttons did not appear" press 720 505
press 651 474
choose_in_dialog ファイルを選ぶ "$picked" "${SHOTS:+$SHOTS/edit-in-window-chooser.png}"
wait_for 10 config_has open-target "$picked" ||
  { cat "$CONFIG_DIR/config.json" >&2; fail "config.json does not hold the picked file as the new button's target"; }
pass "a new button opens the file picked in the file chooser"

# 3. The gear beside the done button, then the remote-control switch.
then_wait 60x30+620+474 "the settings did not open" press $((w - 102)) 28
press 650 489
wait_for 10 config_has remote-on || { cat "$CONFIG_DIR/config.json" >&2; fail "remote control was not switched on"; }
pass "remote control switched on in the settings"
# The addresses (or the request to join a network) arrive from the native side.
sleep 1
[[ -z $SHOTS ]] || import -window root "$SHOTS/edit-in-window.png" 2>/dev/null || true

# 4. Close the settings, then the done button.
then_wait 80x24+825+16 "the settings did not close" xdotool key Escape
press $((w - 45)) 28
wait_for 10 size_is "$win" Width == "$small_width" ||
  fail "leaving edit mode left the window $(width) wide"
wait_for 10 size_is "$win" Height == "$small_height" ||
  fail "leaving edit mode left the window $(height) high"
pass "leaving edit mode brought the window back to ${small_width}x${small_height}"

config_has open-target "$picked" && config_has remote-on || fail "an edit was lost on leaving edit mode"
kill -0 "$QUORREL_PID" || fail "the program ended"
echo "edit in window: all checks passed"
