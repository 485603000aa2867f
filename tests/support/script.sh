# What a test script of the build and the commands starts with: a work folder
# of its own, removed at exit, and one line for each check.
# usage: source script.sh NAME (the work folder's name in TMPDIR)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/quorrel-${1:?}.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
pass() { echo "ok: $*"; }
