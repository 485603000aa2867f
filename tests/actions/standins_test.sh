#!/usr/bin/env bash
# The Linux stand-ins for osascript, pbcopy, pbpaste and open, run for real
# against a private Xvfb server.
# Usage: standins_test.sh PLATFORM_DIR KEY_LOGGER
set -u
platform=$(cd "$1" && pwd)
logger=$2
# The script itself, away from the build folder's launcher.
source_open=$(readlink -f "$platform/open")

work=$(mktemp -d)
xvfb_pid=
logger_pid=
bus_pid=
service_pid=
cleanup() {
  [ -n "$logger_pid" ] && kill "$logger_pid" 2>/dev/null
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf -- "$work"
}
trap cleanup EXIT

failures=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then
    printf 'ok   %s\n' "$what"
  else
    printf 'FAIL %s\n' "$what"
    failures=$((failures + 1))
  fi
}

# Fakes of the programs the stand-ins hand over to, first on PATH.
fakes=$work/fakes
mkdir -p "$fakes"
cat >"$fakes/xdg-open" <<FAKE
#!/usr/bin/env bash
printf '%s\0' "\$@" >"$work/xdg-open.args"
if [ -f "$work/xdg-open.fail" ]; then cat "$work/xdg-open.fail" >&2; exit 4; fi
exit 0
FAKE
cat >"$fakes/quorrel-test-app" <<FAKE
#!/usr/bin/env bash
printf 'started %s\n' "\$#" >"$work/app.started"
FAKE
chmod +x "$fakes/xdg-open" "$fakes/quorrel-test-app"
export PATH=$platform:$fakes:$PATH
export XDG_DATA_HOME=$work/data XDG_DATA_DIRS=$work/data-dirs

# --- without a display ---------------------------------------------------

script_k='tell application "System Events" to key code 40 using {command down}'
no_display() {
  local err
  err=$(env -u DISPLAY osascript -e "$script_k" 2>&1 >/dev/null) && return 1
  [[ $err == *"not allowed"* ]]
}
check "osascript without DISPLAY fails with a permission text" no_display

unreachable() {
  local err
  err=$(DISPLAY=:9999 osascript -e "$script_k" 2>&1 >/dev/null) && return 1
  [[ $err == *"not allowed"* ]]
}
check "osascript with an unreachable display fails with a permission text" unreachable

refuses() {
  local err
  err=$(osascript -e "$1" 2>&1 >/dev/null) && return 1
  [ -n "$err" ] && [[ $err != *"not allowed"* && $err != *1002* && $err != *-1743* ]]
}
check "osascript refuses other scripts" refuses 'display dialog "hi"'
check "osascript refuses unknown key codes" refuses 'tell application "System Events" to key code 10'
check "osascript refuses unknown modifiers" refuses \
  'tell application "System Events" to key code 0 using {fn down}'
check "osascript refuses a trailing command" refuses \
  'tell application "System Events" to key code 0; do shell script "touch x"'
bare_call() {
  local err
  err=$(osascript 2>&1 >/dev/null) && return 1
  [[ $err == *"usage: osascript"* ]]
}
check "osascript refuses a bare call" bare_call

# --- open ------------------------------------------------------------------

