#!/usr/bin/env bash
# The whole road through the real program: a phone (the page's phone build in
# Chromium) and an independent WebSocket client pair over port 47321 and
# press buttons; the tool stand-ins paste into a real window, restore the
# clipboard and open a target.
# usage: whole_road.sh path/to/quorrel screenshot-dir path/to/paste_target source-dir phone-page-dir
#          build/platform/linux
PASTE_TARGET=${3:?}
SOURCE_DIR=${4:?}
PHONE_PAGE=${5:?}
STANDINS=${6:?}
source "$(dirname "$0")/../e2e/lib.sh"

start_x

# xdg-open is faked so that opening a target records it instead of acting.
mkdir -p "$WORK/fakes"
cat >"$WORK/fakes/xdg-open" <<'FAKE'
#!/usr/bin/env bash
printf '%s\n' "$@" >>"$OPENED_LOG"
FAKE
chmod +x "$WORK/fakes/xdg-open"
export OPENED_LOG=$WORK/opened
export PATH="$STANDINS:$WORK/fakes:$PATH"

target="$WORK/a file \"quoted\" -x.txt"
mkdir -p "$CONFIG_DIR"
cat >"$CONFIG_DIR/config.json" <<JSON
{"version":1,"grid":{"rows":2,"cols":3},"pages":[{"id":"p1","name":"ページ","buttons":[
 {"id":"t1","row":0,"col":0,"label":"あいさつ","icon":"type","color":"solid",
  "action":{"type":"typeText","text":"お疲れさまです。"}},
 {"id":"o1","row":0,"col":1,"label":"開く","icon":"folder","color":"muted",
  "action":{"type":"open","target":$(printf '%s' "$target" | sed 's/"/\\"/g; s/^/"/; s/$/"/')}},
 {"id":"n1","row":0,"col":2,"label":"空","icon":"","color":"outline","action":null}]}],
 "settings":{"toggleHotkey":"","alwaysOnTop":true,"theme":"light",
  "remote":{"enabled":true,"code":"123456"}}}
JSON

"$PASTE_TARGET" >"$WORK/paste.out" 2>"$WORK/paste.err" &
PIDS+=($!)
wait_for 20 grep -q ready "$WORK/paste.out" || fail "the paste target did not start"

printf 'old clipboard' | pbcopy || fail "pbcopy"
[[ $(pbpaste) == "old clipboard" ]] || fail "the clipboard does not hold the old text"

start_quorrel
wait_for 30 has_visible_window || fail "no board window"
port_open() { (exec 3<>/dev/tcp/127.0.0.1/47321) 2>/dev/null; }
wait_for 30 port_open || fail "nothing listens on port 47321"
pass "the program listens on port 47321"

# The board window never takes the focus: give it back to the text field.
xdotool search --name '^paste target$' windowactivate --sync >/dev/null 2>&1 ||
  fail "cannot activate the paste target"

SCREENSHOTS=${SHOTS} PHONE_PAGE=$PHONE_PAGE CONFIG_FILE=$CONFIG_DIR/config.json OPEN_TARGET=$target \
  node "$SOURCE_DIR/tests/whole/phone_road.mjs" || fail "the phone road"

wait_for 10 grep -qx 'text:お疲れさまです。' "$WORK/paste.out" ||
  fail "the text did not arrive in the focused window: $(cat "$WORK/paste.out")"
pass "a text button pasted its text into the focused window"

clipboard_restored() { [[ $(pbpaste) == "old clipboard" ]]; }
wait_for 15 clipboard_restored || fail "the clipboard was not restored: $(pbpaste)"
pass "the clipboard holds its old text again"

# The same button pressed with the mouse in the board window itself: the
# window does not take the focus, so the text lands in the field again.
board=$(visible_window)
xdotool mousemove --window "$board" 95 135 click 1 || fail "cannot click the board window"
wait_for 10 grep -qx 'text:お疲れさまです。お疲れさまです。' "$WORK/paste.out" ||
  fail "a press in the board window did not paste: $(tail -n1 "$WORK/paste.out")"
pass "a press in the board window pasted into the focused window"
wait_for 15 clipboard_restored || fail "the clipboard was not restored after the desktop press"
[[ -n $SHOTS ]] && import -window root "$SHOTS/whole-road.png" 2>/dev/null

[[ $(cat "$OPENED_LOG" 2>/dev/null) == "$target" ]] ||
  fail "open did not reach xdg-open byte for byte: $(cat "$OPENED_LOG" 2>/dev/null)"
pass "an open button handed its target to xdg-open unchanged"

kill -0 "$QUORREL_PID" || fail "the program ended"
echo "whole road: all checks passed"
