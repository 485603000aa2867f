#!/usr/bin/env bash
# Edit mode grows the window only as far as the screen's work area allows,
# frame included, and afterwards gives the person's size back, also when the
# window was maximised in between. Positions come from the accessibility tree,
# xwininfo and the window manager's _NET_FRAME_EXTENTS.
source "$(dirname "$0")/lib.sh"

[[ -z $SHOTS ]] || mkdir -p "$SHOTS"
mkdir -p "$CONFIG_DIR"
cat >"$CONFIG_DIR/config.json" <<'JSON'
{"version":1,"grid":{"rows":3,"cols":5},"pages":[{"id":"p1","name":"メイン","buttons":[
 {"id":"a1","row":2,"col":4,"label":"右下","icon":"","color":"solid",
  "action":{"type":"open","target":"https://example.com"}}]}],
 "settings":{"toggleHotkey":"","alwaysOnTop":true,"theme":"light",
  "remote":{"enabled":false,"code":"123456"}}}
JSON


maximise() {
  wmctrl -i -r "$win" -b add,maximized_vert,maximized_horz
  wait_for 10 maximised || fail "openbox did not maximise the window"
  wait_for 20 window_still "$win" || fail "the maximised window did not settle"
}
restore() {
  wmctrl -i -r "$win" -b remove,maximized_vert,maximized_horz
  wait_for 10 not_maximised || fail "openbox did not restore the window"
}
edit_on() {
  click_a11y "push button" "編集"
  wait_for 20 has_a11y "push button" "完了" || fail "edit mode did not start"
  wait_for 20 window_still "$win" || fail "the window did not settle in edit mode"
}
edit_off() {
  click_a11y "push button" "完了"
  wait_for 20 has_a11y "push button" "編集" || fail "edit mode did not end"
}

# The work area, "left top right bottom", from the root window.
work_area() {
  xprop -root _NET_WORKAREA | sed -n 's/.*= *//p' | awk -F', *' 'NF >= 4 {print $1, $2, $1 + $3, $2 + $4}'
}
# The window with the window manager's frame, "left top right bottom".
outer_box() {
  local x y w h l r t b
  read -r x y w h < <(xwininfo -id "$win" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
    /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}')
  read -r l r t b < <(xprop -id "$win" _NET_FRAME_EXTENTS | sed -n 's/.*= *//p' | tr -d ',')
  [[ $x =~ ^-?[0-9]+$ && $w =~ ^[0-9]+$ && $l =~ ^[0-9]+$ && $b =~ ^[0-9]+$ ]] || return 1
  echo $((x - l)) $((y - t)) $((x + w + r)) $((y + h + b))
}
# inside WHAT "l t r b" "L T R B": the first box lies within the second.
inside() {
  local l t r b L T R B number='-?[0-9]+'
  [[ $2 =~ ^$number\ $number\ $number\ $number$ ]] || fail "$1: no place to check (\"$2\")"
  read -r l t r b <<<"$2"
  read -r L T R B <<<"$3"
  ((l >= L && t >= T && r <= R && b <= B)) || fail "$1 ($2) is not inside the work area ($3)"
}
a11y_box() {
  local x y w h
  read -r x y w h < <(a11y_rect "$1" "$2") || fail "no $1 \"$2\""
  echo "$x $y $((x + w)) $((y + h))"
}

# 1. Screens too small for the editing size: the window takes what fits, and
# everything edit mode offers is on the screen.
for screen in 800x600 1024x600; do
  for size in 360x260 560x380; do
    SCREEN=$screen open_board_a11y
    resize_page "${size%x*}" "${size#*x}"
    edit_on
    shot "edit-size-$screen-from-$size"
    area=$(work_area)
    [[ -n $area ]] || fail "$screen: the root has no work area"
    box=$(outer_box) || fail "$screen: cannot read the window's place"
    inside "$screen, from $size: the editing window with its frame" "$box" "$area"
    for part in "push button:完了" "push button:設定" "push button:右下"; do
      inside "$screen, from $size: ${part#*:}" "$(a11y_box "${part%%:*}" "${part#*:}")" "$area"
    done
    edit_off
    wait_for 20 page_is "${size%x*}" "${size#*x}" || fail "$screen: after editing the page is $(shown_page_size), not $size"
    pass "$screen, from $size: the editing window ($box) fits the work area ($area); $size again after"
    stop_all
  done
done

# 2. Maximised while editing, or before: restored, the window has the size it
# had before edit mode.
SCREEN=1280x800 open_board_a11y
resize_page 600 400
edit_on
page_is 600 400 && fail "edit mode did not grow a 600 x 400 window"
maximise
edit_off
wait_for 20 window_still "$win" || fail "the window did not settle after edit mode"
restore
wait_for 20 page_is 600 400 || fail "edit mode, maximise, done, restore: the page is $(shown_page_size), not 600x400"
pass "edit mode, maximise, done, restore: 600 x 400 again"

maximise
edit_on
edit_off
wait_for 20 window_still "$win" || fail "the window did not settle after edit mode"
restore
wait_for 20 page_is 600 400 || fail "maximise, edit mode, done, restore: the page is $(shown_page_size), not 600x400"
pass "maximise, edit mode, done, restore: 600 x 400 again"
stop_all

# 3. On an 800 x 600 screen, a window standing at 220,205 is moved to fit edit
# mode; afterwards it stands where it stood, at the size it had. A window the
# person moves while editing stays where the person put it.
SCREEN=800x600 open_board_a11y
place() { xwininfo -id "$win" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} END {print x, y}'; }
stands_at() { [[ $(place) == "$1 $2" ]]; }
settled_at() {  # X Y: the window has stopped moving; its place in $x, $y
  local before
  before=$(place) && sleep 0.3 && [[ $(place) == "$before" ]] && read -r x y <<<"$before"
}
xdotool windowmove "$win" 220 205
wait_for 10 stands_at 220 205 || fail "800x600: the window did not move to 220,205 ($(place))"
edit_on
stands_at 220 205 && fail "800x600: edit mode did not move the window at 220,205"
edit_off
wait_for 20 page_is 560 380 || fail "800x600: after editing the page is $(shown_page_size), not 560x380"
wait_for 10 stands_at 220 205 || fail "800x600: after editing the window stands at $(place), not 220,205"
pass "800x600: edit mode moved the window from 220,205 and put it back there at 560 x 380"

edit_on
xdotool windowmove "$win" 40 30
wait_for 10 settled_at || fail "800x600: the window did not settle after the person moved it"
moved="$x $y"
edit_off
wait_for 20 page_is 560 380 || fail "800x600: after editing the page is $(shown_page_size), not 560x380"
wait_for 20 window_still "$win" || fail "800x600: the window did not settle after editing"
[[ $(place) == "$moved" ]] || fail "800x600: moved by the person to $moved while editing, the window went to $(place)"
pass "800x600: moved by the person while editing, the window stays at $moved"
echo "window edit size: all checks passed"
