#!/usr/bin/env bash
# Installs what the build, the program and the tests need. Idempotent: when
# everything is present it only checks and returns.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  ninja-build pkg-config
  nlohmann-json3-dev libboost1.81-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  xvfb xauth x11-utils xdotool xclip xdg-utils openbox wmctrl imagemagick fonts-noto-cjk
  dbus at-spi2-core python3-gi gir1.2-atspi-2.0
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
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO=sudo; fi
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${missing[@]}"
fi

if [[ -f web/package-lock.json ]]; then
  # Reinstall only when the lock file changed since the last install.
  stamp=web/node_modules/.quorrel-lock
  if [[ ! -f $stamp ]] || ! cmp -s web/package-lock.json "$stamp"; then
    (cd web && npm ci --no-audit --no-fund)
    cp web/package-lock.json "$stamp"
  fi
fi
