#!/usr/bin/env bash
# The set-up on a plain Debian 12: every package the build and the tests need
# is asked of apt-get, and a missing or too old Node.js or npm stops it at
# once, with one line that names the versions needed, before apt-get or npm
# has run. The system's tools are stand-ins first on PATH that record what
# they were asked.
# usage: setup_test.sh source-dir
set -euo pipefail
SOURCE_DIR=${1:?usage: $0 source-dir}
source "$(dirname "$0")/../support/script.sh" setup

# The set-up works in the folder above its own: a tree of its own to work in.
tree=$WORK/tree
mkdir -p "$tree/scripts" "$tree/web"
cp "$SOURCE_DIR/scripts/setup.sh" "$tree/scripts/"
cp "$SOURCE_DIR/web/package.json" "$SOURCE_DIR/web/package-lock.json" "$tree/web/"

# The system without Node.js, npm, dpkg, apt or sudo: links to everything
# else on PATH.
sys=$WORK/sys
source "$(dirname "$0")/../support/path_without.sh"
path_without "$sys" node npm npx corepack dpkg-query apt-get sudo id

# The stand-ins. NODE and NPM are the versions they answer; an empty one is
# not installed. INSTALLED says whether dpkg-query finds every package; UID_IS
# is the user id that `id -u` answers.
bin=$WORK/bin
mkdir -p "$bin"
log=$WORK/log
stand_in() {
  printf '#!/bin/bash\n%s\n' "$2" >"$bin/$1"
  chmod +x "$bin/$1"
}
stand_in dpkg-query "echo \"dpkg-query \$*\" >>'$log'
[[ \$INSTALLED == yes ]] && { echo 'install ok installed'; exit 0; }
echo \"dpkg-query: no packages found matching \${*: -1}\" >&2; exit 1"
stand_in apt-get "echo \"apt-get \$* (as \$(id -u))\" >>'$log'"
stand_in sudo "echo \"sudo \$*\" >>'$log'; UID_IS=0 exec \"\$@\""
stand_in id "[[ \$1 == -u ]] && { echo \"\$UID_IS\"; exit 0; }; exec /usr/bin/id \"\$@\""
stand_in node "[[ \$1 == --version ]] && echo \"v\$NODE\""
stand_in npm "if [[ \$1 == --version ]]; then echo \"\$NPM\"; exit 0; fi
echo \"npm \$* (in \${PWD##*/})\" >>'$log'; mkdir -p node_modules"

# run_setup NODE NPM [INSTALLED [UID]]: runs the set-up; its status in status,
# its standard error in $WORK/err.
run_setup() {
  rm -f "$log" "$tree/web/node_modules/.quorrel-lock"
  : >"$log"
  local path=$bin:$sys
  [[ -n $1 ]] || { rm -f "$bin/node.off" && mv "$bin/node" "$bin/node.off"; }
  [[ -n $2 ]] || { rm -f "$bin/npm.off" && mv "$bin/npm" "$bin/npm.off"; }
  status=0
  env -i PATH="$path" HOME="$WORK" NODE="$1" NPM="$2" INSTALLED="${3:-no}" UID_IS="${4:-0}" \
    bash "$tree/scripts/setup.sh" >"$WORK/out" 2>"$WORK/err" || status=$?
  [[ -e $bin/node ]] || mv "$bin/node.off" "$bin/node"
  [[ -e $bin/npm ]] || mv "$bin/npm.off" "$bin/npm"
}

