#!/usr/bin/env bash
# The Windows updater under wine, with a stand-in user (win_clicker) answering its boxes and
# closing its window: the no-drive box, the exit-code log with its CR LF, the usage box and a
# second copy; a window of another program with the title, the end of the session, a planted
# outfile, an ASPI library that others may change, the drive list during a cycle.
# Usage: shell_windows.sh WINDOWS_BUILD_DIR (x86_64 or i686)
set -u
here=$(dirname "$(readlink -f "$0")")
. "$here/../wine-gui.sh"
cp "$win/app/Discprog.exe" "$win/tests/win_clicker.exe" "$work/"

# /lfo: the no-drive box, then the window; closing it ends the run with 0 and "0 " CR LF.
wrun "$work/Discprog.exe" /lfo >/dev/null 2>&1 & updater=$!
clicks=$(wrun "$work/win_clicker.exe" "box:Chipburn:ok" "close: Chipburn3M v8.90"); clicked=$?
wait $updater; code=$?
echo "$clicks"
[ $clicked -eq 0 ] || fail "the boxes and window did not appear as expected"
grep -qF "No device is recognized!" <<<"$clicks" || fail "no-device text missing"
[ $code -eq 0 ] || fail "/lfo exit code $code"
[ "$(od -An -tx1 "$work/outfile" | tr -d ' \n')" = "30200d0a" ] || fail "outfile: $(od -An -c "$work/outfile")"

# /? /lfo: the usage box with the system's default title, exit 0, no log.
rm -f "$work/outfile"
wrun "$work/Discprog.exe" /? /lfo >/dev/null 2>&1 & updater=$!
clicks=$(wrun "$work/win_clicker.exe" "box:Error:ok"); clicked=$?
wait $updater; code=$?
echo "$clicks"
[ $clicked -eq 0 ] || fail "usage box did not appear"
grep -qF " /stayclosed: Tray not open and return Error Level=259." <<<"$clicks" || fail "usage text"
[ $code -eq 0 ] || fail "/? exit code $code"
[ ! -e "$work/outfile" ] || fail "/? /lfo wrote outfile"

# A second copy brings the first forward, restoring its minimised window, and ends with 0
# without showing its usage box.
wrun "$work/Discprog.exe" >/dev/null 2>&1 & first=$!
wrun "$work/win_clicker.exe" "box:Chipburn:ok" "minimize: Chipburn3M v8.90" >/dev/null || fail "first copy's window not minimised"
timeout 60 bash "$here/../wine-run.sh" "$work/Discprog.exe" /? >/dev/null 2>&1; code=$?
[ $code -eq 0 ] || fail "second copy exit code $code"
wrun "$work/win_clicker.exe" "iconic: Chipburn3M v8.90:0" || fail "the second copy did not restore the first one's window"
wrun "$work/win_clicker.exe" "close: Chipburn3M v8.90" >/dev/null || fail "first copy's window gone"
wait $first; code=$?
[ $code -eq 0 ] || fail "first copy exit code $code"

# Beside the simulated drive library (the pass-through search finds nothing under wine) the
# window lists the simulated drive.
cp "$win/sim/wnaspi32.dll" "$here/../../sim/simdrives.json" "$work/"
rm -f "$work/outfile"
(cd "$work" && wrun "$work/Discprog.exe" /lfo >/dev/null 2>&1) & updater=$!
clicks=$(wrun "$work/win_clicker.exe" "close: Chipburn3M v8.90"); clicked=$?
wait $updater; code=$?
echo "$clicks"
[ $clicked -eq 0 ] || fail "window with the simulated drive did not appear"
grep -qF "item 0: SIMDRIVEDVD-RW FKY485   1.00" <<<"$clicks" || fail "simulated drive not listed"
[ $code -eq 0 ] || fail "exit code $code with the simulated drive"
grep -qF '"cdb":"12 00 00 00 24 00 00 00 00 00 00 00"' "$work/simdrive-out/trace.jsonl" || fail "no INQUIRY in the trace"

# awaits PID SECONDS: whether the process PID ended within SECONDS.
awaits() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  return 1
}

# A window of another program that carries the title is not a running copy: the run goes on
# (here it shows its usage box) and says so on standard error.
wrun "$work/win_clicker.exe" "hold:NVK Romwrite:20" >"$work/hold.out" 2>&1 & holder=$!
for ((i = 0; i < 300; i++)); do grep -q "holding a window" "$work/hold.out" 2>/dev/null && break; sleep 0.1; done
wrun "$work/Discprog.exe" /? >/dev/null 2>"$work/decoy.err" & updater=$!
clicks=$(WINE_RUN_TIMEOUT=60 wrun "$work/win_clicker.exe" "box:Error:ok"); clicked=$?
wait $updater; code=$?
echo "$clicks"
[ $clicked -eq 0 ] || fail "with another program's window of the title the run did not go on to its usage box"
[ $code -eq 0 ] || fail "decoy window: exit code $code"
grep -qF 'A window titled "NVK Romwrite" belongs to another program' "$work/decoy.err" ||
  fail "decoy window not named on standard error: $(cat "$work/decoy.err")"
