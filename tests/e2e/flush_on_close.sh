#!/usr/bin/env bash
# An edit made just before the window is closed is saved: closing first lets
# the page write what it still holds.
source "$(dirname "$0")/lib.sh"

start_x
start_quorrel
wait_for 30 test -f "$CONFIG_DIR/config.json" || fail "config.json was not created"
wait_for 30 has_visible_window || fail "no window"
win=$(visible_window)
wait_for 40 board_drawn "$win" ||
  fail "the page did not draw the board"

# Edit mode: the pencil at the right end of the header.
eval "$(xdotool getwindowgeometry --shell "$win")"
xdotool mousemove $((X + 540)) $((Y + 27)) click 1
wait_for 10 size_is "$win" Width '>' 700 || fail "edit mode did not open"
wait_for 90 edit_layout_drawn "$win" || fail "the page was not laid out at the edit-mode size"
# The page name field of the side panel, then straight to the close button.
eval "$(xdotool getwindowgeometry --shell "$win")"
xdotool mousemove $((X + 745)) $((Y + 145)) click 1
xdotool key End type 'Z'
xdotool mousemove $((X + 24)) $((Y + 27)) click 1

wait_for 10 bash -c "! kill -0 $QUORREL_PID" || fail "closing the window did not end the program"
grep -q '"name": "メインZ"' "$CONFIG_DIR/config.json" ||
  { grep '"name"' "$CONFIG_DIR/config.json" >&2; fail "the last edit was lost at close"; }
pass "an edit made just before closing the window is in config.json"
