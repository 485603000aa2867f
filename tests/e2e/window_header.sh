#!/usr/bin/env bash
# The page's header drags and maximises the window as a title bar does, and
# only there: the strip that holds the window buttons takes presses only on
# the buttons themselves, its gaps drag and maximise like the rest of the
# header; and a double click that begins on a control of the header (編集,
# which grows the window under the pointer) never maximises. Positions come
# from what a screen reader sees (the accessibility tree).
source "$(dirname "$0")/lib.sh"

[[ -z $SHOTS ]] || mkdir -p "$SHOTS"
open_board_a11y

origin() { xwininfo -id "$win" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} END {print x, y}'; }
# moved_by DX DY: the window stands DX, DY (give or take 2 px) from $x0, $y0.
moved_by() {
  local x y
  read -r x y < <(origin)
  ((x - x0 - $1 <= 2 && x0 + $1 - x <= 2 && y - y0 - $2 <= 2 && y0 + $2 - y <= 2))
}
restore() {
  wmctrl -i -r "$win" -b remove,maximized_vert,maximized_horz
  wait_for 10 not_maximised || fail "openbox did not restore the window"
  wait_for 20 window_still "$win" || fail "the restored window did not settle"
}

# 1. Between the two leftmost window buttons: "x y", the middle of the gap.
gap_between_buttons() {
  a11y_tree | awk -F'\t' '$1 == "push button" && ($2 == "Close" || $2 == "Maximize" || $2 == "Minimize") {print $3, $4, $5, $6}' |
    sort -n | awk 'NR == 1 {r = $1 + $3; y = $2 + int($4 / 2)} NR == 2 {l = $1} END {if (NR < 2 || l <= r) exit 1; print int((r + l) / 2), y, l - r}'
}
read -r gx gy gap < <(gap_between_buttons) || fail "no gap between two window buttons"
read -r x0 y0 < <(origin)
xdotool mousemove "$gx" "$gy" mousedown 1 sleep 0.1 mousemove $((gx + 10)) $((gy + 5)) sleep 0.1 \
  mousemove $((gx + 60)) $((gy + 30)) sleep 0.1 mousemove $((gx + 120)) $((gy + 60)) sleep 0.2 mouseup 1
wait_for 10 moved_by 120 60 || fail "a drag from the ${gap}px gap between two window buttons ($gx,$gy) did not move the window ($(origin) from $x0 $y0)"
pass "a drag from the ${gap}px gap between two window buttons moves the window"

wait_for 20 window_still "$win" || fail "the window did not settle after the drag"
read -r gx gy gap < <(gap_between_buttons) || fail "no gap between two window buttons after the drag"
xdotool mousemove "$gx" "$gy" click --repeat 2 --delay 80 1
wait_for 10 maximised || fail "a double click on the gap between two window buttons ($gx,$gy) did not maximise"
pass "a double click on the gap between two window buttons maximises"
restore

# 2. A double click on 編集, by a person who has edited before (the window
# then has the keyboard): the first click starts edit mode and the window
# grows under the pointer; the second lands on the header's empty part.
click_a11y "push button" "編集"
wait_for 20 has_a11y "push button" "完了" || fail "edit mode did not start"
wait_for 20 window_still "$win" || fail "the window did not settle in edit mode"
click_a11y "push button" "完了"
wait_for 20 has_a11y "push button" "編集" || fail "edit mode did not end"
wait_for 20 page_is 560 380 || fail "after editing the page is $(shown_page_size), not 560x380"
wait_for 20 window_still "$win" || fail "the window did not settle after editing"
# When the second click comes before the window has grown, it presses 完了
# instead, and edit mode ends again: then the pair is tried anew.
editing_or_maximised() { maximised || has_a11y "push button" "完了"; }
landed=
for try in 1 2 3 4; do
  read -r x y w h < <(a11y_rect "push button" "編集") || fail "no 編集 button"
  xdotool mousemove $((x + w / 2)) $((y + h / 2)) click --repeat 2 --delay 150 1
  wait_for 10 editing_or_maximised || true
  wait_for 20 window_still "$win" || fail "the window did not settle after the double click"
  maximised && fail "a double click on 編集 maximised the window"
  if has_a11y "push button" "完了"; then
    landed=$try
    break
  fi
  wait_for 20 page_is 560 380 || fail "after the double click on 編集 the page is $(shown_page_size)"
done
[[ -n $landed ]] || fail "four double clicks on 編集 each pressed 完了 before the window grew"
shot "header-double-click-edit"
pass "a double click on 編集 starts edit mode and leaves the window unmaximised ($(shown_page_size), try $landed)"
echo "window header: all checks passed"
