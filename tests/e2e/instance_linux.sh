#!/usr/bin/env bash
# A second copy of the real updater beside a running one, both real processes: by hand it ends
# with 0 and leaves the first alone; hidden (/s, /au, /sm, /y, /stayclosed, /check) it does nothing,
# ends with 1618 (the shell sees 82) and says why on standard error, so that a deployment tool
# retries it instead of reading "done". Usage: instance_linux.sh DISCPROG WNASPI32_SO SIMDRIVES_JSON
set -u
work=$(mktemp -d)
first=
cleanup() {
  [ -n "$first" ] && kill "$first" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cp "$1" "$2" "$3" "$work/"
chmod go-w "$work/wnaspi32.so"
cd "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The first copy: a window run waiting at its prompt, its input held open.
mkfifo input
./discprog <input >first.out 2>&1 &
first=$!
exec 3>input
for _ in $(seq 100); do
  grep -qF "SIMDRIVE" first.out && break
  sleep 0.1
done
grep -qF "SIMDRIVE" first.out || { cat first.out; fail "the first copy did not list its drive"; exit 1; }

for option in /s /AU /sm /y /stayclosed /check; do
  ./discprog "$option" /lfo /report:second.json </dev/null >second.out 2>second.err; code=$?
  [ $code -eq 82 ] || fail "$option: exit code $code, not 1618 (82)"
  grep -qF "Another copy of this updater is running" second.err || fail "$option: standard error: $(cat second.err)"
  grep -qF "1618" second.err || fail "$option: the code is not named: $(cat second.err)"
  [ ! -e outfile ] || fail "$option: the second copy wrote outfile"
  [ ! -e second.json ] || fail "$option: the second copy wrote a report"
done
./discprog /lfo </dev/null >byhand.out 2>byhand.err; code=$?
[ $code -eq 0 ] || fail "by hand: exit code $code"
[ ! -s byhand.err ] || fail "by hand: standard error: $(cat byhand.err)"
kill -0 "$first" 2>/dev/null || fail "the first copy ended"
ls simdrive-out/*.bin >/dev/null 2>&1 && fail "a drive image was written"

# The end of its input closes the first copy's window; then a hidden run is the only copy.
exec 3>&-
wait "$first"; code=$?
first=
[ $code -eq 0 ] || fail "the first copy ended with $code"
./discprog /s </dev/null >alone.out 2>&1; code=$?
[ $code -eq 0 ] || { cat alone.out; fail "alone: exit code $code"; }

[ $failures -eq 0 ] && echo "all running-copy checks passed"
exit $((failures != 0))
