#!/usr/bin/env bash
# The Windows updater under wine, with a stand-in user (win_clicker) answering its boxes and
# closing its window: the no-drive box, the exit-code log with its CR LF, the usage box and a
# second copy. Usage: shell_windows.sh WIN64_BUILD_DIR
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

[ $failures -eq 0 ] && echo "all Windows shell checks passed"
exit $((failures != 0))
