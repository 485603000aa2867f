#!/usr/bin/env bash
# How long `open -a NAME` takes to find that no application of 300 desktop
# entries is called NAME, beside a bare `xdg-open --version` start, run
# interleaved so that both see the same machine. Goal: at most 100 ms for
# the lookup on a quiet machine. The stand-ins are the build's, with its
# launcher (build/platform/linux unless STANDINS says otherwise).
#
#   bench/actions/open_lookup.sh [RUNS] [STANDINS]
set -euo pipefail
RUNS=${1:-30}
PLATFORM=$(cd "${2:-$(dirname "$0")/../../build/platform/linux}" && pwd)
[[ -x $PLATFORM/quorrel-launch ]] || { echo "build first: no quorrel-launch in $PLATFORM" >&2; exit 1; }
command -v xdg-open >/dev/null || { echo "xdg-open is needed (xdg-utils)" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/quorrel-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# Entries shaped like a desktop's: a localised name, comments, an action
# group, some in a vendor subfolder.
apps=$WORK/data/applications
mkdir -p "$apps/vendor" "$WORK/empty"
for i in $(seq 300); do
  folder=$apps
  ((i % 10 == 0)) && folder=$apps/vendor
  cat >"$folder/org.example.app$i.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=Application number $i
Name[ja]=アプリ $i
Name[de]=Anwendung $i
GenericName=Tool
Comment=An application that stands in for one of a desktop's many ($i)
Exec=app$i %U
Icon=org.example.app$i
Terminal=false
Categories=Utility;Development;
Keywords=one;two;three;
StartupNotify=true

[Desktop Action new-window]
Name=New Window
Exec=app$i --new-window
ENTRY
done
export XDG_DATA_HOME=$WORK/data XDG_DATA_DIRS=$WORK/empty LANG=ja_JP.UTF-8

# Milliseconds, with one decimal, that "$@" takes.
elapsed() {
  local start=${EPOCHREALTIME/./}
  "$@" >/dev/null 2>&1 || true
  local end=${EPOCHREALTIME/./}
  echo $((end - start))
}

lookup=()
peer=()
for _ in $(seq "$RUNS"); do
  lookup+=("$(elapsed "$PLATFORM/open" -a "No Such Application")")
  peer+=("$(elapsed xdg-open --version)")
done

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ms() { awk -v us="$1" 'BEGIN { printf "%.1f", us / 1000 }'; }
l=$(median "${lookup[@]}")
p=$(median "${peer[@]}")
printf 'runs: %d, 300 desktop entries, median per start\n' "$RUNS"
printf 'open -a (no entry matches):  %8s ms   goal <= 100 ms\n' "$(ms "$l")"
printf 'xdg-open --version:          %8s ms\n' "$(ms "$p")"
printf 'ratio: %sx\n' "$(awk -v a="$l" -v b="$p" 'BEGIN { printf "%.2f", a / b }')"
