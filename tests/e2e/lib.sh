# Shared by the end-to-end tests: a private X server with a window manager,
# a fresh home folder, the program under test, and cleanup on every exit.
set -euo pipefail

QUORREL=${1:?usage: $0 path/to/quorrel screenshot-dir}
SHOTS=${2:-}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/quorrel-e2e.XXXXXX")
PIDS=()

# Ends every process the test has started: the program, the window manager,
# X and the session bus.
stop_all() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  PIDS=()
}

cleanup() {
  stop_all
  # The web engine's helper processes may still be closing their files.
  local try
  for try in 1 2 3 4 5 6 7 8 9 10; do
    rm -rf "$WORK" 2>/dev/null && return 0
    sleep 0.3
  done
  echo "warning: could not remove $WORK" >&2
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  if [[ -f $WORK/quorrel.err ]]; then
    echo "--- the program's standard error:" >&2
    cat "$WORK/quorrel.err" >&2
  fi
  exit 1
}

pass() { echo "ok: $*"; }

# wait_for SECONDS COMMAND...: polls until COMMAND succeeds.
wait_for() {
  local limit=$1
  shift
  local deadline=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

export HOME=$WORK/home
export XDG_CONFIG_HOME=$HOME/.config
export XDG_DATA_HOME=$HOME/.local/share
export XDG_CACHE_HOME=$HOME/.cache
unset XDG_RUNTIME_DIR WAYLAND_DISPLAY GDK_BACKEND
mkdir -p "$HOME"
CONFIG_DIR=$XDG_CONFIG_HOME/app.quorrel.desktop

# Starts Xvfb on a display number it picks itself, then openbox. The screen
# is 1280 x 800 unless SCREEN says otherwise (WIDTHxHEIGHT).
start_x() {
  : >"$WORK/display"
  Xvfb -displayfd 3 -screen 0 "${SCREEN:-1280x800}x24" -nolisten tcp 3>"$WORK/display" >/dev/null 2>&1 &
  PIDS+=($!)
  wait_for 20 grep -q . "$WORK/display" || fail "Xvfb did not start"
  export DISPLAY=":$(head -n1 "$WORK/display")"
  start_openbox
  wait_for 60 wm_ready_or_gone || true
  if ! wm_ready && ! kill -0 "$OPENBOX_PID" 2>/dev/null; then
    # The window manager is not what is under test: one that died while
    # starting gets a second chance, and its words are kept.
    echo "openbox ended while starting; starting it again: $(tr '\n' ' ' <"$WORK/openbox.err")" >&2
    start_openbox
    wait_for 60 wm_ready_or_gone || true
  fi
  wm_ready || fail "openbox did not start: $(wm_state)"
}
wm_ready_or_gone() { wm_ready || ! kill -0 "$OPENBOX_PID" 2>/dev/null; }
start_openbox() {
  openbox --sm-disable >/dev/null 2>"$WORK/openbox.err" &
  OPENBOX_PID=$!
  PIDS+=("$OPENBOX_PID")
}
# What the window manager has shown of itself so far, for a failure message.
wm_state() {
  kill -0 "$OPENBOX_PID" 2>/dev/null && echo -n "openbox is running; " || echo -n "openbox has ended; "
  echo -n "root: $(xprop -root _NET_SUPPORTING_WM_CHECK 2>&1 | head -n1); "
  xprop -root _NET_SUPPORTED 2>/dev/null | grep -qw _NET_ACTIVE_WINDOW && echo -n "_NET_ACTIVE_WINDOW supported; " ||
    echo -n "_NET_ACTIVE_WINDOW not listed; "
  echo "its words: $(tr '\n' ' ' <"$WORK/openbox.err" 2>/dev/null)"
}

# wm_ready: a window manager manages windows and can activate them. xprop
# exits 0 even when a property is missing, so its output is what counts: the
# root names a check window, that window names itself (a window manager that
# died leaves a stale root property behind), and _NET_SUPPORTED lists
# _NET_ACTIVE_WINDOW, which the tests use to bring windows forward.
wm_ready() {
  local id
  id=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | sed -n 's/.*window id # \(0x[0-9a-fA-F]*\).*/\1/p')
  [[ -n $id ]] || return 1
  xprop -id "$id" _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id # $id\$" || return 1
  xprop -root _NET_SUPPORTED 2>/dev/null | grep -qw _NET_ACTIVE_WINDOW
}

# A session bus of the test's own, for the accessibility bus that screen
# readers, and the tests, read the window's parts through. Its services
# (the accessibility bus and its registry) end with it.
start_session_bus() {
  local out
  out=$(dbus-daemon --session --fork --print-address=1 --print-pid=1) || fail "no session bus"
  export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$out")
  PIDS+=("$(sed -n 2p <<<"$out")")
}