# wait_until COMMAND...: polls for up to 20 s until COMMAND succeeds.
wait_until() {
  local _
  for _ in $(seq 400); do
    "$@" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

open_passes() {  # open_passes TARGET EXPECTED
  rm -f "$work/xdg-open.args"
  open "$1" || return 1
  wait_until test -f "$work/xdg-open.args" || return 1
  local expected
  expected=$(printf '%s\0' "$2" | od -An -tx1)
  [ "$(od -An -tx1 <"$work/xdg-open.args")" = "$expected" ]
}
check "open passes a path with spaces and quotes unchanged" \
  open_passes "/tmp/a b/it's \"x\" \$HOME;\`id\`" "/tmp/a b/it's \"x\" \$HOME;\`id\`"
check "open passes non-ASCII paths unchanged" open_passes "/データ/ファイル.txt" "/データ/ファイル.txt"
check "open passes addresses unchanged" open_passes "https://example.com/?a=1&b=2" \
  "https://example.com/?a=1&b=2"
check "open keeps a leading dash from reading as an option" open_passes "-rf" "./-rf"

accessibility() {
  rm -f "$work/xdg-open.args"
  open "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility" &&
    [ ! -e "$work/xdg-open.args" ]
}
check "open of the Accessibility address does nothing and succeeds" accessibility

open_fails() {  # open_fails XDG_OPEN_STDERR EXPECTED_ERROR
  printf '%s' "$1" >"$work/xdg-open.fail"
  local err status=0
  err=$(open /nope 2>&1 >/dev/null) || status=$?
  rm -f "$work/xdg-open.fail"
  [ "$status" -eq 1 ] && [ "$err" = "$2" ]
}
check "open reports what xdg-open said when it fails" \
  open_fails $'xdg-open: file not found\n' "xdg-open: file not found"
check "open names xdg-open and its exit status when it fails silently" \
  open_fails "" "xdg-open が終了コード 4 で終了しました"

launch_by_program() {
  rm -f "$work/app.started"
  open -a "Quorrel-Test-App" || return 1
  wait_until test -f "$work/app.started"
  [ "$(cat "$work/app.started")" = "started 0" ]
}
check "open -a starts the program of that name in lower case" launch_by_program

launch_unknown() {
  local err
  err=$(open -a "No Such App" 2>&1 >/dev/null) && return 1
  [[ $err == *"Unable to find application named 'No Such App'"* ]]
}
check "open -a of an unknown application fails clearly" launch_unknown
refused() {
  local err
  err=$(open -a "$1" 2>&1 >/dev/null) && return 1
  [ "$err" = "Unable to find application named '$1'" ]
}
check "open -a refuses a relative path" refused bin/true
check "open -a refuses a name that starts with a dash" refused -true

launcher_missing() {
  local err
  err=$(bash "$source_open" -a "No Such App" 2>&1 >/dev/null) && return 1
  [[ $err == *"quorrel-launch が見つかりません"* ]]
}
check "open without the built launcher beside it says what to do" launcher_missing

# --- open -a over fixture folders -------------------------------------------
# Each case gets its own applications folders, configuration folder and
# programs: fresh_case makes them, entry writes desktop entries, and
# expect_start / expect_error run "open -a" in that world and check what was
# started (the recording program writes its name and arguments) or the error.
# A launch that hangs is stopped after 20 s and fails its case.

# The system's programs without any terminal, so that a case decides which
# terminals exist.
no_terminals=$work/no-terminals
mkdir -p "$no_terminals"
ln -s /usr/bin/* "$no_terminals/"
for terminal in x-terminal-emulator gnome-terminal kgx konsole xfce4-terminal mate-terminal \
  tilix terminator alacritty kitty foot wezterm urxvt rxvt st xterm zutty gtk-launch; do
  rm -f "$no_terminals/$terminal"
done

case_count=0
fresh_case() {
  case_count=$((case_count + 1))
  c=$work/case-$case_count
  apps=$c/home/.local/share/applications
  sys=$c/sys/applications
  mkdir -p "$apps" "$sys" "$c/bin" "$c/config"
}
# recorder NAME...: programs that write "NAME [ARG]..." and their folder to
# $c/started and end at once.
recorder() {
  local name
  for name in "$@"; do
    cat >"$c/bin/$name" <<FAKE
#!/usr/bin/env bash
{ printf '%s' "\${0##*/}"; [ \$# -eq 0 ] || printf ' [%s]' "\$@"; printf '\n'; } >"$c/started.tmp"
mv "$c/started.tmp" "$c/started"
FAKE
    chmod +x "$c/bin/$name"
  done
}
# program NAME BODY: a program of one's own.
program() {
  printf '#!/usr/bin/env bash\n%s\n' "$2" >"$c/bin/$1"
  chmod +x "$c/bin/$1"
}
entry() { # entry FILE LINE...: a desktop entry of type Application
  local file=$1
  shift
  { printf '[Desktop Entry]\nType=Application\n'; printf '%s\n' "$@"; } >"$file"
}
# in_case [VAR=VALUE]... COMMAND...: runs COMMAND in the case's world.
in_case() {
  env -u LANGUAGE -u LC_ALL -u LC_MESSAGES -u XDG_CURRENT_DESKTOP -u DISPLAY \
    -u DBUS_SESSION_BUS_ADDRESS \
    HOME="$c/home" XDG_DATA_HOME="$c/home/.local/share" XDG_DATA_DIRS="$c/sys" \
    XDG_CONFIG_HOME="$c/config" XDG_CONFIG_DIRS="$c/etc" LANG=C.UTF-8 \
    PATH="$platform:$c/bin:$no_terminals" "$@"
}
# run_open [VAR=VALUE]... [WRAPPER...] APP: status in $status, error in $error
run_open() {
  local vars=()
  while [[ $1 == *=* ]]; do vars+=("$1"); shift; done
  local app=${*: -1}
  set -- "${@:1:$#-1}"
  status=0
  error=$(in_case "${vars[@]}" "$@" timeout 20 open -a "$app" 2>&1 >/dev/null </dev/null) ||
    status=$?
}
expect_start() { # expect_start [VAR=VALUE]... APP RECORD
  local record=${*: -1}
  set -- "${@:1:$#-1}"
  rm -f "$c/started"
  run_open "$@"
  if [ "$status" -ne 0 ]; then
    printf '  open -a %s failed: %s\n' "${*: -1}" "$error"
    return 1
  fi
  wait_until test -f "$c/started" || { echo "  nothing was started"; return 1; }
  [ "$(cat "$c/started")" = "$record" ] ||
    { printf '  started: %s\n  wanted:  %s\n' "$(cat "$c/started")" "$record"; return 1; }
}
expect_error() { # expect_error [VAR=VALUE]... APP ERROR
  local wanted=${*: -1}
  set -- "${@:1:$#-1}"
  rm -f "$c/started"
  run_open "$@"
  [ "$status" -eq 1 ] && [ "$error" = "$wanted" ] && [ ! -e "$c/started" ] ||
    { printf '  status %s, error: %s\n  wanted: %s\n' "$status" "$error" "$wanted"; return 1; }
}

# 1. What cannot be read is skipped, in any folder.
fresh_case
recorder fancy-app
ln -s "$c/nowhere.desktop" "$apps/aaa-uninstalled.desktop"
ln -s loop.desktop "$apps/loop.desktop"
mkdir "$apps/folder.desktop" "$sys/folder.desktop"
head -c 3000 /dev/urandom >"$sys/aaa-garbage.desktop"
entry "$apps/unreadable.desktop" 'Name=Fancy' 'Exec=fancy-app --unreadable'
chmod 000 "$apps/unreadable.desktop"
entry "$sys/org.example.Fancy.desktop" 'Name=Fancy' 'Exec=fancy-app'
if [ "$(id -u)" -eq 0 ]; then
  # Root reads everything: the entry that cannot be read is a loop of links.
  rm -f "$apps/unreadable.desktop"
  ln -s unreadable.desktop "$apps/unreadable.desktop"
fi
check "1. broken links, a folder, garbage and an unreadable entry: the name is found" \
  expect_start Fancy 'fancy-app'
check "1. ... and so is the id" expect_start org.example.fancy 'fancy-app'
fresh_case
recorder good-app
entry "$apps/org.example.Good.desktop" 'Name=Good App' 'Exec=good-app'
mkdir "$apps/vendor"
mkfifo "$apps/aaa-fifo.desktop" "$apps/vendor/fifo.desktop" "$sys/sys-fifo.desktop"
check "1. FIFOs named as entries are skipped: the name is found" expect_start 'Good App' 'good-app'
for missing in nothere aaa-fifo vendor-fifo.desktop sys-fifo; do
  check "1. ... and a missing name or a FIFO's id is not found: $missing" \
    expect_error "$missing" "Unable to find application named '$missing'"
