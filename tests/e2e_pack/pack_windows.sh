#!/usr/bin/env bash
# discprog-pack.exe on Discprog.exe under wine: the tool does not take itself for an updater; a
# raw and a record package built into copies of the updater read back byte for byte; the patched
# updaters start, show the no-drive box and close with exit code 0 (a stand-in user answers).
# Usage: pack_windows.sh WIN64_BUILD_DIR
set -u
here=$(dirname "$(readlink -f "$0")")
. "$here/../wine-gui.sh"
cp "$win/app/Discprog.exe" "$win/tools/discprog-pack.exe" "$win/tests/win_clicker.exe" "$work/"
cd "$work"
pack() { wrun "$work/discprog-pack.exe" "$@" 2>&1 | tr -d '\r'; return "${PIPESTATUS[0]}"; }
. "$here/make_records.sh"

out=$(pack info discprog-pack.exe); code=$?
[ $code -ne 0 ] || fail "info on the tool itself succeeded"
grep -qF "no package locator" <<<"$out" || fail "info on the tool: $out"

pack extract Discprog.exe --out default >/dev/null || fail "extract of the default package"
cp default/image.bin image.bin
[ "$(stat -c %s image.bin)" = 1048576 ] || fail "default image size"

out=$(pack build --program Discprog.exe --out Raw.exe --image image.bin --version 1.02) || fail "build raw: $out"
out=$(pack info Raw.exe) || fail "info raw"
grep -qF '  firmwareVersion     "1.02"' <<<"$out" || fail "info raw: $out"
out=$(pack verify Raw.exe) || fail "verify raw: $out"
pack extract Raw.exe --out raw.x >/dev/null && cmp -s raw.x/image.bin image.bin || fail "raw image differs"

make_records
out=$(pack build --program Discprog.exe --out Records.exe --model FPX-529- --version 1.03 \
  --record 5A3C96=rec0.bin,stored --record 010203=rec1.bin,version=1.04 --record A0B0C0=rec2.bin) ||
  fail "build records: $out"
out=$(pack info Records.exe) || fail "info records"
[ "$(grep -c ', compressed$' <<<"$out")" = 2 ] && [ "$(grep -c ', stored$' <<<"$out")" = 1 ] ||
  fail "stored and compressed records: $out"
out=$(pack verify Records.exe) || fail "verify records: $out"
pack extract Records.exe --out rec.x >/dev/null || fail "extract records"
cmp -s rec.x/record-0-5A3C96.bin rec0.bin && cmp -s rec.x/record-1-010203.bin rec1.bin &&
  cmp -s rec.x/record-2-A0B0C0.bin rec2.bin || fail "extracted records differ"

# The patched updaters: the no-drive box, then the window; closing it ends the run with 0.
for updater in Raw.exe Records.exe; do
  rm -f outfile
  wrun "$work/$updater" /lfo >/dev/null 2>&1 & running=$!
  clicks=$(wrun "$work/win_clicker.exe" "box:Chipburn:ok" "close: Chipburn3M v8.90"); clicked=$?
  wait $running; code=$?
  echo "$updater: $clicks"
  [ $clicked -eq 0 ] || fail "$updater: the box and window did not appear as expected"
  [ $code -eq 0 ] || fail "$updater exit code $code"
  [ "$(od -An -tx1 outfile | tr -d ' \n')" = "30200d0a" ] || fail "$updater outfile: $(od -An -c outfile)"
done

[ $failures -eq 0 ] && echo "all Windows package tool checks passed"
exit $((failures != 0))
