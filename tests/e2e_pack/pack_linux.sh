#!/usr/bin/env bash
# discprog-pack on the Linux updater: the tool does not take itself for an updater; the default
# package extracts; a raw and a record package built into copies of the updater read back byte
# for byte, keep the program's mode, are sealed (a changed byte fails verify), and the patched
# updaters still start. A write geometry that
# the updater refuses is refused by build and failed by verify, and the updater indeed refuses it
# (exit code 5, nothing written) beside the simulated drive.
# Usage: pack_linux.sh DISCPROG DISCPROG_PACK WNASPI32_SO
set -u
program=$(readlink -f "$1")
pack=$(readlink -f "$2")
simlib=$(readlink -f "$3")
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

# build sealed it; one byte changed in the image: verify fails it and seal will not seal it
# again; the default updater (unsealed) is sealed by seal and then verifies.
grep -qF "seal: sealed (format 1, SHA-256 " info.out || fail "raw package not sealed: $(cat info.out)"
store=$(( $(grep -obUa '\[\[\[-->' raw | head -1 | cut -d: -f1) + 6 ))
cp raw damaged
printf '\xA5' | dd of=damaged bs=1 seek=$((store + 0x4321)) conv=notrunc status=none
out=$("$pack" verify damaged); code=$?
[ $code -eq 1 ] && grep -qF "seal: DAMAGED: the package does not match its seal" <<<"$out" ||
  fail "verify of a damaged package: exit code $code, $out"
out=$("$pack" seal damaged 2>&1); code=$?
[ $code -eq 1 ] && grep -qF "give --force" <<<"$out" || fail "seal of a damaged package: exit code $code, $out"
cp "$program" default-sealed
"$pack" info default-sealed | grep -qF "seal: none (no seal)" || fail "the default updater is sealed"
"$pack" seal default-sealed >/dev/null && "$pack" verify default-sealed | grep -qF "seal: sealed" ||
  fail "seal of the default updater"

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

# Family F writes imageSize / chunkSize whole blocks from imageBase: 96 blocks of 0x8000 from
# 0x1000 end at 0x301000, past the 3 MiB store. build refuses it and writes nothing.
head -c 3145728 /dev/zero | tr '\0' '\132' >full.bin
out=$("$pack" build --program updater --out fpkg --image full.bin --model LXG-483- --version 1.02 \
  --base 0x1000 --size 0x300000 --chunk 0x8000 2>&1); code=$?
[ $code -eq 1 ] || fail "build of a geometry past the store: exit code $code"
grep -qF "they end at 0x301000, past the end of the 3 MiB store" <<<"$out" || fail "build refusal: $out"
[ ! -e fpkg ] || fail "build left a package past the store"
# The same package from base 0 is accepted (96 blocks end at the store's end) ...
"$pack" build --program updater --out fpkg --image full.bin --model LXG-483- --version 1.02 \
  --base 0 --size 0x300000 --chunk 0x8000 >build.out 2>&1 || fail "build of base 0: $(cat build.out)"
"$pack" verify fpkg | grep -qF "transfer geometry: every read of the transfer lies in its buffer: pass" ||
  fail "verify of base 0"
sim_run() {  # sim_run DIR UPDATER: unattended beside one simulated drive of the model
  mkdir "$1" && cp "$2" "$1/discprog" && cp "$simlib" "$1/wnaspi32.so" && chmod go-w "$1/wnaspi32.so"
  printf '{"drives":[{"adapter":0,"target":1,"model":"LXG-483-","revision":"1.00","key0F02":"5A 3C 96"}]}\n' \
    >"$1/simdrives.json"
  (cd "$1" && ./discprog /s /lfo </dev/null >run.out 2>&1; echo $? >code)
}
sim_run fits fpkg
[ "$(cat fits/code)" = 0 ] || fail "the package from base 0: exit code $(cat fits/code)"
grep -qF '"kind":"writeBuffer"' fits/simdrive-out/trace.jsonl || fail "the package from base 0 wrote nothing"
# ... and with its imageBase patched to 0x1000 (big-endian at info offset 0x24, behind the
# 3 MiB store that follows the 6-byte locator) verify fails it as the updater refuses it.
locator=$(grep -obUa '\[\[\[-->' fpkg | head -1 | cut -d: -f1)
printf '\x10\x00' | dd of=fpkg bs=1 seek=$((locator + 6 + 0x300000 + 0x24)) conv=notrunc status=none
out=$("$pack" verify fpkg); code=$?
[ $code -eq 1 ] || fail "verify of the patched package: exit code $code"
grep -qF "transfer geometry: family F writes imageSize / chunkSize = 0x300000 / 0x008000 = 96 blocks from imageBase 0x001000" <<<"$out" ||
  fail "verify of the patched package: $out"
sim_run past fpkg
[ "$(cat past/code)" = 5 ] || fail "the patched package: the updater's exit code $(cat past/code)"
[ "$(od -An -c past/outfile | tr -s ' ')" = " 5 \n" ] || fail "the patched package: outfile $(od -An -c past/outfile)"
! grep -qF '"kind":"writeBuffer"' past/simdrive-out/trace.jsonl || fail "the patched package reached the drive"

[ $failures -eq 0 ] && echo "all package tool checks passed"
exit $((failures != 0))