done

# 2. Among entries of one name, the one the menu shows.
fresh_case
recorder shown hidden
entry "$apps/a-nodisplay.desktop" 'Name=Twin' 'Exec=hidden nodisplay' 'NoDisplay=true'
entry "$apps/b-only-kde.desktop" 'Name=Twin' 'Exec=hidden only-kde' 'OnlyShowIn=KDE;'
entry "$apps/c-not-gnome.desktop" 'Name=Twin' 'Exec=hidden not-gnome' 'NotShowIn=GNOME;'
entry "$apps/d-hidden.desktop" 'Name=Twin' 'Exec=hidden hidden' 'Hidden=true'
entry "$apps/e-try-exec.desktop" 'Name=Twin' 'Exec=hidden try-exec' 'TryExec=no-such-program'
entry "$sys/z-shown.desktop" 'Name=Twin' 'Exec=shown'
check "2. NoDisplay, OnlyShowIn, NotShowIn, Hidden and a missing TryExec lose to the shown entry" \
  expect_start XDG_CURRENT_DESKTOP=GNOME twin 'shown'
fresh_case
recorder helper-app
entry "$apps/org.example.Helper.desktop" 'Name=Helper' 'Exec=helper-app' 'NoDisplay=true'
check "2. an entry the menu does not show is still started when it is the only one" \
  expect_start Helper 'helper-app'
fresh_case
recorder editor
entry "$apps/org.example.Editor.desktop" 'Name=Editor' 'Exec=editor' 'TryExec=no-such-editor'
check "2. a missing TryExec says so instead of starting a program of that name" \
  expect_error Editor "'Editor' を起動できません: プログラム no-such-editor が見つかりません"

# 3. A program that fails at once fails the launch, with its own words.
fresh_case
program failing 'echo "failing: cannot open display :0" >&2; exit 3'
entry "$apps/org.example.Failing.desktop" 'Name=Failing' 'Exec=failing %U'
check "3. an entry whose program fails at once answers its error" \
  expect_error Failing "failing: cannot open display :0"
recorder gtk-launch
check "3. ... with gtk-launch installed too" \
  expect_error Failing "failing: cannot open display :0"
program lasting 'echo $$ >"'"$c"'/lasting.pid"; exec sleep 60'
keeps_running() {
  run_open lasting
  local pid
  pid=$(cat "$c/lasting.pid" 2>/dev/null)
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  [ "$status" -eq 0 ] || { echo "  open: $error"; return 1; }
}
check "3. a program on PATH that keeps running counts as started" keeps_running

# 4. Terminal=true runs in the user's terminal.
fresh_case
recorder x-terminal-emulator xterm top-like
entry "$apps/org.example.Top.desktop" 'Name=Top' 'Exec=top-like "two words" %f %k' 'Terminal=true'
check "4. x-terminal-emulator first" expect_start Top \
  "x-terminal-emulator [-e] [top-like] [two words] [$apps/org.example.Top.desktop]"
rm "$c/bin/x-terminal-emulator"
check "4. else a common terminal on PATH" expect_start Top \
  "xterm [-e] [top-like] [two words] [$apps/org.example.Top.desktop]"
rm "$c/bin/xterm"
check "4. with no terminal, an error that says so" expect_error Top \
  "'Top' は端末で動くアプリですが、端末が見つかりません: x-terminal-emulator も、よく使われる端末 (xterm など) も PATH にありません"

# 5 is the runner's and osascript's, below and on the press road.

# 6. Standard error is kept only for the early-failure wait, and only its end.
fresh_case
program chatty 'echo $$ >"'"$c"'/pid"
  n=0
  until [ -e "'"$c"'/stop" ] || [ ! -d "'"$c"'" ]; do
    printf "%s\n" "line $n of chatter" >&2 || exit 9
    n=$((n + 1))
    [ $((n % 1000)) -ne 0 ] || echo "$n" >"'"$c"'/count"
  done
  echo "$n" >"'"$c"'/done"'
entry "$apps/org.example.Chatty.desktop" 'Name=Chatty' 'Exec=chatty'
wrote_more_than() { [ "$(cat "$c/count" 2>/dev/null)" -ge "$1" ]; }
chatty_runs_on() {
  run_open Chatty
  local pid stderr
  pid=$(cat "$c/pid" 2>/dev/null)
  stderr=$(readlink "/proc/$pid/fd/2")
  # It goes on writing after the wait, thousands of lines more.
  local before
  before=$(cat "$c/count" 2>/dev/null)
  local went_on=0
  wait_until wrote_more_than "$((${before:-0} + 5000))" || went_on=1
  touch "$c/stop"
  [ "$went_on" -eq 0 ] || { echo "  it stopped writing after the wait"; return 1; }
  [ "$status" -eq 0 ] || { echo "  open: $error"; return 1; }
  # Its standard error was a pipe, not a file, and it could write until told
  # to stop.
  [[ $stderr == pipe:* ]] || { echo "  stderr: $stderr"; return 1; }
  wait_until test -s "$c/done"
}
check "6. a chatty program keeps running, its output goes nowhere and no file grows" chatty_runs_on
fresh_case
program dying 'for i in $(seq 5000); do echo "noise $i" >&2; done; echo "last words" >&2; exit 1'
entry "$apps/org.example.Dying.desktop" 'Name=Dying' 'Exec=dying'
tail_kept() {
  run_open Dying
  [ "$status" -eq 1 ] && [[ $error == *$'noise 5000\nlast words' ]] && [ "${#error}" -le 8192 ] ||
    { echo "  status $status, ${#error} bytes, ending: ${error: -40}"; return 1; }
}
check "6. a failing chatty program's error is the end of what it wrote, 8 KiB at most" tail_kept
# A launcher stopped during its wait, as a Ctrl-C in the board's terminal or a
# kill would stop it, leaves the program running: it writes on for three
# seconds and finishes.
fresh_case
program talking 'echo $$ >"'"$c"'/pid"
  for i in $(seq 60); do echo "line $i" >&2 || exit 9; sleep 0.05; done
  echo done >"'"$c"'/done"'