wait $holder

# The end of the user's session outside an update ends the run at once, its exit code written.
# (In a directory without the simulated drive library: the no-drive box, then the window.)
alone=$work/alone
mkdir -p "$alone"; cp "$work/Discprog.exe" "$alone/"
wrun "$alone/Discprog.exe" /lfo >/dev/null 2>&1 & updater=$!
clicks=$(wrun "$work/win_clicker.exe" "box:Chipburn:ok" "state: Chipburn3M v8.90" "endsession:NVK Romwrite"); clicked=$?
echo "$clicks" | grep -E '^(box|answered|endsession)'
[ $clicked -eq 0 ] || fail "end of session: the stand-in user failed"
grep -qx "endsession allowed" <<<"$(tr -d '\r' <<<"$clicks")" || fail "the session's end was refused outside an update"
if awaits $updater 30; then
  wait $updater; code=$?
  [ $code -eq 0 ] || fail "end of session: exit code $code"
  [ "$(od -An -tx1 "$alone/outfile" | tr -d ' \n')" = "30200d0a" ] || fail "end of session: outfile $(od -An -c "$alone/outfile")"
else
  fail "the run did not end with the session"
  wrun "$work/win_clicker.exe" "close: Chipburn3M v8.90" >/dev/null; wait $updater
fi

# An outfile planted as a second name of another file: refused and said so; the other file is
# left as it was and the run's exit code does not change.
rm -f "$alone/outfile"
printf 'precious\n' >"$work/precious"
ln "$work/precious" "$alone/outfile"
wrun "$alone/Discprog.exe" /lfo >/dev/null 2>"$work/planted.err" & updater=$!
clicks=$(wrun "$work/win_clicker.exe" "box:Chipburn:ok" "close: Chipburn3M v8.90"); clicked=$?
wait $updater; code=$?
[ $clicked -eq 0 ] || fail "planted outfile: the box and window did not appear as expected"
[ $code -eq 0 ] || fail "planted outfile: exit code $code"
[ "$(cat "$work/precious")" = precious ] || fail "the file behind the planted outfile was written: $(od -An -c "$work/precious")"
grep -qF "The exit code is not written to outfile: a file with 2 names" "$work/planted.err" ||
  fail "planted outfile not reported: $(cat "$work/planted.err")"
rm -f "$alone/outfile" "$work/precious"

# Beside an ASPI library that everyone may change (wine shows the Unix mode o+w as Everyone's
# write right) the library is not loaded, and standard error says why: no drive is found.
chmod o+w "$work/wnaspi32.dll"
(cd "$work" && wrun "$work/Discprog.exe" /lfo >/dev/null 2>"$work/library.err") & updater=$!
clicks=$(wrun "$work/win_clicker.exe" "box:Chipburn:ok" "close: Chipburn3M v8.90"); clicked=$?
wait $updater; code=$?
echo "$clicks" | grep -E '^(box|No device|item)'
[ $clicked -eq 0 ] || fail "writable library: the no-drive box did not appear (was the library loaded?)"
grep -q "item 0:" <<<"$clicks" && fail "writable library: a drive was listed"
grep -qF "wnaspi32.dll is not loaded: S-1-1-0 (Everyone) may change it" "$work/library.err" ||
  fail "writable library not reported: $(cat "$work/library.err")"
chmod o-w "$work/wnaspi32.dll"

# Two drives at the package's version: the update asks about the same version on the last one
# (the cycle's drive, item 1). The user picks the other drive meanwhile: the list goes back to
# the cycle's drive. No ends the run with 0.
rm -rf "$work/simdrive-out" "$work/outfile"
same='"revision":"1.01","idC0":"5A A5 3C C3 96 69","key0F02":"5A 3C 96"'
printf '{"drives":[{"adapter":0,"target":1,%s},{"adapter":0,"target":2,%s}]}\n' "$same" "$same" >"$work/simdrives.json"
(cd "$work" && wrun "$work/Discprog.exe" /lfo >/dev/null 2>&1) & updater=$!
clicks=$(wrun "$work/win_clicker.exe" "click: Chipburn3M v8.90:Update" "await:Chipburn" "pick: Chipburn3M v8.90:0" \
  "state: Chipburn3M v8.90" "box:Chipburn:no"); clicked=$?
wait $updater; code=$?
echo "$clicks" | grep -E '^(box|The FW|picked|control 101|item|answered)'
[ $clicked -eq 0 ] || fail "drive list during a cycle: the stand-in user failed"
grep -qF "The FW is the same" <<<"$clicks" || fail "no same-version question"
grep -E '^control 101 ' <<<"$clicks" | grep -qF 'selected 1' ||
  fail "the drive list does not show the cycle's drive: $(grep -E '^control 101 ' <<<"$clicks")"
[ $code -eq 0 ] || fail "drive list during a cycle: exit code $code"
[ "$(grep -c '"kind":"writeBuffer"' "$work/simdrive-out/trace.jsonl")" = 0 ] || fail "a drive was written"

[ $failures -eq 0 ] && echo "all Windows shell checks passed"
exit $((failures != 0))
