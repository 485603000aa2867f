#!/usr/bin/env bash
# The run command in a fresh clone builds what the board needs and starts it:
# when its window is up, the program and the launcher are built, and no test
# or benchmark.
# usage: run_test.sh source-dir
set -euo pipefail
SOURCE_DIR=${1:?usage: $0 source-dir}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/quorrel-run.XXXXXX")
PIDS=()
cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$WORK" 2>/dev/null || { sleep 1 && rm -rf "$WORK"; }
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  [[ ! -f $WORK/run.log ]] || { echo "--- the run command's output:" >&2 && tail -n 40 "$WORK/run.log" >&2; }
  exit 1
}
pass() { echo "ok: $*"; }
wait_for() { # SECONDS COMMAND...
  local deadline=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || return 1
    sleep 0.5
  done
}

git -C "$SOURCE_DIR" rev-parse --git-dir >/dev/null 2>&1 || fail "$SOURCE_DIR is not a git checkout to clone"
[[ -x $SOURCE_DIR/web/node_modules/.bin/vite ]] || fail "the page's build tools are not installed in $SOURCE_DIR/web"
source "$(dirname "$0")/../support/clone.sh"
clone=$WORK/clone
clone_tree "$SOURCE_DIR" "$clone"

# The page's build tools as the set-up leaves them, without the network: the
# installed packages linked in, marked as installed from this lock file.
mkdir "$clone/web/node_modules"
ln -s "$SOURCE_DIR"/web/node_modules/{*,.[!.]*} "$clone/web/node_modules/"
cp "$clone/web/package-lock.json" "$clone/web/node_modules/.quorrel-lock"
# Everything is installed here: an apt-get the set-up starts is a fault.
mkdir "$WORK/bin"
for tool in apt-get sudo; do
  printf '#!/bin/sh\necho "the run command started %s $*" >&2\nexit 1\n' "$tool" >"$WORK/bin/$tool"
  chmod +x "$WORK/bin/$tool"
done

export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/home/.config XDG_DATA_HOME=$WORK/home/.local/share
export XDG_CACHE_HOME=$WORK/home/.cache
unset XDG_RUNTIME_DIR WAYLAND_DISPLAY GDK_BACKEND DISPLAY
mkdir -p "$HOME"
# An X server on a display number of its own, well away from those that
# other X servers on this machine pick first.
for try in 1 2 3 4 5; do
  n=$((200 + RANDOM % 800))
  [[ ! -e /tmp/.X$n-lock && ! -e /tmp/.X11-unix/X$n ]] || continue
  Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  PIDS+=($!)
  wait_for 20 timeout 5 xdpyinfo -display ":$n" && export DISPLAY=":$n" && break
done
[[ -n ${DISPLAY:-} ]] || fail "Xvfb did not start"

start=$SECONDS
PATH="$WORK/bin:$PATH" bash "$clone/scripts/run.sh" >"$WORK/run.log" 2>&1 &
run_pid=$!
PIDS+=("$run_pid")
window_up() { xdotool search --onlyvisible --name '^quorrel$'; }
up_or_gone() { window_up || ! kill -0 "$run_pid" 2>/dev/null; }
# Only a hang ends this: a fresh build on a busy machine takes minutes.
wait_for 1500 up_or_gone || fail "no window after $((SECONDS - start)) s"
window_up >/dev/null || fail "the run command ended without a window"
[[ $(readlink "/proc/$run_pid/exe") == "$clone/build/quorrel" ]] ||
  fail "the window is not the clone's program: $(readlink "/proc/$run_pid/exe")"
pass "the window came up $((SECONDS - start)) s after the run command started"

# What was built: every program in the build folder (the embedding tool is
# part of the program's build).
mapfile -t built < <(find "$clone/build" -path '*/CMakeFiles' -prune -o -type f -perm -u+x -print |
  while read -r file; do [[ $(head -c4 "$file") == $'\x7fELF' ]] && echo "${file#"$clone/build/"}"; done | sort)
expected=(platform/linux/quorrel-launch quorrel src/framework/gtk/quorrel_embed_assets)
for program in "${expected[@]}"; do
  printf '%s\n' "${built[@]}" | grep -qx "$program" || fail "$program was not built"
done
extra=$(printf '%s\n' "${built[@]}" | grep -vxF -f <(printf '%s\n' "${expected[@]}") || true)
[[ -z $extra ]] || fail "built besides the board: $(tr '\n' ' ' <<<"$extra")"
pass "built: ${built[*]}; no test or benchmark"
echo "run command: all checks passed"
