#!/usr/bin/env bash
# The Windows updater's report and dry run under wine, beside the simulated drive library: an
# unattended update with /report:PATH, and /check, which sends nothing that writes and plans the
# WRITE BUFFER commands that the update sends; the plan goes to standard error.
# Usage: report_windows.sh WINDOWS_BUILD_DIR
set -u
here=$(dirname "$(readlink -f "$0")")
. "$here/../wine-gui.sh"

prepare() {  # prepare DIR: the updater, the simulated drive library and one drive below 1.01
  rm -rf "$work/$1"; mkdir "$work/$1"
  # An empty journal of update cycles: the prefix is shared with the other Windows runs.
  rm -rf "$WINEPREFIX/drive_c/ProgramData/discprog"
  cp "$win/app/Discprog.exe" "$win/sim/wnaspi32.dll" "$work/$1/"
  printf '{"drives":[{"adapter":0,"target":1,"revision":"1.00","idC0":"5A A5 3C C3 96 69","key0F02":"5A 3C 96"}]}\n' \
    >"$work/$1/simdrives.json"
}
run() {  # run DIR ARGS...
  local dir=$work/$1; shift
  (cd "$dir" && wrun "$dir/Discprog.exe" "$@" >"$dir/run.out" 2>"$dir/run.err"; echo $? >"$dir/code")
}
field() {  # field DIR PYTHON-EXPRESSION: with r = the report of DIR
  python3 - "$work/$1/report.json" "$2" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
value = eval(sys.argv[2])
print(json.dumps(value) if not isinstance(value, str) else value)
PY
}
expect() {
  local got
  got=$(field "$1" "$2" 2>&1)
  [ "$got" = "$3" ] || fail "$1: $2 is $got, not $3"
}
writebuffers() { grep -c '"kind":"writeBuffer"' "$work/$1/simdrive-out/trace.jsonl"; }

prepare check
run check /check /report:report.json
[ "$(cat "$work/check/code")" = 0 ] || fail "check: exit code $(cat "$work/check/code"): $(cat "$work/check/run.err")"
sent=$(grep -cE '"kind":"(writeBuffer|vendorWrite0F85|startStopUnit|other)"' "$work/check/simdrive-out/trace.jsonl")
[ "$sent" = 0 ] || fail "check: $sent commands that write reached the drive"
expect check 'r["run"] + "/" + r["drives"][0]["outcome"] + "/" + r["drives"][0]["address"]' "check/wouldUpdate/aspi 0:1:0"
tr -d '\r' <"$work/check/run.err" | grep -qF "WRITE BUFFER commands" || fail "check: no plan on standard error: $(cat "$work/check/run.err")"

prepare update
run update /s /report:report.json
[ "$(cat "$work/update/code")" = 0 ] || fail "update: exit code $(cat "$work/update/code")"
grep -qF '"revision": "1.01"' "$work/update/simdrive-out/drive-0-1/state.json" || fail "update: the drive was not updated"
expect update '[r["drives"][0][k] for k in ("outcome", "revisionBefore", "revisionAfter", "verified")]' '["updated", "1.00", "1.01", true]'
expect update 'r["drives"][0]["writeCommands"]' "$(writebuffers update)"
expect update 'r["drives"][0]["writeCommands"]' "$(field check 'r["drives"][0]["writeCommands"]')"
expect update '[r["run"], r["exitCode"], r["package"]["family"], len(r["package"]["sha256"])]' '["silent", 0, "E", 64]'
[ -z "$(find "$work/update" -name '.report.json.*')" ] || fail "update: a temporary file was left behind"

[ $failures -eq 0 ] && echo "all Windows report checks passed"
exit $((failures != 0))