entry "$apps/org.example.Talking.desktop" 'Name=Talking' 'Exec=talking'
stopped_during_wait() { # stopped_during_wait SIGNAL launcher|group
  rm -f "$c/pid" "$c/done"
  (
    # Job control gives the launch a process group of its own; env undoes the
    # SIGINT that a background job of a script would ignore.
    set -m
    in_case env --default-signal=INT open -a Talking </dev/null >/dev/null 2>&1 &
    local job=$!
    set +m
    wait_until test -s "$c/pid" || { echo "  nothing was started"; exit 1; }
    local pid launcher comm sigign pgid
    pid=$(cat "$c/pid")
    launcher=$(awk '$1 == "PPid:" { print $2 }' "/proc/$pid/status")
    comm=$(cat "/proc/$launcher/comm")
    sigign=$(awk '$1 == "SigIgn:" { print $2 }' "/proc/$launcher/status")
    pgid=$(awk '{ print $5 }' "/proc/$launcher/stat")
    [ "$comm" = quorrel-launch ] && [ "$pgid" = "$job" ] && (((0x$sigign & 2) == 0)) ||
      { echo "  launcher: $comm, group $pgid, ignoring $sigign"; exit 1; }
    [ ! -e "$c/done" ] || { echo "  the program ended before the stop"; exit 1; }
    if [ "$2" = group ]; then kill -s "$1" -- "-$pgid"; else kill -s "$1" "$launcher"; fi
    local status=0
    wait "$job" || status=$?
    [ "$status" -eq $((128 + $(kill -l "$1"))) ] && [ ! -e "/proc/$launcher" ] ||
      { echo "  the launch ended with $status, not by the signal"; exit 1; }
    local stderr
    stderr=$(readlink "/proc/$pid/fd/2")
    wait_until test -e "$c/done" ||
      { echo "  the program did not finish: it died when its launcher was stopped"; exit 1; }
    [[ $stderr == pipe:* ]] || { echo "  its standard error after the stop: $stderr"; exit 1; }
  )
}
check "6. a launcher stopped by SIGTERM leaves the program writing on" \
  stopped_during_wait TERM launcher
check "6. ... and by SIGINT to its process group" stopped_during_wait INT group
check "6. ... and by SIGKILL" stopped_during_wait KILL launcher

# 7. A silent failure names the application as one knows it, and how it ended.
fresh_case
program silent 'exit 5'
program killed 'kill -TERM $$'
program lonely 'exit 6'
program x-terminal-emulator 'shift; exec "$@"'
entry "$apps/org.example.Silent.desktop" 'Name=Silent' 'Name[ja]=静か' 'Exec=silent'
entry "$apps/org.example.Killed.desktop" 'Name=Killed' 'Exec=killed'
entry "$apps/org.example.Env.desktop" 'Name=Env App' 'Exec=env FOO=bar silent'
entry "$apps/org.example.Shell.desktop" 'Name=Shell App' 'Exec=sh -c "exit 9"'
entry "$apps/org.example.Console.desktop" 'Name=Console App' 'Exec=silent' 'Terminal=true'
check "7. a silent failure names the application and its exit code" \
  expect_error Silent "Silent が終了コード 5 で終了しました"
check "7. ... or the signal that ended it" expect_error Killed "Killed がシグナル 15 で終了しました"
check "7. ... by its name when the button gives its id" \
  expect_error org.example.Silent "Silent が終了コード 5 で終了しました"
check "7. ... by its name in the user's language" \
  expect_error LANG=ja_JP.UTF-8 Silent "静か が終了コード 5 で終了しました"
check "7. ... not by a helper in front of its program" \
  expect_error 'Env App' "Env App が終了コード 5 で終了しました"
check "7. ... nor by the shell that runs it" expect_error 'Shell App' "Shell App が終了コード 9 で終了しました"
check "7. ... nor by its terminal" expect_error 'Console App' "Console App が終了コード 5 で終了しました"
check "7. a program on PATH is named as the button names it" \
  expect_error Lonely "Lonely が終了コード 6 で終了しました"
check "7. a program given by path fails the same way" \
  expect_error "$c/bin/silent" "$c/bin/silent が終了コード 5 で終了しました"

# 8. Safari is the default web browser when no application has that name.
fresh_case
recorder web-browser
entry "$apps/org.example.Browser.desktop" 'Name=Browser' 'Exec=web-browser %u' \
  'MimeType=x-scheme-handler/http;x-scheme-handler/https;'
entry "$apps/org.example.Other.desktop" 'Name=Other' 'Exec=web-browser --other %u' \
  'MimeType=x-scheme-handler/http;x-scheme-handler/https;'
printf '[Default Applications]\nx-scheme-handler/http=org.example.Browser.desktop\nx-scheme-handler/https=org.example.Browser.desktop\n' \
  >"$c/config/mimeapps.list"
check "8. Safari opens the browser mimeapps.list names" expect_start Safari 'web-browser'
check "8. ... in any letter case" expect_start safari 'web-browser'
fake_settings() { program xdg-settings 'echo org.example.Other.desktop'; }
fake_settings
check "8. ... or the one xdg-settings names" expect_start Safari 'web-browser [--other]'
rm "$c/bin/xdg-settings"
entry "$apps/org.example.Safari.desktop" 'Name=Safari' 'Exec=web-browser --safari'
check "8. an application called Safari comes first" expect_start Safari 'web-browser [--safari]'
fresh_case
check "8. with no browser at all, Safari is not found" \
  expect_error Safari "Unable to find application named 'Safari'"

