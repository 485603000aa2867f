#!/usr/bin/env bash
# Built the usual CMake way from a clean clone, the program holds the real
# page, rebuilt when the page's sources change; without the page's build
# tools the configure step stops and says how to install them.
# usage: clean_clone_build.sh source-dir
set -euo pipefail
SOURCE_DIR=${1:?usage: $0 source-dir}
source "$(dirname "$0")/../support/script.sh" clone
# In CI a test that cannot run fails; elsewhere ctest shows it skipped.
cannot_run() {
  [[ ${CI:-} != true ]] || fail "cannot run in CI: $*"
  echo "skipped: $*"
  exit 77
}

git -C "$SOURCE_DIR" rev-parse --git-dir >/dev/null 2>&1 || cannot_run "$SOURCE_DIR is not a git checkout"
[[ -x $SOURCE_DIR/web/node_modules/.bin/vite ]] ||
  cannot_run "the page's build tools are not installed in $SOURCE_DIR/web"

source "$(dirname "$0")/../support/clone.sh"
clone=$WORK/clone
clone_tree "$SOURCE_DIR" "$clone"
[[ ! -e $clone/web/node_modules && ! -e $clone/web/dist ]] || fail "the clone holds built files"

configure() {
  local dir=$1
  shift
  cmake -S "$clone" -B "$WORK/$dir" -G Ninja -DQUORREL_BENCH=OFF "$@" >"$WORK/$dir.log" 2>&1
}

# 1. No build tools for the page: configure stops and says what to do.
if configure no-tools; then
  fail "configure went ahead without the page's build tools"
fi
grep -q 'web/node_modules' "$WORK/no-tools.log" && grep -q 'npm ci' "$WORK/no-tools.log" ||
  { cat "$WORK/no-tools.log" >&2; fail "configure did not say how to install the page's build tools"; }
pass "without web/node_modules configure stops: $(grep -m1 -o 'The page.s build tools[^.]*' "$WORK/no-tools.log")"

# 2. The stand-in page only when asked for, and then with a warning.
configure stand-in -DQUORREL_STAND_IN_PAGE=ON ||
  { cat "$WORK/stand-in.log" >&2; fail "configure with the stand-in page failed"; }
grep -q 'stand-in page' "$WORK/stand-in.log" ||
  { cat "$WORK/stand-in.log" >&2; fail "the stand-in page was chosen without a warning"; }
pass "the stand-in page only on request, with a warning"

# 3. With the tools installed, the plain build embeds the page built from web/.
ln -s "$SOURCE_DIR/web/node_modules" "$clone/web/node_modules"
build=$WORK/real
configure real || { cat "$WORK/real.log" >&2; fail "configure failed with the build tools installed"; }
cmake --build "$build" --target quorrel_assets >"$WORK/build.log" 2>&1 ||
  { cat "$WORK/build.log" >&2; fail "the build failed"; }
# The embedded size of each page file, from the generated table.
embedded_size() {
  sed -n "s|^ *{\"$1\", \"[^\"]*\", {file[0-9]*, \([0-9]*\)}},\$|\1|p" \
    "$build/src/framework/gtk/embedded_assets.cpp"
}
script=$build/web/dist/assets/index.js
[[ -f $script ]] || fail "the build did not build the page"
size=$(stat -c %s "$script")
((size > 100000)) || fail "the page's script is only $size bytes"
[[ $(embedded_size assets/index.js) == "$size" ]] ||
  fail "the program embeds a script of $(embedded_size assets/index.js) bytes, the page's is $size"
[[ $(embedded_size index.html) == $(stat -c %s "$build/web/dist/index.html") ]] ||
  fail "the program does not embed the page's index.html"
pass "a plain CMake build embeds the page built from web/ (script of $size bytes)"

# 4. Nothing changed: the page is not built again.
ninja -C "$build" -n quorrel_assets | grep -q 'Building the page' &&
  fail "the page would be built again with no change to its sources"
pass "an unchanged page is not built again"

# 5. An edit under web/src reaches the program at the next build.
probe="quorrel-probe-$RANDOM$RANDOM"
printf '\nconsole.info("%s");\n' "$probe" >>"$clone/web/src/main.tsx"
cmake --build "$build" --target quorrel_assets >"$WORK/rebuild.log" 2>&1 ||
  { cat "$WORK/rebuild.log" >&2; fail "the rebuild failed"; }
grep -q "$probe" "$script" || fail "the edit in web/src did not reach the built page"
[[ $(embedded_size assets/index.js) == $(stat -c %s "$script") ]] ||
  fail "the program does not embed the rebuilt page"
pass "an edit in web/src rebuilds the page and the program embeds it"
# 6. The default generator (Unix Makefiles) builds in parallel too. Make runs
# a custom command once for every target that lists its output, so a page
# build needed by two targets ran twice at once and Vite refused the second.
# Every target that runs a page build is made together, as `make -jN all`
# would, and each page build belongs to exactly one target.
make_build=$WORK/make
cmake -S "$clone" -B "$make_build" -G "Unix Makefiles" -DQUORREL_BENCH=OFF >"$WORK/make.log" 2>&1 ||
  { cat "$WORK/make.log" >&2; fail "configure with the default generator failed"; }
[[ -f $make_build/Makefile ]] || fail "the default generator did not write a Makefile"
mapfile -t page_targets < <(grep -l -- 'npm run --silent' "$make_build"/src/framework/gtk/CMakeFiles/*.dir/build.make |
  sed "s|^$make_build/||; s|/build.make\$|/all|")
((${#page_targets[@]} >= 2)) || fail "found ${#page_targets[@]} targets that build a page, expected the desktop and the phone page"
for script in build build:phone; do
  owners=$(grep -l -- "npm run --silent $script --" "$make_build"/src/framework/gtk/CMakeFiles/*.dir/build.make | wc -l)
  ((owners == 1)) || fail "\`npm run $script\` belongs to $owners targets, so Make runs it $owners times at once"
done
make -C "$make_build" -f CMakeFiles/Makefile2 -j8 "${page_targets[@]}" >"$WORK/make-build.log" 2>&1 ||
  { cat "$WORK/make-build.log" >&2; fail "a parallel build with the default generator failed"; }
[[ -f $make_build/web/dist/assets/index.js && -f $make_build/web/dist-phone/index.html ]] ||
  fail "the parallel Make build did not build both pages"
pass "a parallel build with the default generator builds each page once (${#page_targets[@]} targets)"
echo "clean clone build: all checks passed"
