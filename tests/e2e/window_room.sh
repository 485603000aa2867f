#!/usr/bin/env bash
# The window's own buttons take only their own room in the page's header, and
# never lie over the page's dialogs. At each size, in use and while editing:
# the page tabs start right after the buttons, the header beside the buttons
# drags and maximises the window as the rest of it does, and the settings
# dialog takes every click of its own, also where the buttons were. Positions
# come from what a screen reader sees (the accessibility tree).
source "$(dirname "$0")/lib.sh"

[[ -z $SHOTS ]] || mkdir -p "$SHOTS"
mkdir -p "$CONFIG_DIR"
pages=
for i in 1 2 3 4 5 6; do
  pages+="${pages:+,}{\"id\":\"p$i\",\"name\":\"ページ$i\",\"buttons\":[]}"
done
cat >"$CONFIG_DIR/config.json" <<JSON
{"version":1,"grid":{"rows":2,"cols":3},"pages":[$pages],
 "settings":{"toggleHotkey":"","alwaysOnTop":true,"theme":"light",
  "remote":{"enabled":false,"code":"123456"}}}
JSON

open_board_a11y

# The window buttons' rectangle, "left top right bottom"; fails when none shows.
buttons_box() {
  a11y_tree | awk -F'\t' '$1 == "push button" && ($2 == "Close" || $2 == "Maximize" || $2 == "Minimize") {
      if (!n++ || $3 < l) l = $3; if (n == 1 || $4 < t) t = $4
      if ($3 + $5 > r) r = $3 + $5; if ($4 + $6 > b) b = $4 + $6
    } END { if (!n) exit 1; print l, t, r, b }'
}
click_at() { xdotool mousemove "$1" "$2" mousedown 1 sleep 0.08 mouseup 1; }
dialog_gone() { a11y_tree >/dev/null && ! has_a11y dialog "設定"; }

# The tabs start right after the buttons: the page leaves them their own
# width and its gap, no more. The header's blank part just past the buttons
# maximises the window on a double click, and again restores it.
check_header() {  # WHERE
  local l t r b tabs_x gap
  read -r l t r b < <(buttons_box) || fail "$1: no window buttons"
  read -r tabs_x _ < <(a11y_rect "page tab list" "ページ") || fail "$1: no tab list"
  gap=$((tabs_x - r))
  ((gap >= 0)) || fail "$1: the tabs start under the window buttons (${gap}px)"
  ((gap <= 16)) || fail "$1: ${gap}px of header between the window buttons and the tabs"
  maximised && fail "$1: the window is maximised before the double click"
  xdotool mousemove $((r + 4)) $(((t + b) / 2)) click --repeat 2 --delay 80 1
  wait_for 10 maximised || fail "$1: a double click on the header beside the buttons (x $((r + 4))) did not maximise"
  wmctrl -i -r "$win" -b remove,maximized_vert,maximized_horz
  wait_for 10 not_maximised || fail "$1: the window stayed maximised"
  pass "$1: the tabs start ${gap}px after the window buttons; the header beside them maximises"
}

# While the settings dialog is open, no window button lies over it, and a
# click where the close button was belongs to the dialog.
check_dialog() {  # WHERE
  local l t r b dx dy dw dh cx cy cw ch
  read -r cx cy cw ch < <(a11y_rect "push button" Close) || fail "$1: no close button"
  click_a11y "push button" "設定"
  wait_for 20 has_a11y dialog "設定" || fail "$1: the settings dialog did not open"
  wait_for 20 window_still "$win" || fail "$1: the dialog did not settle"
  shot "room-${1//, /-}-dialog"
  read -r dx dy dw dh < <(a11y_rect dialog "設定") || fail "$1: the settings dialog has no place"
  if read -r l t r b < <(buttons_box); then
    ((r <= dx || l >= dx + dw || b <= dy || t >= dy + dh)) ||
      fail "$1: the window buttons ($l,$t)-($r,$b) lie over the settings dialog ($dx,$dy ${dw}x$dh)"
  fi
  # The middle of what the dialog and the close button's old place share, if
  # they share anything: there a click quit the program.
  local left=$((cx > dx ? cx : dx)) right=$((cx + cw < dx + dw ? cx + cw : dx + dw))
  local top=$((cy > dy ? cy : dy)) bottom=$((cy + ch < dy + dh ? cy + ch : dy + dh))
  local clicked="the close button's place ($cx,$cy ${cw}x$ch) lies outside it, no click there"
  if ((left < right && top < bottom)); then
    click_at $(((left + right) / 2)) $(((top + bottom) / 2))
    sleep 1
    kill -0 "$QUORREL_PID" 2>/dev/null || fail "$1: a click on the dialog where the close button was ended the program"
    has_a11y dialog "設定" || fail "$1: a click inside the dialog closed it"
    clicked="a click on it where the close button was stays in it"
    clicked_where+=("$1")
  fi
  click_a11y "push button" "閉じる"
  wait_for 20 dialog_gone || fail "$1: the settings dialog did not close"
  wait_for 10 buttons_box || fail "$1: the window buttons did not come back after the dialog"
  pass "$1: no window button over the settings dialog; $clicked; the window buttons come back after it"
}
clicked_where=()

for size in 360x260 560x380 900x620; do
  w=${size%x*} h=${size#*x}
  resize_page "$w" "$h"
  wait_for 20 window_still "$win" || fail "the window did not settle at $size"
  shot "room-$size"
  check_header "$size"

  click_a11y "push button" "編集"
  wait_for 20 has_a11y "push button" "完了" || fail "$size: edit mode did not start"
  wait_for 20 window_still "$win" || fail "$size: the window did not settle in edit mode"
  # The person makes the editing window small again.
  resize_page "$w" "$h"
  wait_for 20 window_still "$win" || fail "the window did not settle at $size in edit mode"
  shot "room-$size-editing"
  check_header "$size, editing"
  check_dialog "$size, editing"
  click_a11y "push button" "完了"
  wait_for 20 has_a11y "push button" "編集" || fail "$size: edit mode did not end"
done
# At the small sizes the dialog covers the close button's place: the click
# there must have been made somewhere.
((${#clicked_where[@]})) || fail "the dialog lay over the close button's place at no size: the click there was never made"
pass "a click where the close button was stayed in the dialog at: ${clicked_where[*]}"
echo "window room: all checks passed"