# 9. Escapes, letter case, locales, data folders and entries that cannot run.
fresh_case
recorder quoted tool
entry "$apps/org.example.Quoted.desktop" 'Name=Quoted' 'Exec=quoted "a \"quoted\" b" "x\\y" 100%%'
entry "$apps/org.example.Tool.desktop" 'Name=Fancy\sTool \\ Two' 'Name[ja_JP.UTF-8]=道具' 'Exec=tool'
check "9. escapes in Exec are kept as GLib keeps them" \
  expect_start Quoted 'quoted [a "quoted" b] [x\y] [100%]'
check "9. a Name is unescaped before it is matched" expect_start 'fancy tool \ two' 'tool'
check "9. Name[ja_JP.UTF-8] is matched for LANG=ja_JP.UTF-8" \
  expect_start LANG=ja_JP.UTF-8 '道具' 'tool'
check "9. ... and not in the C locale" \
  expect_error '道具' "Unable to find application named '道具'"
fresh_case
recorder default-app
mkdir -p "$c/rel/applications"
entry "$c/rel/applications/org.example.Elsewhere.desktop" 'Name=Elsewhere' 'Exec=default-app'
entry "$apps/org.example.Default.desktop" 'Name=Default' 'Exec=default-app'
relative_data_home() { # a relative XDG_DATA_HOME, from the folder it would name
  (cd "$c" && expect_start XDG_DATA_HOME=rel "$@")
}
check "9. a relative XDG_DATA_HOME is ignored for the default" relative_data_home Default 'default-app'
relative_not_searched() {
  (cd "$c" && expect_error XDG_DATA_HOME=rel Elsewhere "Unable to find application named 'Elsewhere'")
}
check "9. ... and nothing is found in it" relative_not_searched
fresh_case
printf 'not a program\n' >"$c/bin/plain"
entry "$apps/org.example.Gone.desktop" 'Name=Gone' 'Exec=gone-program --flag'
entry "$apps/org.example.Folder.desktop" 'Name=Folder' "Exec=$c/bin"
entry "$apps/org.example.Plain.desktop" 'Name=Plain' "Exec=$c/bin/plain"
entry "$apps/org.example.OnPath.desktop" 'Name=OnPath' 'Exec=plain'
check "9. a missing program says so" \
  expect_error Gone "'Gone' を起動できません: プログラム gone-program が見つかりません"
check "9. ... by id too" expect_error org.example.Gone.desktop \
  "'org.example.Gone.desktop' を起動できません: プログラム gone-program が見つかりません"
check "9. a folder says so" expect_error Folder "'Folder' を起動できません: $c/bin はフォルダです"
check "9. a program that is not executable says so" \
  expect_error Plain "'Plain' を起動できません: $c/bin/plain は実行できません"
check "9. ... found through PATH too" \
  expect_error OnPath "'OnPath' を起動できません: $c/bin/plain は実行できません"
check "9. ... and given as the entry's path" expect_error "$apps/org.example.Gone.desktop" \
  "'$apps/org.example.Gone.desktop' を起動できません: プログラム gone-program が見つかりません"
fresh_case
recorder x-terminal-emulator
entry "$apps/org.example.Empty.desktop" 'Name=Empty' 'Exec='
entry "$apps/org.example.Blank.desktop" 'Name=Blank' 'Exec=\s\s'
entry "$apps/org.example.NoExec.desktop" 'Name=No Exec'
entry "$apps/org.example.Console.desktop" 'Name=Console' 'Terminal=true'
entry "$apps/q2.desktop" 'Name=Unbalanced' 'Exec=prog "unbalanced'
entry "$apps/org.example.Backslash.desktop" 'Name=Backslash' 'Exec=prog \\'
empty="起動するコマンド (Exec) が空です"
unwritten="起動するコマンド (Exec) が書かれていません"
unbalanced="起動するコマンド (Exec) の引用符が閉じていません"
check "9. an empty Exec says so" expect_error Empty "'Empty' を起動できません: $empty"
check "9. ... and one of spaces" expect_error Blank "'Blank' を起動できません: $empty"
check "9. a missing Exec says so" expect_error 'No Exec' "'No Exec' を起動できません: $unwritten"
check "9. ... in a terminal too" expect_error Console "'Console' を起動できません: $unwritten"
check "9. an Exec with an open quote says so" \
  expect_error Unbalanced "'Unbalanced' を起動できません: $unbalanced"
check "9. ... by id too, not as missing" expect_error q2 "'q2' を起動できません: $unbalanced"
check "9. an Exec that ends in a backslash says so" \
  expect_error Backslash "'Backslash' を起動できません: 起動するコマンド (Exec) が \\ で終わっています"
fresh_case
recorder mixed
entry "$apps/Mixed.Case.desktop" 'Name=Something Else' 'Exec=mixed'
for id in Mixed.Case.DESKTOP mixed.case.Desktop; do
  check "9. a desktop id's suffix matches in any letter case: $id" expect_start "$id" 'mixed'
done

# 10. What is started runs in the home folder, with PATH less the stand-ins'
# folder, wherever the board was started; so does what open hands to the
# desktop, and the keeper of its output holds no folder of ours.
fresh_case
mkdir -p "$c/checkout"
program whereabouts 'printf "%s\n%s\n" "$PWD" "$PATH" >"'"$c"'/where.tmp"
  mv "'"$c"'/where.tmp" "'"$c"'/where"'
program xdg-open 'printf "%s\n%s\n%s\n" "$PWD" "$PATH" "$1" >"'"$c"'/where.tmp"
  mv "'"$c"'/where.tmp" "'"$c"'/where"'
entry "$apps/org.example.Where.desktop" 'Name=Where' 'Exec=whereabouts'
printf 'notes\n' >"$c/checkout/notes.txt"
expect_where() { # expect_where EXPECTED COMMAND...: in the checkout, as run.sh starts the board
  local wanted=$1
  shift
  rm -f "$c/where"
  local out status=0
  out=$(cd "$c/checkout" && in_case "${@:1:1}" timeout 20 "${@:2}" 2>&1 </dev/null) || status=$?
  [ "$status" -eq 0 ] || { printf '  failed: %s\n' "$out"; return 1; }
  wait_until test -f "$c/where" || { echo "  nothing was started"; return 1; }
  [ "$(cat "$c/where")" = "$wanted" ] ||
    { printf '  started in: %s\n  wanted:     %s\n' "$(cat "$c/where")" "$wanted"; return 1; }
}
home_and_path="$c/home"$'\n'"$c/bin:$no_terminals"
for how in Where org.example.Where whereabouts "$c/bin/whereabouts"; do
  check "10. open -a $how runs in the home folder without the stand-ins on PATH" \
    expect_where "$home_and_path" "PATH=$platform:$c/bin:$no_terminals" open -a "$how"
