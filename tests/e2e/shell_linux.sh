#!/usr/bin/env bash
# The updater's shell as a user meets it: usage, the exit-code log, a second copy.
set -u
program=$(readlink -f "$1")
work=$(mktemp -d)
trap 'kill $first 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cd "$work"

# /? shows the five usage lines and ends with 0, without a log.
out=$("$program" /? /lfo </dev/null); code=$?
[ "$code" -eq 0 ] || fail "/? exit code $code"
for line in " Usage: Discprog.exe [/s] [...] [...]" \
            " /s: Auto Flash in Silent mode for not showing dialog box and no reboot." \
            " /y: Force always flash older firmware on a device." \
            " /lfo: Make log file for record the Error Level in c:\\zq\\bin\\logs\\kxoExitCode.txt." \
            " /stayclosed: Tray not open and return Error Level=259."; do
  grep -qxF -- "$line" <<<"$out" || fail "usage line missing: $line"
done
[ ! -e outfile ] || fail "/? /lfo created outfile"

# /lfo with end of input: the window closes, exit code 0, "0 " and a line end in outfile.
"$program" /lfo </dev/null >run.out; code=$?
[ "$code" -eq 0 ] || fail "/lfo exit code $code"
[ "$(od -An -c outfile | tr -s ' ')" = " 0 \n" ] || fail "outfile holds: $(od -An -c outfile)"
grep -qF "Chipburn3M v8.90" run.out || fail "window title not shown: $(cat run.out)"
grep -qF "Update F/W to 1.01" run.out || fail "package version not shown"

# /LFO /? creates an empty outfile.
rm -f outfile
"$program" /LFO /? </dev/null >/dev/null; code=$?
[ "$code" -eq 0 ] && [ -f outfile ] && [ ! -s outfile ] || fail "/LFO /? should leave an empty outfile"

# A hidden window ends by itself when no drive is found.
rm -f outfile
timeout 20 "$program" /s /lfo </dev/null >/dev/null; code=$?
[ "$code" -eq 0 ] || fail "/s run exit code $code"
[ "$(cat outfile)" = "0 " ] || fail "/s run log: $(cat outfile)"

# A second copy brings the first forward and ends with 0 without reading its options.
mkfifo input
"$program" >first.out <input & first=$!
exec 3>input
for _ in $(seq 50); do grep -qF "Update F/W" first.out 2>/dev/null && break; sleep 0.1; done
out=$(timeout 20 "$program" /? </dev/null); code=$?
[ "$code" -eq 0 ] || fail "second copy exit code $code"
[ -z "$out" ] || fail "second copy printed: $out"
for _ in $(seq 50); do [ "$(grep -cF "Chipburn3M v8.90" first.out)" -ge 2 ] && break; sleep 0.1; done
[ "$(grep -cF "Chipburn3M v8.90" first.out)" -ge 2 ] || fail "first copy did not come forward"
echo x >&3
exec 3>&-
wait $first; code=$?
[ "$code" -eq 0 ] || fail "first copy exit code $code"

[ "$failures" -eq 0 ] && echo "all shell checks passed"
exit $((failures != 0))
