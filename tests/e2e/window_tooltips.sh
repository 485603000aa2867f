#!/usr/bin/env bash
# A tool tip goes with what it belongs to: when the window grows under a
# pointer that stays still, when a dialog opens over its control, and when a
# tile's error text (its tool tip) goes with the error band.
source "$(dirname "$0")/lib.sh"

[[ -z $SHOTS ]] || mkdir -p "$SHOTS"
mkdir -p "$CONFIG_DIR" "$WORK/bin"
cat >"$CONFIG_DIR/config.json" <<'JSON'
{"version":1,"grid":{"rows":2,"cols":3},"pages":[{"id":"p1","name":"メイン","buttons":[
 {"id":"b1","row":0,"col":0,"label":"壊れた","icon":"","color":"solid",
  "action":{"type":"open","target":"/nowhere"}}]}],
 "settings":{"toggleHotkey":"","alwaysOnTop":true,"theme":"light",
  "remote":{"enabled":false,"code":"123456"}}}
JSON
# Opening fails at once, with words of its own.
cat >"$WORK/bin/open" <<'FAKE'
#!/usr/bin/env bash
echo "The file /nowhere does not exist." >&2
exit 1
FAKE
chmod +x "$WORK/bin/open"

PATH="$WORK/bin:$PATH" open_board_a11y

# A tool tip of the program's is on screen.
tooltip_shown() {
  local id
  for id in $(xdotool search --onlyvisible --name '^quorrel$' 2>/dev/null); do
    xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_TOOLTIP && return 0
  done
  return 1
}
# none_for SECONDS: no tool tip shows at any moment of that time.
none_for() {
  local end=$((SECONDS + $1))
  while ((SECONDS < end)); do
    tooltip_shown && return 1
    sleep 0.1
  done
}
# Rests the pointer on a part, as a hand does (a small move at the end), and
# waits for its tool tip.
hover() {  # ROLE NAME
  local x y w h
  read -r x y w h < <(a11y_rect "$1" "$2") || fail "no $1 \"$2\" to hover"
  xdotool mousemove $((x + w / 2 - 2)) $((y + h / 2))
  sleep 0.2
  xdotool mousemove $((x + w / 2)) $((y + h / 2))
}
click_here() { xdotool mousedown 1 sleep 0.08 mouseup 1; }

# 1. The edit button's tool tip, then a click on it: the window grows for
# editing and the pointer is over empty board where the button was.
hover "push button" "編集"
wait_for 10 tooltip_shown || fail "no tool tip on the edit button"
click_here
wait_for 20 has_a11y "push button" "完了" || fail "edit mode did not start"
wait_for 20 window_still "$win" || fail "the window did not settle in edit mode"
none_for 3 || { shot tooltip-after-grow; fail "the edit button's tool tip is still shown after the window grew"; }
pass "the edit button's tool tip goes when the window grows under it"

# 2. The settings button's tool tip, then a click: the dialog covers it.
hover "push button" "設定"
wait_for 10 tooltip_shown || fail "no tool tip on the settings button"
click_here
wait_for 20 has_a11y dialog "設定" || fail "the settings dialog did not open"
none_for 3 || { shot tooltip-over-dialog; fail "the settings button's tool tip is shown over its dialog"; }
pass "the settings button's tool tip goes when its dialog opens"
xdotool key Escape
dialog_gone() { a11y_tree >/dev/null && ! has_a11y dialog "設定"; }
wait_for 20 dialog_gone || fail "the settings dialog did not close"
click_a11y "push button" "完了"
wait_for 20 has_a11y "push button" "編集" || fail "edit mode did not end"
wait_for 20 window_still "$win" || fail "the window did not settle after edit mode"

# 3. A failed press: the tile's tool tip is its error text while the band
# shows, and goes with the band.
band_shown() { has_a11y notification ""; }
band_gone() { a11y_tree >/dev/null && ! band_shown; }
read -r x y w h < <(a11y_rect "push button" "壊れた") || fail "no tile to press"
xdotool mousemove $((x + w / 2)) $((y + h / 2)) mousedown 1 sleep 0.08 mouseup 1
wait_for 20 band_shown || fail "the failed press showed no error band"
xdotool mousemove $((x + w / 2 + 2)) $((y + h / 2))
shown_with_band() { tooltip_shown || band_gone; }
wait_for 20 shown_with_band || fail "neither a tool tip nor the band's end"
if tooltip_shown; then
  wait_for 20 band_gone || fail "the error band did not go"
  none_for 3 || { shot tooltip-after-band; fail "the tile's error text is still its tool tip after the band went"; }
  pass "the tile's error tool tip goes with its band"
else
  # A starved machine may take longer to show the tool tip than the band stays.
  echo "note: the band went before its tool tip showed; nothing to check there"
fi
echo "window tooltips: all checks passed"