done
check "10. ... with the stand-ins' folder anywhere on PATH, however spelled" \
  expect_where "$home_and_path" "PATH=$c/bin:$platform/.:$no_terminals:$platform" open -a Where
check "10. open of a file hands it to the desktop from the home folder" \
  expect_where "$home_and_path"$'\n'"$c/home/.profile" "PATH=$platform:$c/bin:$no_terminals" \
  open "$c/home/.profile"
check "10. ... and a file named from the board's folder still names that file" \
  expect_where "$home_and_path"$'\n'"$c/checkout/notes.txt" "PATH=$platform:$c/bin:$no_terminals" \
  open notes.txt
check "10. ... and an address" \
  expect_where "$home_and_path"$'\n'"https://example.com/" "PATH=$platform:$c/bin:$no_terminals" \
  open https://example.com/
# keeper_of PID: the keeper that drains the standard error of the program PID.
keeper_of() {
  local pipe fd
  pipe=$(readlink "/proc/$1/fd/2") || return 1
  for fd in /proc/[0-9]*/fd/3; do
    local owner=${fd#/proc/}
    owner=${owner%%/*}
    [ "$owner" != "$1" ] && [ "$(readlink "$fd" 2>/dev/null)" = "$pipe" ] &&
      { echo "$owner"; return 0; }
  done
  return 1
}
program lasting 'echo $$ >"'"$c"'/lasting.pid"; exec sleep 60'
entry "$apps/org.example.Long.desktop" 'Name=Long' 'Exec=lasting'
keeper_named() { # keeper_named [WRAPPER...]: the keeper of a running program, after the launch
  rm -f "$c/lasting.pid"
  local status=0 out
  out=$(cd "$c/checkout" && in_case "$@" timeout 20 open -a Long 9>"$c/held" 2>&1 </dev/null) ||
    status=$?
  local pid keeper
  pid=$(cat "$c/lasting.pid" 2>/dev/null)
  keeper=$(keeper_of "$pid")
  local cwd cmdline fds
  cwd=$(readlink "/proc/$keeper/cwd")
  cmdline=$(tr '\0' ' ' <"/proc/$keeper/cmdline")
  fds=$(ls "/proc/$keeper/fd" | sort -n | tr '\n' ' ')
  [ -n "$pid" ] && kill "$pid"
  [ "$status" -eq 0 ] || { printf '  open: %s\n' "$out"; return 1; }
  [ -n "$keeper" ] || { echo "  no keeper"; return 1; }
  [ "$cwd" = / ] && [ "$cmdline" = "quorrel-launch drain-output-of Long " ] &&
    [ "$fds" = "0 1 2 3 4 " ] ||
    { printf '  keeper %s in %s, open: %s\n  holding: %s\n' "$keeper" "$cwd" "$cmdline" "$fds"
      return 1; }
}
check "10. the keeper of a program's output holds no folder and says what it is" keeper_named
# A kernel before 5.9 refuses close_range: a filter makes it so.
cat >"$work/no-close-range" <<'PY'
import ctypes, os, sys
class Filter(ctypes.Structure):
    _fields_ = [("code", ctypes.c_ushort), ("jt", ctypes.c_ubyte), ("jf", ctypes.c_ubyte),
                ("k", ctypes.c_uint)]
class Program(ctypes.Structure):
    _fields_ = [("len", ctypes.c_ushort), ("filter", ctypes.POINTER(Filter))]
# Load the call's number; close_range (436) fails with ENOSYS (38); all else runs.
code = (Filter * 4)(Filter(0x20, 0, 0, 0), Filter(0x15, 0, 1, 436),
                    Filter(0x06, 0, 0, 0x00050000 | 38), Filter(0x06, 0, 0, 0x7fff0000))
program = Program(4, code)
libc = ctypes.CDLL(None, use_errno=True)
if libc.prctl(38, 1, 0, 0, 0) != 0 or libc.prctl(22, 2, ctypes.byref(program), 0, 0) != 0:
    sys.exit("seccomp: " + os.strerror(ctypes.get_errno()))
os.execvp(sys.argv[1], sys.argv[1:])
PY
check "10. ... also where the kernel has no close_range" keeper_named /usr/bin/python3 "$work/no-close-range"

# 11. A file that holds a desktop entry is started as one, never run.
fresh_case
recorder mytool Tool
mytool_entry() { entry "$1" 'Name=My Tool' 'Exec=mytool --from-entry'; }
mytool_entry "$c/MyTool.DESKTOP"
chmod +x "$c/MyTool.DESKTOP"
mytool_entry "$c/Plain.Desktop"
mytool_entry "$c/MyTool"
chmod +x "$c/MyTool"
check "11. an executable entry whose suffix is in capitals is started as an entry" \
  expect_start "$c/MyTool.DESKTOP" 'mytool [--from-entry]'
check "11. ... and one without the run bit is found" \
  expect_start "$c/Plain.Desktop" 'mytool [--from-entry]'
check "11. an executable entry without the suffix is started as an entry too" \
  expect_start "$c/MyTool" 'mytool [--from-entry]'

# 12. A program that cannot be started says why, in the launcher's words.
fresh_case
recorder pathless
printf 'not a program\n' >"$c/bin/not-run"
printf '#!/nonexistent/interpreter\necho hi\n' >"$c/bin/bad-interp"
printf '#!%s -x\necho hi\n' "$c/bin/not-run" >"$c/bin/stuck-interp"
chmod +x "$c/bin/bad-interp" "$c/bin/stuck-interp"
entry "$apps/org.example.Pathless.desktop" 'Name=Pathless' 'Exec=pathless' "Path=$c/nowhere"
entry "$apps/org.example.FilePath.desktop" 'Name=File Path' 'Exec=pathless' "Path=$c/bin/not-run"
entry "$apps/org.example.BadInterp.desktop" 'Name=Bad Interp' 'Exec=bad-interp'
entry "$apps/org.example.StuckInterp.desktop" 'Name=Stuck Interp' 'Exec=stuck-interp'
missing_interpreter="$c/bin/bad-interp のインタプリタ /nonexistent/interpreter が見つかりません"
check "12. an entry whose folder is missing says so" expect_error Pathless \
  "'Pathless' を起動できません: 作業フォルダ $c/nowhere が見つかりません"
check "12. ... and one whose folder is a file" expect_error 'File Path' \
  "'File Path' を起動できません: $c/bin/not-run はフォルダではありません"
check "12. a script whose interpreter is missing says so, from an entry" \
  expect_error 'Bad Interp' "'Bad Interp' を起動できません: $missing_interpreter"
check "12. ... by its path" \
  expect_error "$c/bin/bad-interp" "'$c/bin/bad-interp' を起動できません: $missing_interpreter"
check "12. ... and by its name" \
  expect_error bad-interp "'bad-interp' を起動できません: $missing_interpreter"
check "12. a script whose interpreter may not be run says so" expect_error 'Stuck Interp' \
  "'Stuck Interp' を起動できません: $c/bin/stuck-interp のインタプリタ $c/bin/not-run は実行できません"

# 13. Entries that cannot be read, entries deep down, and a slow xdg-settings.
fresh_case
recorder secret deep
entry "$apps/org.example.Secret.desktop" 'Name=Secret' 'Exec=secret'
wrap=()
if [ "$(id -u)" -eq 0 ]; then
  # Root reads everything: the entry belongs to another user, and the launch
  # runs without root's power over other users' files.
  chown 65534:65534 "$apps/org.example.Secret.desktop"
  chmod 600 "$apps/org.example.Secret.desktop"
  wrap=(unshare -U)
else
  chmod 000 "$apps/org.example.Secret.desktop"
fi
unreadable="デスクトップエントリ $apps/org.example.Secret.desktop を読む許可がありません"
check "13. an entry that may not be read says so, by id" \
  expect_error "${wrap[@]}" org.example.Secret "'org.example.Secret' を起動できません: $unreadable"
check "13. ... and by path" expect_error "${wrap[@]}" "$apps/org.example.Secret.desktop" \
  "'$apps/org.example.Secret.desktop' を起動できません: $unreadable"
deep=$apps/a/b/c/d/e/f/g/h/i/j
mkdir -p "$deep"
entry "$deep/dweller.desktop" 'Name=Deep Dweller' 'Exec=deep'
mkfifo "$deep/fifo.desktop"
check "13. an entry ten folders down is found by its name" expect_start 'Deep Dweller' 'deep'
check "13. ... and by its id" expect_start a-b-c-d-e-f-g-h-i-j-dweller 'deep'
check "13. a FIFO there is no entry, by its id" expect_error a-b-c-d-e-f-g-h-i-j-fifo \
  "Unable to find application named 'a-b-c-d-e-f-g-h-i-j-fifo'"
fresh_case
recorder web-browser
entry "$apps/org.example.Browser.desktop" 'Name=Browser' 'Exec=web-browser %u' \
  'MimeType=x-scheme-handler/http;x-scheme-handler/https;'
printf '[Default Applications]\nx-scheme-handler/https=org.example.Browser.desktop\n' \
  >"$c/config/mimeapps.list"
program xdg-settings 'echo $$ >"'"$c"'/settings.pid"; exec sleep 600'
settings_bounded() {
  local started=0 pid
  expect_start Safari 'web-browser' || started=1
  pid=$(cat "$c/settings.pid")
  ! kill -0 "$pid" 2>/dev/null || { echo "  xdg-settings still runs"; kill "$pid"; return 1; }
  return "$started"
}
check "13. an xdg-settings that never answers gives way to mimeapps.list for Safari" \
  settings_bounded

# 14. An application started over D-Bus, on a session bus of our own.
fresh_case
recorder dbus-fallback
cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$work/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
cat >"$work/dbus-app.py" <<'PY'
# Owns the bus name of an application started over D-Bus and counts the
# requests to start it, one line each, written before it answers. Like a real
# application, it takes a moment to start up before it answers.
import sys
from gi.repository import Gio, GLib
INTERFACE = """<node><interface name="org.freedesktop.Application">
  <method name="Activate"><arg type="a{sv}" direction="in"/></method>
  <method name="Open"><arg type="as" direction="in"/><arg type="a{sv}" direction="in"/></method>
  <method name="ActivateAction"><arg type="s" direction="in"/><arg type="av" direction="in"/>
    <arg type="a{sv}" direction="in"/></method>
</interface></node>"""
name, count, ready = sys.argv[1:4]
interface = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
def answer(method, invocation):
    if method == "Activate":
        with open(count, "a") as out:
            out.write("activated\n")
    invocation.return_value(None)
    return False
def called(connection, sender, path, iface, method, parameters, invocation):
    GLib.timeout_add(300, answer, method, invocation)
def bus_acquired(connection, _):
    connection.register_object("/" + name.replace(".", "/"), interface, called, None, None)
def name_acquired(connection, _):
    open(ready, "w").write("ready\n")
loop = GLib.MainLoop()
Gio.bus_own_name(Gio.BusType.SESSION, name, Gio.BusNameOwnerFlags.NONE, bus_acquired,
                 name_acquired, lambda *_: loop.quit())
loop.run()
PY
bus=
dbus-daemon --config-file="$work/bus.conf" --nofork --print-address=3 3>"$work/bus.address" \
  2>/dev/null &
bus_pid=$!
if wait_until test -s "$work/bus.address"; then
  bus=$(head -n1 "$work/bus.address")
  DBUS_SESSION_BUS_ADDRESS=$bus /usr/bin/python3 "$work/dbus-app.py" org.example.DbusApp \
    "$c/activations" "$c/ready" &
  service_pid=$!
fi
check "14. the session bus runs and the application owns its name" wait_until test -s "$c/ready"
entry "$apps/org.example.DbusApp.desktop" 'Name=Dbus App' 'DBusActivatable=true' 'Exec=dbus-fallback'
entry "$apps/org.example.NobodyHome.desktop" 'Name=Nobody Home' 'DBusActivatable=true'
entry "$apps/org.example.NobodyExec.desktop" 'Name=Nobody Exec' 'DBusActivatable=true' \
  'Exec=dbus-fallback --exec %k'
presses_reach_it() { # each press succeeds once the application has the request
  local i count
  rm -f "$c/activations" "$c/started"
  for i in $(seq 20); do
    run_open "DBUS_SESSION_BUS_ADDRESS=$bus" 'Dbus App'
    count=$(cat "$c/activations" 2>/dev/null | wc -l)
    [ "$status" -eq 0 ] && [ "$count" -eq "$i" ] ||
      { printf '  press %s: status %s, %s requests reached it: %s\n' "$i" "$status" "$count" \
        "$error"; return 1; }
  done
  [ ! -e "$c/started" ] || { echo "  its Exec line was started too"; return 1; }
}
check "14. 20 presses of an application started over D-Bus reach it 20 times, each before it succeeds" \
  presses_reach_it
check "14. one whose name nobody owns fails, naming it" \
  expect_error "DBUS_SESSION_BUS_ADDRESS=$bus" 'Nobody Home' \
  "'Nobody Home' を起動できません: D-Bus のサービス org.example.NobodyHome が見つかりません"
check "14. ... or starts its Exec line when it has one" \
  expect_start "DBUS_SESSION_BUS_ADDRESS=$bus" 'Nobody Exec' \
  "dbus-fallback [--exec] [$apps/org.example.NobodyExec.desktop]"

# The system's programs without xclip.
no_xclip=$work/no-xclip
mkdir -p "$no_xclip"
ln -s /usr/bin/* "$no_xclip/"
rm -f "$no_xclip/xclip"
names_xclip() {
  local err
  err=$(printf 'x' | PATH=$platform:$no_xclip "$1" 2>&1 >/dev/null) && return 1
  [ "$err" = "xclip が見つかりません: sudo apt install xclip" ]
}
check "pbcopy without xclip names the program and its package" names_xclip pbcopy
check "pbpaste without xclip names the program and its package" names_xclip pbpaste

# --- with a display ---------------------------------------------------------

Xvfb -displayfd 3 -nolisten tcp -screen 0 640x480x24 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
if ! [ -s "$work/display" ]; then
  echo "FAIL Xvfb did not start"
  exit 1
fi
export DISPLAY=:$(cat "$work/display")

empty_paste() {
  local out
  out=$(pbpaste) && [ -z "$out" ]
}
check "pbpaste of an empty clipboard prints nothing and succeeds" empty_paste

round_trip() {
  printf '%s' "$1" | pbcopy || return 1
  [ "$(pbpaste | od -An -tx1)" = "$(printf '%s' "$1" | od -An -tx1)" ]
}
check "pbcopy and pbpaste round-trip Japanese text" round_trip $'こんにちは、世界\n二行目\u3000'
check "pbcopy and pbpaste keep a trailing newline and tabs" round_trip $'a\tb\n\n'
check "pbcopy and pbpaste keep leading dashes and quotes" round_trip $'-e "x" \'y\' $HOME'

pbcopy_returns() {
  # pbcopy returns although xclip stays behind to serve the selection, and
  # leaves our pipes alone.
  local out
  out=$(printf 'x' | pbcopy 2>&1) && [ -z "$out" ]
}
check "pbcopy returns at once with its output closed" pbcopy_returns

launch_by_entry() {
  mkdir -p "$XDG_DATA_HOME/applications"
  printf '[Desktop Entry]\nType=Application\nName=Fancy Editor\nExec=quorrel-test-app %%U\n' \
    >"$XDG_DATA_HOME/applications/org.example.fancy.desktop"
  rm -f "$work/app.started"
  open -a "fancy editor" || return 1
  wait_until test -f "$work/app.started"
}
check "open -a starts the desktop entry whose name matches" launch_by_entry

"$logger" >"$work/keys" &
logger_pid=$!
if ! wait_until grep -q ready "$work/keys"; then
  echo "FAIL the key logger did not start"
  exit 1
fi
key() {
  local script="tell application \"System Events\" to key code $1"
  [ -n "${2:-}" ] && script+=" using {$2}"
  osascript -e "$script"
}
send_keys() {
  key 21 "command down, shift down" &&
    key 0 &&
    key 8 "control down, control down" &&
    key 123 "option down" &&
    key 36 &&
    key 122 &&
    key 42 &&
    key 9 "command down" &&
    QUORREL_PASTE_STROKE=1 key 9 "command down" &&
    QUORREL_PASTE_STROKE=1 key 9 "command down, shift down" &&
    QUORREL_PASTE_STROKE=1 key 8 "command down" &&
    QUORREL_PASTE_STROKE=yes key 9 "command down" &&
    key 53
}
check "osascript sends key combinations" send_keys
wait_until grep -q Escape "$work/keys"
# Command is Super, but for the paste stroke the runner marks: Ctrl+V.
expected_keys=$'ready\n4 shift+super\na -\nc ctrl\nLeft alt\nReturn -\nF1 -\nbackslash -\nv super\nv ctrl\nv shift+super\nc super\nv super\nEscape -'
keys_arrived() { [ "$(cat "$work/keys")" = "$expected_keys" ]; }
check "the keys reached the focused window with their modifiers" keys_arrived
if ! keys_arrived; then
  echo "--- received:"
  cat "$work/keys"
fi

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
