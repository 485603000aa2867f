#!/usr/bin/env bash
# Installs what the two commands need: the compiler and CMake, the libraries,
# GoogleTest and Google Benchmark, the tools the tests drive, and the page's
# build tools. Node.js and npm are checked first, before anything long, since
# Debian 12's own are too old and apt cannot fix that. Idempotent: when
# everything is present it only checks and returns.
set -euo pipefail
cd "$(dirname "$0")/.."

stop() {
  echo "setup: $*" >&2
  exit 1
}

# The Node.js versions that every build and test tool of the page accepts
# (the "engines" of Vite, Rolldown and Vitest in web/package-lock.json).
node_range="^20.19.0 || ^22.12.0 || >=24.0.0"
node_advice="the page's build tools need Node.js $node_range; Debian 12's own nodejs package (18) is too old: install a current Node.js with npm and run this again"
node_accepted() { # MAJOR MINOR
  (($1 == 20 && $2 >= 19 || $1 == 22 && $2 >= 12 || $1 >= 24))
}
command -v node >/dev/null || stop "Node.js is not installed; $node_advice"
node_version=$(node --version 2>/dev/null || true)
if [[ ! $node_version =~ ^v([0-9]+)\.([0-9]+)\. ]] ||
  ! node_accepted "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}"; then
  stop "found Node.js ${node_version:-of no version}, but $node_advice"
fi
# npm 7 is the first to read the lock file's format (lockfileVersion 3).
npm_advice="npm 7 or later is needed to install the page's build tools; it comes with Node.js (Debian 12's own npm package is for its Node.js 18, which is too old)"
command -v npm >/dev/null || stop "npm is not installed; $npm_advice"
npm_version=$(npm --version 2>/dev/null || true)
if [[ ! $npm_version =~ ^([0-9]+)\. ]] || ((BASH_REMATCH[1] < 7)); then
  stop "found npm ${npm_version:-of no version}; $npm_advice"
fi

packages=(
  build-essential cmake ninja-build pkg-config git clang-format
  libgtest-dev libbenchmark-dev
  nlohmann-json3-dev libboost1.81-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libglib2.0-dev
  xvfb xauth x11-utils xdotool xclip xdg-utils openbox wmctrl imagemagick fonts-noto-cjk
  dbus at-spi2-core python3 python3-gi gir1.2-atspi-2.0
  chromium
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=()
  if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || stop "installing ${missing[*]} needs root: run this as root, or install sudo"
    SUDO=(sudo)
  fi
  "${SUDO[@]}" apt-get update -q
  "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi

if [[ -f web/package-lock.json ]]; then
  # Reinstall only when the lock file changed since the last install.
  stamp=web/node_modules/.quorrel-lock
  if [[ ! -f $stamp ]] || ! cmp -s web/package-lock.json "$stamp"; then
    (cd web && npm ci --no-audit --no-fund)
    cp web/package-lock.json "$stamp"
  fi
fi
