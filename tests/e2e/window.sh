#!/usr/bin/env bash
# The program starts under a window manager: it writes the default board,
# shows its always-on-top window at the board's size with the page drawn,
# and its show/hide key hides and shows the window.
source "$(dirname "$0")/lib.sh"

start_x
start_quorrel

wait_for 30 test -f "$CONFIG_DIR/config.json" || fail "config.json was not created"
grep -q '"page-main"' "$CONFIG_DIR/config.json" || fail "config.json does not hold the default board"
[[ $(stat -c %a "$CONFIG_DIR/config.json") == 600 ]] || fail "config.json is not private (mode $(stat -c %a "$CONFIG_DIR/config.json"))"
pass "default board written to config.json (mode 600)"

wait_for 30 has_visible_window || fail "no window named quorrel was mapped"
win=$(visible_window)
read -r width height < <(xwininfo -id "$win" | awk '/^ *Width:/ {w=$2} /^ *Height:/ {h=$2} END {print w, h}')
# The window draws its own frame; it is the same on every side.
frame_w=$((width - 560)) frame_h=$((height - 380))
((frame_w == frame_h && frame_w >= 0 && frame_w <= 24)) ||
  fail "window is ${width}x${height}, expected 560x380 inside an even frame"
pass "window mapped, ${width}x${height} (560x380 and a ${frame_w}px frame)"

xprop -id "$win" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE || fail "window is not kept above others"
pass "window is always on top"
xprop -id "$win" WM_HINTS | grep -q 'accepts input or input focus: False' ||
  fail "window still takes keyboard focus"
pass "window does not take keyboard focus"

# The page has drawn the board: below the header the window is far from one plain colour.
wait_for 40 board_drawn "$win" || fail "the page did not draw the board"
if [[ -n $SHOTS ]]; then
  mkdir -p "$SHOTS"
  cp "$WORK/w.png" "$SHOTS/window.png"
fi
pass "page drew the board"

# The default show/hide key is CommandOrControl+Shift+Space: Control off Apple systems.
xdotool key ctrl+shift+space
wait_for 10 bash -c "xwininfo -id $win | grep -q IsUnMapped" || fail "show/hide key did not hide the window"
pass "show/hide key hides the window"
xdotool key ctrl+shift+space
wait_for 10 bash -c "xwininfo -id $win | grep -q IsViewable" || fail "show/hide key did not show the window"
pass "show/hide key shows the window again"

# A second copy cannot take the same key: its grab is refused and it says so.
"$QUORREL" >/dev/null 2>"$WORK/second.err" &
second=$!
PIDS+=("$second")
wait_for 30 grep -q 'Unable to register hotkey' "$WORK/second.err" ||
  { cat "$WORK/second.err" >&2; fail "a refused key grab was not reported"; }
grep -q '^quorrel: ホットキー CommandOrControl+Shift+Space を登録できません: Unable to register hotkey: ' \
  "$WORK/second.err" || { cat "$WORK/second.err" >&2; fail "refused grab reported in the wrong form"; }
kill "$second"
wait "$second" 2>/dev/null || true
pass "a refused key grab is reported on standard error"

# Being told to stop ends the program normally.
kill -TERM "$QUORREL_PID"
status=0
wait_for 10 bash -c "! kill -0 $QUORREL_PID" || fail "program did not stop on SIGTERM"
wait "$QUORREL_PID" || status=$?
((status == 0)) || fail "program ended with status $status after SIGTERM"
pass "program stops on SIGTERM with status 0"
