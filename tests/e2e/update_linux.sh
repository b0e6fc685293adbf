#!/usr/bin/env bash
# The real updater writes simulated drives: the default package unattended and by hand, a
# failing transfer, and a package of every model family made with discprog-pack, each run with
# /s /lfo beside a simulated drive of its model. The restart question is only ever answered No.
# Usage: update_linux.sh DISCPROG DISCPROG_PACK WNASPI32_SO
set -u
program=$(readlink -f "$1")
pack=$(readlink -f "$2")
library=$(readlink -f "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run DIR PROGRAM DESCRIPTION ARGS...: a fresh directory with the library and the description.
run() {
  local dir=$1 updater=$2 description=$3; shift 3
  rm -rf "$dir"; mkdir "$dir"
  cp "$updater" "$dir/discprog"; cp "$library" "$dir/"; chmod go-w "$dir/wnaspi32.so"
  printf '%s\n' "$description" >"$dir/simdrives.json"
  (cd "$dir" && ./discprog "$@" >run.out 2>&1; echo $? >code)
}
drive() {  # drive MODEL [FAULTS [FIELDS]]: one drive of the model at revision 1.00
  printf '{"drives":[{"adapter":0,"target":1,"model":"%s","revision":"1.00","key0F02":"5A 3C 96","faults":[%s]%s}]}' "$1" "${2:-}" "${3:-}"
}
state() { cat "$1/simdrive-out/drive-0-1/state.json"; }

"$pack" extract "$program" --out default >/dev/null || fail "extract of the default package"

# The default package, unattended: the drive goes from 1.00 to 1.01 with the family's 224 blocks.
run silent "$program" "$(drive FKY-485-)" /s /lfo </dev/null
[ "$(cat silent/code)" = 0 ] || fail "silent run exit code $(cat silent/code): $(cat silent/run.out)"
[ "$(cat silent/outfile)" = "0 " ] || fail "silent outfile: $(cat silent/outfile)"
state silent | grep -qF '"revision": "1.01"' || fail "silent run: the drive was not updated"
[ "$(grep -c '"kind":"writeBuffer"' silent/simdrive-out/trace.jsonl)" = 224 ] || fail "silent run: not 224 WRITE BUFFER commands"
grep -qF "Update Successful." silent/run.out && fail "silent run asked the restart question"
# What the drive saved is the package's image (the store behind it is zero).
firmware=silent/simdrive-out/drive-0-1/firmware.bin
[ "$(stat -c %s $firmware)" = $((0x1BF000)) ] || fail "saved image size $(stat -c %s $firmware)"
cmp -s <(head -c 1048576 $firmware) default/image.bin || fail "saved image differs from the package's"
[ -z "$(tail -c +1048577 $firmware | tr -d '\0' | head -c 1)" ] || fail "saved image not zero behind the package's"

# By hand: Update, then end of input answers the restart question No.
run window "$program" "$(drive FKY-485-)" /lfo < <(printf 'u\n')
[ "$(cat window/code)" = 0 ] || fail "window run exit code $(cat window/code)"
grep -qF "Status: Update Successful" window/run.out || fail "window run: no success: $(cat window/run.out)"
grep -qF " > 0: SIMDRIVEDVD-RW FKY485   1.01" window/run.out || fail "window run: the list does not show 1.01"
grep -qF "Please re-boot your computer" window/run.out || fail "window run: no restart question"
[ "$(cat window/outfile)" = "0 " ] || fail "window outfile: $(cat window/outfile)"

# A failing block: exit code 5, also in the log, and the message reported.
run failing "$program" "$(drive FKY-485- '{"kind":"writeBuffer","nth":10}')" /s /lfo </dev/null
[ "$(cat failing/code)" = 5 ] || fail "failing run exit code $(cat failing/code)"
[ "$(cat failing/outfile)" = "5 " ] || fail "failing outfile: $(cat failing/outfile)"
grep -qF "Error 973!!!" failing/run.out || fail "failing run: no message: $(cat failing/run.out)"
[ "$(grep -c '"kind":"writeBuffer"' failing/simdrive-out/trace.jsonl)" = 10 ] || fail "failing run: blocks after the failure"

# Which drive is written: only the drives that identified themselves as the package's drive by
# their own answers, or report boot mode themselves; an unattended run skips a current drive and
# goes on. Each row: the description's drives, then the expected revisions of drive-0-1 and
# drive-0-2; drive-0-2 must never receive a WRITE BUFFER.
paired='{"adapter":0,"target":1,"revision":"1.00","read0F00":[false,false],"idC0":"5A A5 3C C3 96 69","key0F02":"5A 3C 96"}'
boot='{"adapter":0,"target":1,"revision":"1.00","read0F00":[false,false],"mode":"boot"}'
other='{"adapter":0,"target":2,"vendor":"OTHERCO","product":"BD-ROM XJ-7","revision":"0.90","model":"XJ-7000-","read0F00":[false,false]'
older='{"adapter":0,"target":1,"revision":"1.00","key0F02":"5A 3C 96"}'
current='{"adapter":0,"target":2,"revision":"1.01","key0F02":"5A 3C 96"}'
while IFS='|' read -r name drives first second; do
  run "$name" "$program" "{\"drives\":[$drives]}" /s /lfo </dev/null
  [ "$(cat "$name/code")" = 0 ] || fail "$name: exit code $(cat "$name/code"): $(cat "$name/run.out")"
  [ "$(cat "$name/outfile")" = "0 " ] || fail "$name: outfile $(cat "$name/outfile")"
  grep -qF "\"revision\": \"$first\"" "$name/simdrive-out/drive-0-1/state.json" || fail "$name: drive-0-1 not at $first"
  grep -qF "\"revision\": \"$second\"" "$name/simdrive-out/drive-0-2/state.json" || fail "$name: drive-0-2 not at $second"
  [ "$(grep '"kind":"writeBuffer"' "$name/simdrive-out/trace.jsonl" | grep -c '"drive":"drive-0-2"')" = 0 ] \
    || fail "$name: WRITE BUFFER commands reached drive-0-2"
  [ "$(grep '"kind":"writeBuffer"' "$name/simdrive-out/trace.jsonl" | grep -c '"drive":"drive-0-1"')" = 224 ] \
    || fail "$name: drive-0-1 did not receive the family's 224 WRITE BUFFER commands"
done <<ROWS
short-answer|$paired,$other,"inquiryLength":36}|1.01|0.90
no-inquiry|$paired,$other,"faults":[{"kind":"inquiry"}]}|1.01|0.90
boot-mode|$boot,$other}|1.01|0.90
last-current|$older,$current|1.01|1.01
ROWS

