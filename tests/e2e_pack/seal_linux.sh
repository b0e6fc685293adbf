#!/usr/bin/env bash
# The updater's seal check on the Linux program beside the simulated drive: a package built (and
# so sealed) by discprog-pack updates the drive and its report says "sealed": true; the default
# program (no seal) updates as before with "sealed": false; one byte changed in the image, in the
# store behind it, in the package information and in the seal: nothing is written, the drive is
# "failed" with the damage text, the run ends with 5, and a dry run (/check) ends the same way.
# Usage: seal_linux.sh DISCPROG DISCPROG_PACK WNASPI32_SO
set -u
program=$(readlink -f "$1")
pack=$(readlink -f "$2")
simlib=$(readlink -f "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
damage="The firmware package in this program is damaged: nothing was written."

run() {  # run DIR PROGRAM OPTIONS...: beside one simulated drive of the default model
  local dir=$1 updater=$2
  shift 2
  mkdir "$dir" && cp "$updater" "$dir/discprog" && cp "$simlib" "$dir/wnaspi32.so" && chmod go-w "$dir/wnaspi32.so"
  printf '{"drives":[{"adapter":0,"target":1,"model":"FKY-485-","revision":"1.00","key0F02":"5A 3C 96"}]}\n' \
    >"$dir/simdrives.json"
  (cd "$dir" && ./discprog "$@" /report:report.json </dev/null >run.out 2>&1; echo $? >code)
}
field() {  # field DIR EXPRESSION: a value of the report (r), as JSON
  python3 -c "import json,sys; r=json.load(open(sys.argv[1])); print(json.dumps($2))" "$1/report.json" 2>/dev/null
}
writes() { grep -c '"kind":"writeBuffer"' "$1/simdrive-out/trace.jsonl" 2>/dev/null; }

"$pack" extract "$program" --out default >/dev/null || fail "extract"
"$pack" build --program "$program" --out sealed --image default/image.bin --version 1.02 >/dev/null ||
  fail "build of a sealed package"
store=$(( $(grep -obUa '\[\[\[-->' sealed | head -1 | cut -d: -f1) + 6 ))

run good sealed /s
[ "$(cat good/code)" = 0 ] || fail "sealed package: exit code $(cat good/code): $(cat good/run.out)"
[ "$(writes good)" -gt 0 ] || fail "sealed package: nothing written"
[ "$(field good 'r["package"]["sealed"]')" = true ] || fail "sealed package: report $(field good 'r["package"]')"

run unsealed "$program" /s
[ "$(cat unsealed/code)" = 0 ] || fail "unsealed package: exit code $(cat unsealed/code)"
[ "$(field unsealed 'r["package"]["sealed"]')" = false ] || fail "unsealed package: report $(field unsealed 'r["package"]')"

# store offset: in the image, behind it (family E's tail part), the package information
# (imageSize), the seal's text and its digest.
for offset in 0x100 0xFFFFF 0x1BEFFF 0x300029 0x2FFFC3 0x2FFFF0; do
  cp sealed damaged-$offset
  byte=$(od -An -tu1 -j $((store + offset)) -N1 sealed | tr -d ' ')
  printf "\\x$(printf %02x $((byte ^ 0x01)))" | dd of=damaged-$offset bs=1 seek=$((store + offset)) conv=notrunc status=none
  for mode in /s /check; do
    dir=run-$offset-${mode#/}
    run "$dir" damaged-$offset $mode
    [ "$(cat "$dir/code")" = 5 ] || fail "$offset $mode: exit code $(cat "$dir/code")"
    [ "$(writes "$dir")" = 0 ] || fail "$offset $mode: $(writes "$dir") WRITE BUFFER commands reached the drive"
    [ "$(field "$dir" '[d["outcome"] for d in r["drives"] if d["compatible"]]')" = '["failed"]' ] ||
      fail "$offset $mode: outcomes $(field "$dir" 'r["drives"]')"
    grep -qF "$damage" "$dir/report.json" || fail "$offset $mode: no damage text in the report"
    [ "$(field "$dir" 'r["package"]["sealed"]')" != true ] || fail "$offset $mode: the report says sealed"
  done
done

[ $failures -eq 0 ] && echo "all seal checks of the updater passed"
exit $((failures != 0))
