#!/usr/bin/env bash
# An unparsable config.json is set aside as config.json.broken and the
# default board is shown without being written.
source "$(dirname "$0")/lib.sh"

mkdir -p "$CONFIG_DIR"
printf '{ "version": 1, "grid": ' >"$CONFIG_DIR/config.json"
start_x
start_quorrel

wait_for 30 test -f "$CONFIG_DIR/config.json.broken" || fail "the unparsable file was not set aside"
[[ $(cat "$CONFIG_DIR/config.json.broken") == '{ "version": 1, "grid": ' ]] ||
  fail "config.json.broken does not hold the unparsable text"
wait_for 30 has_visible_window || fail "no window after a broken config.json"
[[ ! -e $CONFIG_DIR/config.json ]] || fail "the default board was written before any edit"
pass "unparsable config.json set aside as config.json.broken; the board still starts"
