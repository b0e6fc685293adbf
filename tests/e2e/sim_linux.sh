#!/usr/bin/env bash
# The real updater beside the simulated drive library and its default description, on a machine
# without an optical drive: the pass-through search finds nothing, ASPI finds the simulated drive,
# and the window lists it. Usage: sim_linux.sh DISCPROG WNASPI32_SO SIMDRIVES_JSON
set -u
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$1" "$2" "$3" "$work/"
chmod go-w "$work/wnaspi32.so"
cd "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

./discprog /lfo </dev/null >run.out 2>&1; code=$?
cat run.out
[ $code -eq 0 ] || fail "exit code $code"
[ "$(cat outfile)" = "0 " ] || fail "outfile: $(cat outfile)"
grep -qF "0: SIMDRIVEDVD-RW FKY485   1.00" run.out || fail "the simulated drive is not listed"
grep -qF "You don't have administrator right" run.out && fail "no-device box shown"
trace=simdrive-out/trace.jsonl
[ -f $trace ] || fail "no trace"
# The first ASPI request of the run is preceded by a time-out request of 14 half-seconds, and the
# drive list comes from INQUIRY with allocation length 36.
first_exec=$(grep -n '"op":"exec"' $trace | head -1 | cut -d: -f1)
timeout_line=$(grep -n '"op":"timeouts"' $trace | head -1)
[ "${timeout_line%%:*}" = $((first_exec - 1)) ] || fail "no time-out request right before the first command"
grep -qF '"timeout":14' <<<"$timeout_line" || fail "first time-out: $timeout_line"
grep -qF '"cdb":"12 00 00 00 24 00 00 00 00 00 00 00"' $trace || fail "no INQUIRY(36) in the trace"

# A copy of the library that others may write to is not loaded: no drive then.
rm -rf simdrive-out outfile
chmod go+w wnaspi32.so
./discprog /lfo </dev/null >run2.out 2>&1
grep -qF "You don't have administrator right" run2.out || fail "a group-writable library was used"
[ ! -e simdrive-out ] || fail "the simulated drive saw requests"

[ $failures -eq 0 ] && echo "all simulated-drive checks passed"
exit $((failures != 0))
