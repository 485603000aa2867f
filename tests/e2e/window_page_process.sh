#!/usr/bin/env bash
# The board comes back when its page's process dies (an out-of-memory kill, a
# crash): the window buttons show at once, also when a dialog of the page had
# hidden them, and the page is loaded again with the board from config.json,
# which nobody writes meanwhile. A page that keeps dying is not loaded without
# end: the window says so in one line, and its buttons still work.
source "$(dirname "$0")/lib.sh"

[[ -z $SHOTS ]] || mkdir -p "$SHOTS"
mkdir -p "$CONFIG_DIR"
cat >"$CONFIG_DIR/config.json" <<'JSON'
{"version":1,"grid":{"rows":2,"cols":3},"pages":[{"id":"p1","name":"ページ","buttons":[
 {"id":"h1","row":0,"col":0,"label":"コピー","icon":"copy","color":"solid",
  "action":{"type":"hotkey","keys":["ctrl","c"]}}]}],
 "settings":{"toggleHotkey":"","alwaysOnTop":true,"theme":"light",
  "remote":{"enabled":false,"code":"123456"}}}
JSON
cp "$CONFIG_DIR/config.json" "$WORK/config.before"

# The program's page process, found among its children.
page_process() { pgrep -P "$QUORREL_PID" -f WebKitWebProcess | head -n1; }
has_page_process() { [[ -n $(page_process) ]]; }
# kill_page: kills the page's process as the kernel's out-of-memory killer
# does, and waits until a new one runs in its place (when one comes); leaves
# the old one's pid in $dead.
new_page_process() { local now; now=$(page_process) && [[ -n $now && $now != "$dead" ]]; }
kill_page() {
  dead=$(page_process)
  [[ -n $dead ]] || fail "$1: the program has no page process"
  kill -KILL "$dead"
  wait_for 10 bash -c "! kill -0 $dead" || fail "$1: the page process $dead did not end"
}
window_buttons_shown() { has_a11y "push button" Close && has_a11y "push button" Maximize; }
window_buttons_hidden() { a11y_tree >/dev/null && ! has_a11y "push button" Close; }
config_untouched() {
  cmp "$WORK/config.before" "$CONFIG_DIR/config.json" || fail "$1: config.json changed"
}

open_board_a11y
wait_for 20 has_page_process || fail "the program has no page process"

# 1. The page dies while the board is in use.
kill_page "in use"
wait_for 40 new_page_process || fail "in use: no page process was started again"
wait_for 40 has_a11y "push button" "編集" || fail "in use: the board did not come back after its page died"
has_a11y "push button" "コピー" || fail "in use: the board came back without its button"
window_buttons_shown || fail "in use: the window buttons are missing after the page came back"
config_untouched "in use"
pass "in use: the page's process died and the board came back; config.json is untouched"

# 2. The page dies while its settings dialog hides the window buttons, in
# edit mode: the new page starts outside it, and so does the window.
size_before=$(xwininfo -id "$win" | awk '/Width:/ {w = $2} /Height:/ {h = $2} END {print w "x" h}')
[[ $size_before =~ ^[0-9]+x[0-9]+$ ]] || fail "the window's size cannot be read"
window_size_is() {
  [[ $(xwininfo -id "$win" | awk '/Width:/ {w = $2} /Height:/ {h = $2} END {print w "x" h}') == "$1" ]]
}
# The window takes the keyboard only in edit mode (xprop prints the hint only
# where the window has it).
takes_keyboard() { xprop -id "$win" WM_HINTS | grep -q 'accepts input or input focus: True'; }
refuses_keyboard() { xprop -id "$win" WM_HINTS | grep -q 'accepts input or input focus: False'; }
click_a11y "push button" "編集"
wait_for 20 has_a11y "push button" "完了" || fail "edit mode did not start"
click_a11y "push button" "設定"
wait_for 20 has_a11y dialog "設定" || fail "the settings dialog did not open"
wait_for 10 window_buttons_hidden ||
  fail "the settings dialog did not hide the window buttons"
window_size_is "$size_before" && fail "edit mode did not grow the window from $size_before"
takes_keyboard || fail "the window does not take the keyboard in edit mode"
kill_page "dialog open"
wait_for 20 window_buttons_shown || fail "dialog open: the window buttons did not come back when the page died"
wait_for 40 has_a11y "push button" "編集" || fail "dialog open: the board did not come back after its page died"
has_a11y dialog "設定" && fail "dialog open: the new page shows the settings dialog"
window_buttons_shown || fail "dialog open: the window buttons went again"
wait_for 10 window_size_is "$size_before" ||
  fail "dialog open: the window kept its edit-mode size, not $size_before, outside edit mode"
refuses_keyboard || fail "dialog open: the window still takes the keyboard outside edit mode"
config_untouched "dialog open"
shot "page-process-back"
pass "dialog open: the window buttons came back at once and the board after them, at the size before editing; config.json is untouched"
stop_all

# 3. A page that dies again and again, each time soon after it has shown the
# board. (Not sooner: the web engine ends the whole program when its page
# process dies before it has told its pid.)
open_board_a11y
deaths=0
while ((deaths < 6)); do
  kill_page "again and again"
  deaths=$((deaths + 1))
  wait_for 15 new_page_process || break
  wait_for 40 has_a11y "push button" "編集" || fail "again and again: the board did not come back after death $deaths"
done
((deaths >= 2)) || fail "again and again: the page was not loaded again after its first death"
((deaths < 6)) || fail "again and again: the page was loaded again after each of $deaths deaths"
wait_for 20 has_a11y label "ボードを表示できませんでした" || fail "again and again: the window does not say that the board could not be shown"
has_page_process && fail "again and again: a page process runs after the window gave up"
has_a11y "push button" "編集" && fail "again and again: the board shows after the window gave up"
shot "page-process-gave-up"
click_a11y "push button" Maximize
wait_for 10 maximised || fail "again and again: the maximise button did nothing"
click_a11y "push button" Close
wait_for 20 bash -c "! kill -0 $QUORREL_PID" || fail "again and again: the close button did not end the program"
config_untouched "again and again"
pass "again and again: after $deaths deaths the window says the board could not be shown; its buttons work"
echo "window page process: all checks passed"
