#!/usr/bin/env bash
# Start-up time and resident memory of quorrel against a minimal WebKitGTK
# window that shows the same embedded page, run side by side (interleaved)
# under one Xvfb with openbox.
#
#   bench/lib/startup.sh [BUILD_DIR] [RUNS]
#
# Start-up: from starting the process until its window is mapped (and, for
# quorrel, config.json exists; each run starts from an empty home folder, so
# the default board is written every time). Memory: VmRSS of the process
# itself, and of it with its web engine helpers, 3 s after start-up.
set -euo pipefail
BUILD=${1:-build}
RUNS=${2:-10}
QUORREL=$BUILD/quorrel
PEER=$BUILD/quorrel_peer_window
[[ -x $QUORREL && -x $PEER ]] || { echo "build $QUORREL and $PEER first" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/quorrel-bench.XXXXXX")
PIDS=()
cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  sleep 0.5
  rm -rf "$WORK" 2>/dev/null || true
}
trap cleanup EXIT

: >"$WORK/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$WORK/display" >/dev/null 2>&1 &
PIDS+=($!)
until grep -q . "$WORK/display"; do sleep 0.05; done
export DISPLAY=":$(head -n1 "$WORK/display")"
HOME=$WORK openbox --sm-disable >/dev/null 2>&1 &
PIDS+=($!)
until xprop -root _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1; do sleep 0.05; done
unset WAYLAND_DISPLAY GDK_BACKEND

now_ms() { date +%s%3N; }

# rss_kb PID: the process's VmRSS; tree_rss_kb PID: with its descendants.
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
tree_rss_kb() {
  local total=0 pid
  for pid in $1 $(pgrep -P "$1" || true); do total=$((total + $(rss_kb "$pid"))); done
  for pid in $(pgrep -P "$1" || true); do
    for child in $(pgrep -P "$pid" || true); do total=$((total + $(rss_kb "$child"))); done
  done
  echo "$total"
}

# run NAME TITLE PROGRAM: prints "milliseconds rss_kb tree_rss_kb".
run() {
  local title=$2 program=$3 home
  home=$(mktemp -d "$WORK/home.XXXXXX")
  local start end pid
  start=$(now_ms)
  HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
    XDG_CACHE_HOME=$home/.cache "$program" >/dev/null 2>&1 &
  pid=$!
  while :; do
    if xdotool search --onlyvisible --name "^$title\$" >/dev/null 2>&1; then
      [[ $1 != quorrel || -f $home/.config/app.quorrel.desktop/config.json ]] && break
    fi
    kill -0 "$pid" 2>/dev/null || { echo "$1 ended early" >&2; exit 1; }
  done
  end=$(now_ms)
  sleep 3
  echo "$((end - start)) $(rss_kb "$pid") $(tree_rss_kb "$pid")"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  sleep 0.3
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

# One unmeasured run of each warms the disk cache and the font cache.
run quorrel quorrel "$QUORREL" >/dev/null
run peer quorrel-peer "$PEER" >/dev/null

: >"$WORK/quorrel.txt"
: >"$WORK/peer.txt"
for ((i = 1; i <= RUNS; i++)); do
  run quorrel quorrel "$QUORREL" >>"$WORK/quorrel.txt"
  run peer quorrel-peer "$PEER" >>"$WORK/peer.txt"
done

col() { awk -v c="$1" '{print $c}' "$2" | median; }
q_ms=$(col 1 "$WORK/quorrel.txt") p_ms=$(col 1 "$WORK/peer.txt")
q_rss=$(col 2 "$WORK/quorrel.txt") p_rss=$(col 2 "$WORK/peer.txt")
q_tree=$(col 3 "$WORK/quorrel.txt") p_tree=$(col 3 "$WORK/peer.txt")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

printf 'runs: %d each, medians\n' "$RUNS"
printf '%-28s %10s %10s %8s %6s\n' "" quorrel peer ratio goal
printf '%-28s %10s %10s %8s %6s\n' "start-up (ms)" "$q_ms" "$p_ms" "$(ratio "$q_ms" "$p_ms")" "1.15"
printf '%-28s %10s %10s %8s %6s\n' "VmRSS, process (KiB)" "$q_rss" "$p_rss" "$(ratio "$q_rss" "$p_rss")" "1.10"
printf '%-28s %10s %10s %8s %6s\n' "VmRSS, with helpers (KiB)" "$q_tree" "$p_tree" "$(ratio "$q_tree" "$p_tree")" ""