# The drive at the address is replaced between discovery and the check right before the first
# write (after the 8 commands that qualify it) by a drive of the same maker, model, revision and
# key whose product text differs in its last character only: it gets nothing, the run ends with 5.
replacement='{"model":"FKY-485-","revision":"1.00","key0F02":"5A 3C 96","product":"DVD-RW FKY485  2"}'
run replaced "$program" "$(drive FKY-485- '' ",\"replacedAfter\":8,\"replacement\":$replacement")" /s /lfo </dev/null
[ "$(cat replaced/code)" = 5 ] || fail "replaced: exit code $(cat replaced/code): $(cat replaced/run.out)"
[ "$(cat replaced/outfile)" = "5 " ] || fail "replaced: outfile $(cat replaced/outfile)"
grep -qF "no longer the drive that was checked" replaced/run.out || fail "replaced: not said: $(cat replaced/run.out)"
[ "$(grep -c '"kind":"writeBuffer"' replaced/simdrive-out/trace.jsonl)" = 0 ] || fail "replaced: a WRITE BUFFER was sent"
first=$(grep -m1 '"drive":"drive-0-1-replacement"' replaced/simdrive-out/trace.jsonl)
grep -qF '"cdb":"12 00 00 00 24 00' <<<"$first" || fail "replaced: the replacement's first command is not the check's INQUIRY: $first"

# One package per family, made by the package tool from the default image (1 MiB, the store
# zero behind it) with the identification write on, written unattended into a drive of its model.
# Each row: model | WRITE BUFFER commands | bytes of the image the drive saves. The numbers follow
# from the family's sequence over this geometry (blocks of 0x2000 bytes; family F blocks of the
# package's 0x8000):
#   A  1 identification + 32 tail (0x1A0000..0x1E0000) + 208 main (0x1A0000)  saves 0x1A0000 + 0x40000
#   B  1 identification + 128 main (0x100000)                                 saves 0x100000
#   C  1 identification + 6 tail (0xD0000..0xDC000) + 104 main (0xD0000)      saves 0xD0000 + 0xC000
#   D  no identification + 64 tail (0x170000..0x1F0000) + 184 main (0x170000) saves 0x170000 + 0x80000
#   E  1 identification + 119 + 1 counted tail (0xEF000) + 104 main (0xD0000) saves 0xD0000 + 0xEF000
#   F  1 identification + mode 1 + 32 mode 6 (0x100000 / 0x8000) + mode 7      saves 0x100000
#   G  1 identification + 116 main (0xE8000); no Udata write (flag bit 0 off) saves 0xE8000
# The drive saves the main part followed by the tail, read from the image at the main part's
# length: the package's image, then zero, cut at that length.
image_of() {  # image_of LENGTH: the default image padded with zero bytes, cut at LENGTH
  { cat default/image.bin; head -c "$1" /dev/zero; } | head -c "$1"
}
while IFS='|' read -r model writes saved; do
  name=pkg-$model
  "$pack" build --program "$program" --out "$name" --image default/image.bin --model "$model" \
    --version 1.02 --base 0 --size 0x100000 --chunk 0x8000 --flags 0x04 --default-write-id 1 \
    >build.out 2>&1 || { fail "build $model: $(cat build.out)"; continue; }
  run "run-$model" "$name" "$(drive "$model")" /s /lfo </dev/null
  code=$(cat "run-$model/code")
  [ "$code" = 0 ] || fail "$model: exit code $code: $(cat "run-$model/run.out")"
  [ "$(cat "run-$model/outfile")" = "0 " ] || fail "$model: outfile $(cat "run-$model/outfile")"
  state "run-$model" | grep -qF '"revision": "1.01"' || fail "$model: the drive was not updated"
  count=$(grep -c '"kind":"writeBuffer"' "run-$model/simdrive-out/trace.jsonl")
  [ "$count" = "$writes" ] || fail "$model: $count WRITE BUFFER commands, expected $writes"
  firmware=run-$model/simdrive-out/drive-0-1/firmware.bin
  size=$(stat -c %s "$firmware" 2>/dev/null || echo none)
  [ "$size" = $((saved)) ] || fail "$model: saved image of $size bytes, expected $((saved))"
  cmp -s "$firmware" <(image_of $((saved))) || fail "$model: the saved image is not the package's image"
  echo "$model: $count WRITE BUFFER commands, $size bytes saved, exit code $code"
done <<ROWS
FPX-529-|241|0x1E0000
GYB-634-|129|0x100000
LBG-947-|111|0xDC000
ZGN-152-|248|0x1F0000
GLZ-596-|225|0x1BF000
PFK-398-|35|0x100000
JMB-607-|117|0xE8000
ROWS

[ $failures -eq 0 ] && echo "all update checks passed"
exit $((failures != 0))
