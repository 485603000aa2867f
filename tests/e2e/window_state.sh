#!/usr/bin/env bash
# The board keeps its state through hide and show, as a person moves it
# about: always on top follows the board's setting, the position stays where
# the user left it, a minimised board comes back with the show/hide key, and
# the page never gets smaller than 360 x 260.
source "$(dirname "$0")/lib.sh"

mkdir -p "$CONFIG_DIR" "$WORK/bin"
cat >"$CONFIG_DIR/config.json" <<'JSON'
{"version":1,"grid":{"rows":2,"cols":3},"pages":[{"id":"p1","name":"ページ","buttons":[
 {"id":"h1","row":0,"col":0,"label":"コピー","icon":"copy","color":"solid",
  "action":{"type":"hotkey","keys":["ctrl","c"]}}]}],
 "settings":{"toggleHotkey":"CommandOrControl+Shift+Space","alwaysOnTop":false,"theme":"light",
  "remote":{"enabled":false,"code":"123456"}}}
JSON
# The key-sending tool records whether the board was on screen while it ran.
cat >"$WORK/bin/osascript" <<FAKE
#!/usr/bin/env bash
xwininfo -id "\$(cat "$WORK/board")" | sed -n 's/^ *Map State: //p' >>"$WORK/osascript.log"
FAKE
chmod +x "$WORK/bin/osascript"

start_x
PATH="$WORK/bin:$PATH" start_quorrel
wait_for 30 has_visible_window || fail "no window"
win=$(visible_window)
echo "$win" >"$WORK/board"
wait_for 40 board_drawn "$win" ||
  fail "the page did not draw the board"

geometry() { xwininfo -id "$win" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}'; }
read -r _ _ start_w start_h < <(geometry)
# The page starts at 560 x 380; the rest is the window's own frame.
frame_w=$((start_w - 560)) frame_h=$((start_h - 380))
above() { xprop -id "$win" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE; }
minimised() { xprop -id "$win" _NET_WM_STATE | grep -q _NET_WM_STATE_HIDDEN; }
viewable() { [[ $(map_state "$win") == IsViewable ]]; }
unmapped() { [[ $(map_state "$win") == IsUnMapped ]]; }
# Always on top is put back, if at all, as the window is mapped: watch a
# second for it to appear.
never_above() {
  local i
  for i in 1 2 3 4 5 6 7 8 9 10; do
    ! above || return 1
    sleep 0.1
  done
}
key() { xdotool key ctrl+shift+space; }
hide_and_show_by_key() {
  key
  wait_for 20 unmapped || fail "the show/hide key did not hide the board"
  key
  wait_for 20 viewable || fail "the show/hide key did not show the board"
}
near() { (($1 - $2 <= 1 && $2 - $1 <= 1)); }
at_40_50() {
  local x y
  read -r x y _ < <(geometry)
  near "$x" 40 && near "$y" 50
}
press() { xdotool mousemove --window "$win" "$1" "$2" mousedown 1 sleep 0.08 mouseup 1; }

# 1. Always on top off from config.json stays off through hide and show.
never_above || fail "always on top is on although the board says false"
hide_and_show_by_key
never_above || fail "always on top came back after hide and show by the key"
pass "alwaysOnTop false: not on top at start nor after hide and show by the key"

# 2. Moved, then hidden and shown by the key: the same place.
xdotool windowmove "$win" 40 50
wait_for 10 at_40_50 || fail "the board could not be moved to (40, 50): $(geometry)"
hide_and_show_by_key
wait_for 5 at_40_50 || fail "after hide and show by the key the board stands at $(geometry), not (40, 50)"
pass "moved to (40, 50), hidden and shown by the key: still at (40, 50)"

# 3. A hot-key button pressed with the board focused hides the board while
# the keys are sent, then shows it again: same place, still not on top.
xdotool windowfocus --sync "$win" || fail "cannot focus the board"
press 100 140
wait_for 20 test -s "$WORK/osascript.log" || fail "the hot-key button did not send its keys"
[[ $(cat "$WORK/osascript.log") == IsUnMapped ]] ||
  fail "the board was not hidden while the keys were sent ($(cat "$WORK/osascript.log"))"
wait_for 20 viewable || fail "the board did not come back after the press"
never_above || fail "always on top came back after a hot-key button press"
wait_for 5 at_40_50 || fail "after a hot-key button press the board stands at $(geometry), not (40, 50)"
pass "hot-key press with the board focused: hidden while acting, back at (40, 50), not on top"

# 4. Minimised, then the key: the board is back, not minimised.
xdotool windowminimize "$win"
wait_for 20 minimised || fail "the board could not be minimised"
key
wait_for 20 viewable || fail "the show/hide key did not bring back the minimised board"
minimised && fail "the board is still minimised after the key"
[[ $(xdotool getwindowfocus) != "$win" ]] || fail "the board took the keyboard focus as it came back"
wait_for 5 at_40_50 || fail "the minimised board came back at $(geometry), not (40, 50)"
pass "minimised, then the key: viewable, not minimised, not focused, at (40, 50)"
hide_and_show_by_key
pass "the key hides and shows the board again after that"

# 5. Shrunk below the smallest size: the page keeps 360 x 260.
xdotool windowsize "$win" 100 100
page_size() {
  local w h
  read -r _ _ w h < <(geometry)
  echo "$((w - frame_w))x$((h - frame_h))"
}
wait_for 10 size_is "$win" Width '<' "$start_w" ||
  fail "the board was not shrunk"
[[ $(page_size) == 360x260 ]] || fail "the page shrank to $(page_size), not 360x260"
pass "shrunk below the smallest size: the page is 360x260"
xdotool windowsize "$win" "$start_w" "$start_h"
wait_for 10 size_is "$win" Width == "$start_w" ||
  fail "the board did not grow back"

# 6. Saved with always on top true (the switch in the settings): on top, and
# it stays on top through hide and show.
# The page draws for a while after each click (a new layout, the dialog's
# opening); a click lands where it was meant once two pictures of the window
# a moment apart are the same.
still() {
  import -window "$win" -depth 8 "rgb:$WORK/a.rgb" && sleep 0.3 &&
    import -window "$win" -depth 8 "rgb:$WORK/b.rgb" && cmp -s "$WORK/a.rgb" "$WORK/b.rgb"
}
settle() { wait_for 90 still || fail "the page did not settle after $1"; }
settle "growing back"
press $((start_w - 29)) 28
wait_for 30 size_is "$win" Width == 910 ||
  fail "edit mode did not open at the size the clicks are laid out for ($(geometry))"
# The window grows before the page follows: wait for the edit-mode layout.
wait_for 90 edit_layout_drawn "$win" || fail "the page was not laid out at the edit-mode size"
settle "opening edit mode"
# A picture still from before the click would pass too: wait for the switch.
part_of "$win" 60x30+637+327 "$WORK/before" || fail "cannot take a picture of the window"
press $((910 - 102)) 28
wait_for 90 changed_and_still "$win" 60x30+637+327 "$WORK/before" || fail "the settings did not open"
press 667 342
wait_for 30 grep -q '"alwaysOnTop": *true' "$CONFIG_DIR/config.json" ||
  { cat "$CONFIG_DIR/config.json" >&2; fail "the settings did not save always on top"; }
wait_for 10 above || fail "always on top is not on after a save with true"
hide_and_show_by_key
wait_for 10 above || fail "always on top was lost through hide and show"
pass "saved with true: on top, also after hide and show by the key"

kill -0 "$QUORREL_PID" || fail "the program ended"
echo "window state: all checks passed"
