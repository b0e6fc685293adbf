#!/usr/bin/env bash
# discprog-pack on the Linux updater: the tool does not take itself for an updater; the default
# package extracts; a raw and a record package built into copies of the updater read back byte
# for byte, keep the program's mode, and the patched updaters still start.
# Usage: pack_linux.sh DISCPROG DISCPROG_PACK
set -u
program=$(readlink -f "$1")
pack=$(readlink -f "$2")
here=$(dirname "$(readlink -f "$0")")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
. "$here/make_records.sh"

# The tool's own file carries no locator.
out=$("$pack" info "$pack" 2>&1); code=$?
[ $code -ne 0 ] || fail "info on the tool itself succeeded"
grep -qF "no package locator" <<<"$out" || fail "info on the tool: $out"

# The default package: a raw image of imageSize bytes.
"$pack" extract "$program" --out default >/dev/null || fail "extract of the default package"
[ "$(stat -c %s default/image.bin)" = 1048576 ] || fail "default image size"
cp default/image.bin image.bin
"$pack" verify "$program" >verify.out || fail "verify of the default package: $(cat verify.out)"

# A raw package with another version and time-out.
cp "$program" updater
chmod 751 updater
"$pack" build --program updater --out raw --image image.bin --version 1.02 --timeout 0x78 >build.out ||
  fail "build raw: $(cat build.out)"
[ "$(stat -c %a raw)" = 751 ] || fail "raw package mode $(stat -c %a raw)"
"$pack" info raw >info.out || fail "info raw"
grep -qF '  firmwareVersion     "1.02"' info.out || fail "info raw version: $(cat info.out)"
grep -qF '  timeoutSeconds      0x0078 (120)' info.out || fail "info raw time-out"
"$pack" verify raw >/dev/null || fail "verify raw"
"$pack" extract raw --out raw.x >/dev/null && cmp -s raw.x/image.bin image.bin || fail "raw image differs"

# A record package of three records, one stored, for a model that unpacks records.
make_records
"$pack" build --program updater --out records --model FPX-529- --version 1.03 \
  --record 5A3C96=rec0.bin,stored --record 010203=rec1.bin,version=1.04 --record A0B0C0=rec2.bin >build.out ||
  fail "build records: $(cat build.out)"
[ "$(stat -c %a records)" = 751 ] || fail "record package mode"
"$pack" info records >info.out || fail "info records"
grep -qF "3 record(s) read by the walk" info.out || fail "info records: $(cat info.out)"
[ "$(grep -c ', compressed$' info.out)" = 2 ] && [ "$(grep -c ', stored$' info.out)" = 1 ] ||
  fail "stored and compressed records: $(cat info.out)"
grep -qF 'version "1.04" at store offset' info.out || fail "record version"
"$pack" verify records >verify.out || fail "verify records: $(cat verify.out)"
"$pack" extract records --out rec.x >/dev/null || fail "extract records"
cmp -s rec.x/record-0-5A3C96.bin rec0.bin && cmp -s rec.x/record-1-010203.bin rec1.bin &&
  cmp -s rec.x/record-2-A0B0C0.bin rec2.bin || fail "extracted records differ"

# The patched updaters start: the usage, and the window closed by the end of input.
for updater in raw records; do
  "./$updater" /? </dev/null >usage.out; code=$?
  [ $code -eq 0 ] || fail "$updater /? exit code $code"
  grep -qF " Usage: Discprog.exe" usage.out || fail "$updater usage: $(cat usage.out)"
  rm -f outfile
  "./$updater" /lfo </dev/null >run.out; code=$?
  [ $code -eq 0 ] || fail "$updater /lfo exit code $code"
  [ "$(od -An -c outfile | tr -s ' ')" = " 0 \n" ] || fail "$updater outfile: $(od -An -c outfile)"
done
grep -qF "Update F/W to 1.03" run.out || fail "record package version not shown: $(cat run.out)"

[ $failures -eq 0 ] && echo "all package tool checks passed"
exit $((failures != 0))