range='^20.19.0 || ^22.12.0 || >=24.0.0'
# A Node.js or npm that the page's tools do not accept: one line, at once.
stops=(
  # node     npm       what the line must say besides the range
  "18.20.4   9.2.0     found Node.js v18.20.4"
  "-         9.2.0     Node.js is not installed"
  "20.18.3   10.8.2    found Node.js v20.18.3"
  "22.11.0   10.9.0    found Node.js v22.11.0"
  "23.11.1   10.9.2    found Node.js v23.11.1"
  "20.19.0   -         npm is not installed"
  "20.19.0   6.14.18   found npm 6.14.18"
)
for row in "${stops[@]}"; do
  read -r node npm said <<<"$row"
  [[ $node == - ]] && node=
  [[ $npm == - ]] && npm=
  what="Node.js ${node:-missing}, npm ${npm:-missing}"
  run_setup "$node" "$npm"
  ((status != 0)) || fail "$what: the set-up went on"
  [[ $(wc -l <"$WORK/err") -eq 1 ]] || { cat "$WORK/err" >&2; fail "$what: expected one line on standard error"; }
  grep -qF "$said" "$WORK/err" || { cat "$WORK/err" >&2; fail "$what: the line does not say \"$said\""; }
  if [[ $said == *Node.js* ]]; then
    grep -qF "$range" "$WORK/err" || { cat "$WORK/err" >&2; fail "$what: the line does not name $range"; }
  fi
  grep -q 'Debian 12.s own' "$WORK/err" || { cat "$WORK/err" >&2; fail "$what: the line does not say Debian 12's own package is too old"; }
  [[ ! -s $log ]] || fail "$what: ran $(tr '\n' ';' <"$log") before stopping"
  pass "$what: $(cat "$WORK/err")"
done

# What the build and the tests need from Debian, the compiler and the
# libraries the configure step looks for among them.
needed=(build-essential cmake ninja-build pkg-config git libgtest-dev libbenchmark-dev
  nlohmann-json3-dev libboost1.81-dev libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev
  xvfb openbox xdotool xclip wmctrl chromium python3-gi dbus)
for node in 20.19.0 22.12.0 24.0.0; do
  run_setup "$node" 10.8.2
  ((status == 0)) || { cat "$WORK/err" >&2; fail "Node.js $node: the set-up failed"; }
  grep -q '^apt-get update' "$log" || fail "Node.js $node: apt-get update was not run"
  install=$(grep '^apt-get install' "$log") || fail "Node.js $node: apt-get install was not run"
  for p in "${needed[@]}"; do
    grep -qw -- "$p" <<<"$install" || fail "Node.js $node: $p was not asked for: $install"
  done
  # Everything asked of dpkg-query is then installed.
  while read -r _ _ _ _ p; do
    grep -qw -- "$p" <<<"$install" || fail "Node.js $node: $p is checked but not installed"
  done < <(grep '^dpkg-query' "$log")
  grep -q '^npm ci .*(in web)' "$log" || fail "Node.js $node: npm ci did not run in web/"
  cmp -s "$tree/web/package-lock.json" "$tree/web/node_modules/.quorrel-lock" ||
    fail "Node.js $node: the install of the page's tools is not marked done"
  pass "Node.js $node: apt-get is asked for $(grep -c '^dpkg-query' "$log") packages, ${#needed[@]} named here among them; then npm ci"
done

# A user that is not root installs through sudo; with everything present,
# nothing is installed.
run_setup 20.19.0 10.8.2 no 1000
((status == 0)) || { cat "$WORK/err" >&2; fail "as a user: the set-up failed"; }
grep -q '^sudo apt-get update' "$log" && grep -q '^sudo env DEBIAN_FRONTEND=noninteractive apt-get install' "$log" ||
  fail "as a user: apt-get did not run through sudo: $(tr '\n' ';' <"$log")"
grep -q '^apt-get install .*(as 0)' "$log" || fail "as a user: apt-get did not run as root"
pass "as a user, apt-get runs through sudo"
run_setup 20.19.0 10.8.2 yes 1000
((status == 0)) || { cat "$WORK/err" >&2; fail "with everything installed: the set-up failed"; }
! grep -qE '^(sudo|apt-get)' "$log" || fail "with everything installed: $(grep -E '^(sudo|apt-get)' "$log")"
pass "with everything installed, apt-get is not asked"
echo "setup: all checks passed"
