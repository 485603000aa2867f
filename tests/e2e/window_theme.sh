#!/usr/bin/env bash
# The window's own parts look as the desktop's theme draws them and follow the
# board's theme: the close, minimise and maximise buttons are the theme's
# title-bar buttons (grey symbolic icons, not coloured circles), and the frame
# around the page is
# light around a light board and dark around a dark one, also when the board
# follows a desktop that prefers dark.
source "$(dirname "$0")/lib.sh"

[[ -z $SHOTS ]] || mkdir -p "$SHOTS"
mkdir -p "$CONFIG_DIR"
board() {
  cat >"$CONFIG_DIR/config.json" <<JSON
{"version":1,"grid":{"rows":3,"cols":5},"pages":[{"id":"p1","name":"メイン","buttons":[
 {"id":"a1","row":0,"col":0,"label":"あいさつ","icon":"type","color":"solid",
  "action":{"type":"typeText","text":"こんにちは"}}]}],
 "settings":{"toggleHotkey":"","alwaysOnTop":true,"theme":"$1",
  "remote":{"enabled":false,"code":"123456"}}}
JSON
}

# The window's picture; the frame is the band between its edge and the page.
shoot() { import -window "$win" "$WORK/shot.png" 2>/dev/null; }
frame() { echo $((($(width) - 560) / 2)); }
# Mean brightness (0-100) of the frame's left side, below the corner.
frame_brightness() {
  local f=$1
  convert "$WORK/shot.png" -crop "${f}x200+0+60" +repage -colorspace Gray -format '%[fx:round(100*mean)]' info:
}
# The title-button area over the page's header's left end.
buttons_part() { convert "$WORK/shot.png" -crop "100x40+$(($1 + 2))+$(($1 + 4))" +repage "$WORK/buttons.png"; }
# Most colourful pixel there (0-100): coloured circles are far from grey.
buttons_colour() { convert "$WORK/buttons.png" -colorspace HSL -channel G -separate -format '%[fx:round(100*maxima)]' info:; }
# Darkest and brightest pixel there (0-100): the icons against the header.
buttons_min() { convert "$WORK/buttons.png" -colorspace Gray -format '%[fx:round(100*minima)]' info:; }
buttons_max() { convert "$WORK/buttons.png" -colorspace Gray -format '%[fx:round(100*maxima)]' info:; }
keep() { [[ -z $SHOTS ]] || cp "$WORK/shot.png" "$SHOTS/$1.png"; }
restart() {
  kill "$QUORREL_PID"
  wait "$QUORREL_PID" 2>/dev/null || true
  start_quorrel
  wait_for 30 has_visible_window || fail "no window after the restart"
  win=$(visible_window)
  wait_for 40 board_drawn "$win" ||
    fail "the page did not draw the board after the restart"
}
# The picture once the page has stopped changing.
settled_shot() {
  wait_for 60 window_still "$win" || fail "the window did not settle"
  shoot || fail "cannot take a picture of the window"
}

# 1. A light board: the theme's buttons, not
# coloured circles, and a light frame.
board light
open_board
settled_shot
keep theme-light
f=$(frame)
((f >= 1)) || fail "the window has no frame to check (${f}px)"
buttons_part "$f"
(($(buttons_colour) < 25)) || fail "the window buttons are coloured (saturation $(buttons_colour)), not the theme's grey"
focused_min=$(buttons_min)
((focused_min < 50)) || fail "no dark icons drawn in the title-button area (darkest $focused_min)"
(($(frame_brightness "$f") > 70)) || fail "the frame around a light board is dark ($(frame_brightness "$f"))"
pass "light board: grey theme buttons (darkest $focused_min), light frame ($(frame_brightness "$f"))"

# 2. A dark board: the frame and the buttons are dark too.
board dark
restart
settled_shot
keep theme-dark
buttons_part "$f"
(($(buttons_colour) < 25)) || fail "the window buttons are coloured on a dark board (saturation $(buttons_colour))"
(($(buttons_max) > 45)) || fail "no light icons on the dark header (brightest $(buttons_max))"
(($(frame_brightness "$f") < 25)) || fail "the frame around a dark board is light ($(frame_brightness "$f"))"
pass "dark board: light icons (brightest $(buttons_max)) in a dark frame ($(frame_brightness "$f"))"

# 3. A board that follows the system, on a desktop that prefers dark.
mkdir -p "$XDG_CONFIG_HOME/gtk-3.0"
printf '[Settings]\ngtk-application-prefer-dark-theme=1\n' >"$XDG_CONFIG_HOME/gtk-3.0/settings.ini"
board system
restart
settled_shot
keep theme-system-dark
(($(frame_brightness "$f") < 25)) || fail "the frame around a board following a dark desktop is light ($(frame_brightness "$f"))"
page=$(convert "$WORK/shot.png" -crop 200x100+300+250 +repage -colorspace Gray -format '%[fx:round(100*mean)]' info:)
((page < 25)) || fail "the board following a dark desktop is light ($page)"
pass "system theme on a dark desktop: dark frame and dark board"

# 4. The same desktop, a light board: light again.
board light
restart
settled_shot
keep theme-light-on-dark-desktop
(($(frame_brightness "$f") > 70)) || fail "the frame around a light board on a dark desktop is dark ($(frame_brightness "$f"))"
pass "light board on a dark desktop: light frame"

# 5. The theme chosen in the settings: the frame turns with the page, not
# when the board is saved. Saving fails here (a folder stands where the save
# writes first), so only the page can turn the frame.
rm -f "$XDG_CONFIG_HOME/gtk-3.0/settings.ini"
board light
mkdir "$CONFIG_DIR/config.json.tmp"
start_session_bus
restart
frame_is() {  # dark|light
  shoot || return 1
  local b
  b=$(frame_brightness "$f")
  if [[ $1 == dark ]]; then ((b < 25)); else ((b > 70)); fi
}
wait_for 20 has_a11y "push button" "編集" || fail "no edit button"
click_a11y "push button" "編集"
wait_for 20 has_a11y "push button" "設定" || fail "edit mode did not start"
click_a11y "push button" "設定"
wait_for 20 has_a11y "radio button" "ダーク" || fail "the settings dialog did not open"
click_a11y "radio button" "ダーク"
wait_for 20 frame_is dark || { keep theme-chosen-dark; fail "the frame stayed light after choosing the dark theme"; }
keep theme-chosen-dark
click_a11y "radio button" "ライト"
wait_for 20 frame_is light || { keep theme-chosen-light; fail "the frame stayed dark after choosing the light theme"; }
pass "the frame follows the theme chosen in the settings, before any save"
echo "window theme: all checks passed"