# What a screen reader sees of the program: lines of role, name, x, y,
# width and height (screen pixels), tab-separated; every showing part.
a11y_tree() { timeout 30 /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/atspi.py" quorrel; }
# a11y_rect ROLE NAME: "x y width height" of the first showing part of that
# role and name; fails when there is none.
a11y_rect() {
  a11y_tree | awk -F'\t' -v role="$1" -v name="$2" \
    '$1 == role && $2 == name {print $3, $4, $5, $6; found = 1; exit} END {exit !found}'
}
has_a11y() { a11y_rect "$@" >/dev/null; }
# click_a11y ROLE NAME: a person's click on the middle of that part.
click_a11y() {
  local x y w h
  read -r x y w h < <(a11y_rect "$1" "$2") || fail "no $1 \"$2\" to click"
  xdotool mousemove $((x + w / 2)) $((y + h / 2)) mousedown 1 sleep 0.08 mouseup 1
}
# The frame the board window draws around its page, in frame_w and frame_h.
measure_frame() {
  local outer_w outer_h page_w page_h
  read -r _ _ outer_w outer_h < <(a11y_rect frame quorrel) || fail "no window frame"
  read -r _ _ page_w page_h < <(a11y_rect "document web" quorrel) || fail "no page"
  frame_w=$((outer_w - page_w)) frame_h=$((outer_h - page_h))
}
# The page's size as a screen reader has it, WIDTHxHEIGHT.
shown_page_size() { a11y_rect "document web" quorrel | awk '{print $3 "x" $4}'; }
page_is() { [[ $(shown_page_size) == "$1x$2" ]]; }
# resize_page WIDTH HEIGHT: resizes the board window $win as a person does,
# until its page has that size (measure_frame first).
resize_page() {
  xdotool windowsize "$win" $(($1 + frame_w)) $(($2 + frame_h))
  wait_for 20 page_is "$1" "$2" || fail "the page did not become $1 x $2: $(shown_page_size)"
}
# Starts X (on SCREEN), a session bus and the program, and waits until a
# screen reader sees the page's header; sets $win, frame_w and frame_h.
open_board_a11y() {
  start_x
  start_session_bus
  start_quorrel
  wait_for 30 has_visible_window || fail "no window"
  win=$(visible_window)
  wait_for 40 has_a11y "push button" "編集" || fail "the page did not show its header"
  measure_frame
}
# shot NAME: a picture of the whole screen among the screenshots.
shot() { [[ -z $SHOTS ]] || import -window root "$SHOTS/$1.png" 2>/dev/null || true; }
maximised() { xprop -id "$win" _NET_WM_STATE | grep -q _NET_WM_STATE_MAXIMIZED_HORZ; }
not_maximised() { xprop -id "$win" _NET_WM_STATE >/dev/null && ! maximised; }

# Starts the program; its standard error goes to $WORK/quorrel.err.
start_quorrel() {
  "$QUORREL" >"$WORK/quorrel.out" 2>"$WORK/quorrel.err" &
  QUORREL_PID=$!
  PIDS+=("$QUORREL_PID")
}

# The board window itself (tool tips of the page carry the same name).
visible_window() {
  local id
  for id in $(xdotool search --onlyvisible --name '^quorrel$'); do
    if xprop -id "$id" _NET_WM_WINDOW_TYPE | grep -q _NET_WM_WINDOW_TYPE_NORMAL; then
      echo "$id"
      return 0
    fi
  done
}
has_visible_window() { [[ -n $(visible_window) ]]; }

# part_of WINDOW GEOMETRY FILE: the part GEOMETRY (WxH+X+Y) of the window's
# picture, as raw pixels.
part_of() { import -window "$1" miff:- 2>/dev/null | convert - -crop "$2" +repage "rgb:$3"; }
# changed_and_still WINDOW GEOMETRY BEFORE: that part differs from BEFORE (made
# by part_of) and is the same again a moment later, so whatever changed it has
# been drawn and stopped moving.
changed_and_still() {
  part_of "$1" "$2" "$WORK/part.a" && ! cmp -s "$3" "$WORK/part.a" && sleep 0.3 &&
    part_of "$1" "$2" "$WORK/part.b" && cmp -s "$WORK/part.a" "$WORK/part.b"
}
# edit_layout_drawn WINDOW: the page has laid itself out at the edit-mode
# size; the window grows before the page follows, and meanwhile the part right
# of the old width, where the side panel's texts go, is one plain colour. (The
# board below the old height can be nearly plain too: empty cells.)
edit_layout_drawn() {
  import -window "$1" "$WORK/edit.png" 2>/dev/null &&
    (($(convert "$WORK/edit.png" -crop 280x180+600+60 +repage -format %k info:) > 12))
}
map_state() { xwininfo -id "$1" | sed -n 's/^ *Map State: //p'; }
# then_wait GEOMETRY WHAT COMMAND...: runs COMMAND, then waits until the part
# GEOMETRY of the board window, where the next press goes, shows the outcome.
then_wait() {
  local part=$1 what=$2
  shift 2
  part_of "$win" "$part" "$WORK/before" || fail "cannot take a picture of the window"
  "$@"
  wait_for 20 changed_and_still "$win" "$part" "$WORK/before" || fail "$what"
}

# choose_in_dialog TITLE TEXT [SCREENSHOT]: types TEXT into the location
# field of the GTK file dialog titled TITLE and takes it. Every step waits for
# its outcome, so the text goes in once: the dialog has listed its folder and
# stopped changing, it has the keyboard, and the field holds the whole text
# (read back through the clipboard) before Return.
choose_in_dialog() {
  local title=$1 text=$2 shot=${3:-} dialog
  dialog_open() { xdotool search --onlyvisible --name "^$title\$" >/dev/null; }
  wait_for 15 dialog_open || fail "the dialog $title did not open"
  dialog=$(xdotool search --onlyvisible --name "^$title\$" | head -n1)
  wait_for 30 window_still "$dialog" || fail "the dialog $title did not settle"
  timeout 10 xdotool windowactivate --sync "$dialog" >/dev/null 2>&1 || true
  wait_for 10 has_keyboard "$dialog" || fail "the dialog $title did not get the keyboard"
  xdotool key ctrl+l
  xdotool type --delay 20 "$text"
  wait_for 15 field_holds "$text" ||
    fail "the location field of $title holds \"$(timeout 5 xclip -o -selection clipboard 2>/dev/null)\", not \"$text\""
  [[ -z $shot ]] || import -window root "$shot" 2>/dev/null || true
  xdotool key Return
  wait_for 15 bash -c "! xdotool search --onlyvisible --name '^$title\$'" || fail "the dialog $title did not close"
}
picture_of() { import -window "$1" miff:- 2>/dev/null | convert - "rgb:$2"; }
# window_still WINDOW: two pictures of the window a moment apart are the same.
window_still() {
  picture_of "$1" "$WORK/still.a" && sleep 0.3 && picture_of "$1" "$WORK/still.b" &&
    cmp -s "$WORK/still.a" "$WORK/still.b"
}
has_keyboard() { [[ $(xdotool getactivewindow 2>/dev/null) == "$1" ]]; }
# field_holds TEXT: the focused text field holds exactly TEXT.
field_holds() {
  xdotool key ctrl+a ctrl+c && [[ $(timeout 5 xclip -o -selection clipboard 2>/dev/null) == "$1" ]]
}

# The board window's id in $win, its size, and presses on it.
width() { xwininfo -id "$win" | awk '/Width:/ {print $2}'; }
height() { xwininfo -id "$win" | awk '/Height:/ {print $2}'; }
# size_is WINDOW Width|Height OP N: that size of the window compares to N as
# OP (<, >, ==) says. A window that cannot be read fails every comparison; an
# empty size would count as 0 in arithmetic and pass a "smaller than".
size_is() {
  local size
  size=$(xwininfo -id "$1" 2>/dev/null | awk -v key="$2:" '$1 == key {print $2}')
  [[ $size =~ ^[0-9]+$ ]] && ((size $3 $4))
}
# A press as long as a person's: the page's menus ignore a zero-length click.
press() {
  xdotool mousemove --window "$win" "$1" "$2" mousedown 1 sleep 0.08 mouseup 1
}

# board_drawn WINDOW: the page has drawn the board (below the header the
# window is far from one plain colour); the picture is left in $WORK/w.png.
board_drawn() {
  import -window "$1" "$WORK/w.png" 2>/dev/null &&
    (($(convert "$WORK/w.png" -crop 540x300+10+70 +repage -format %k info:) > 12))
}

# Starts X and the program and waits until its window shows the drawn board
# (below the header the window is far from one plain colour); sets $win.
open_board() {
  start_x
  start_quorrel
  wait_for 30 has_visible_window || fail "no window"
  win=$(visible_window)
  wait_for 40 board_drawn "$win" ||
    fail "the page did not draw the board"
}
