#!/usr/bin/env bash
# The per-drive report (/report:PATH) and the dry run (/check) of the real Linux updater beside
# simulated drives: what each drive's entry says against the drive's own state and trace, the
# package's SHA-256 against sha256sum of the extracted image, a report path that another user
# planted as a link, a dry run of a package of every family that sends nothing that writes and
# plans exactly the WRITE BUFFER commands that the real run then sends, the closing lines of a
# silent run, the report written at the start of a run (a killed run leaves it with a null exit
# code), the report's directory where other users may write, and -h / --help.
# The test runs in a network and mount namespace of its own with a private /run: the updater's
# check for a running copy (an abstract socket, a lock file in /run) meets no updater of another
# test or checkout on this machine, and they meet none of ours.
# Usage: report_linux.sh DISCPROG DISCPROG_PACK WNASPI32_SO
set -u
if [ "${DISCPROG_REPORT_TEST_PRIVATE:-}" != 1 ]; then
  command -v unshare >/dev/null || { echo "FAIL: unshare is not installed (util-linux)"; exit 1; }
  export DISCPROG_REPORT_TEST_PRIVATE=1
  # The system bus stays reachable in the private /run (a run asks logind for its sleep lock).
  exec unshare --net --mount --propagation private -- /bin/bash -c '
    bus=
    if [ -d /run/dbus ]; then bus=$(mktemp -d) && mount --bind /run/dbus "$bus" || exit 1; fi
    mount -t tmpfs -o mode=0755 tmpfs /run || exit 1
    if [ -n "$bus" ]; then mkdir /run/dbus && mount --move "$bus" /run/dbus && rmdir "$bus" || exit 1; fi
    exec /bin/bash "$0" "$@"' "$0" "$@"
fi
program=$(readlink -f "$1")
pack=$(readlink -f "$2")
library=$(readlink -f "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

run() {  # run DIR PROGRAM DESCRIPTION ARGS...
  local dir=$1 updater=$2 description=$3; shift 3
  rm -rf "$dir"; mkdir "$dir"
  cp "$updater" "$dir/discprog"; cp "$library" "$dir/"; chmod go-w "$dir/wnaspi32.so"
  printf '%s\n' "$description" >"$dir/simdrives.json"
  (cd "$dir" && ./discprog "$@" >run.out 2>run.err; echo $? >code)
}
drive() {  # drive TARGET MODEL REVISION [EXTRA FIELDS]
  printf '{"adapter":0,"target":%s,"model":"%s","revision":"%s","key0F02":"5A 3C 96"%s}' "$1" "$2" "$3" "${4:-}"
}
# json DIR PYTHON-EXPRESSION: evaluates the expression with r = the report of DIR.
json() {
  python3 - "$1/report.json" "$2" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
value = eval(sys.argv[2])
print(json.dumps(value) if not isinstance(value, str) else value)
PY
}
expect() {  # expect DIR EXPRESSION EXPECTED
  local got
  got=$(json "$1" "$2" 2>&1)
  [ "$got" = "$3" ] || fail "$1: $2 is $got, not $3"
}
writes_to() { grep '"kind":"writeBuffer"' "$1/simdrive-out/trace.jsonl" 2>/dev/null | grep -c "\"drive\":\"drive-0-$2\""; }

"$pack" extract "$program" --out default >/dev/null || fail "extract of the default package"
image_sha=$(sha256sum default/image.bin | cut -d' ' -f1)

# A successful update: the report beside the run, its package and its drive.
run ok "$program" "{\"drives\":[$(drive 1 FKY-485- 1.00)]}" /s /lfo /report:report.json </dev/null
[ "$(cat ok/code)" = 0 ] || fail "ok: exit code $(cat ok/code): $(cat ok/run.out ok/run.err)"
expect ok 'r["schema"]' 1
expect ok 'r["program"]' '{"name": "discprog", "version": "8.90"}'
expect ok 'r["host"]' "$(hostname)"
expect ok 'r["arguments"]' '["/s", "/lfo", "/report:report.json"]'
expect ok 'r["run"]' silent
expect ok '[r["package"][k] for k in ("model", "version", "kind", "family", "imageSize")]' '["FKY-485-", "1.01", "raw", "E", 1048576]'
expect ok 'r["package"]["sha256"]' "$image_sha"
expect ok 'r["started"] <= r["ended"] and r["ended"].endswith("Z")' true
expect ok '[r["drives"][0][k] for k in ("index", "address", "revisionBefore", "compatible", "outcome", "revisionAfter", "verified", "reason", "message")]' \
  '[0, "aspi 0:1:0", "1.00", true, "updated", "1.01", true, null, null]'
expect ok 'r["drives"][0]["writeCommands"]' "$(writes_to ok 1)"
expect ok 'r["exitCode"]' 0
grep -qF '"revision": "1.01"' ok/simdrive-out/drive-0-1/state.json || fail "ok: the drive was not updated"
grep -qxF 'Drive 0 (aspi 0:1:0) SIMDRIVE DVD-RW FKY485: 1.00 -> 1.01, updated' ok/run.out \
  || fail "ok: no closing line: $(cat ok/run.out)"
[ -z "$(find ok -name '.report.json.*')" ] || fail "ok: a temporary file was left behind"

# Two drives, one current, and another maker's drive beside them.
other='{"adapter":0,"target":3,"vendor":"OTHERCO","product":"BD-ROM XJ-7","revision":"0.90","model":"XJ-7000-","read0F00":[false,false]}'
run three "$program" "{\"drives\":[$(drive 1 FKY-485- 1.01),$(drive 2 FKY-485- 1.00),$other]}" /s /report:report.json </dev/null
[ "$(cat three/code)" = 0 ] || fail "three: exit code $(cat three/code)"
expect three '[d["outcome"] for d in r["drives"]]' '["current", "updated", "incompatible"]'
expect three '[d["compatible"] for d in r["drives"]]' '[true, true, false]'
expect three 'r["drives"][2]["vendor"] + "/" + r["drives"][2]["reason"]' 'OTHERCO/no vendor read answered and its vendor INQUIRY carries no identity pairs'
expect three '[d["writeCommands"] for d in r["drives"]]' "[$(writes_to three 1), $(writes_to three 2), $(writes_to three 3)]"
[ "$(grep -c '^Drive [0-9]' three/run.out)" = 2 ] || fail "three: not one line per compatible drive: $(cat three/run.out)"

# A failing WRITE BUFFER: its drive failed with the message, the exit code 5 in the report.
run failing "$program" "{\"drives\":[$(drive 1 FKY-485- 1.00 ',"faults":[{"kind":"writeBuffer","nth":10}]')]}" /s /report:report.json </dev/null
[ "$(cat failing/code)" = 5 ] || fail "failing: exit code $(cat failing/code)"
expect failing '[r["drives"][0][k] for k in ("outcome", "writeCommands", "revisionAfter")]' '["failed", 10, null]'
expect failing 'r["drives"][0]["message"].startswith("Error 973!!!")' true
expect failing 'r["exitCode"]' 5

# No drive at all.
run none "$program" '{"drives":[]}' /s /report:report.json </dev/null
expect none 'r["drives"]' '[]'
expect none 'r["exitCode"]' "$(cat none/code)"

# A stop request during the readiness wait: the drive's update is not confirmed.
rm -rf stopped; mkdir stopped
cp "$program" stopped/discprog; cp "$library" stopped/; chmod go-w stopped/wnaspi32.so
printf '{"drives":[%s]}\n' "$(drive 1 FKY-485- 1.00 ',"unitAttentionAfterSave":1000000')" >stopped/simdrives.json
(cd stopped && exec ./discprog /s /report:report.json >run.out 2>run.err </dev/null) &
pid=$!
for _ in $(seq 100); do
  waits=$(grep -c '"kind":"testUnitReady"' stopped/simdrive-out/trace.jsonl 2>/dev/null)
  [ "${waits:-0}" -ge 3 ] && break
  sleep 0.2
done
kill -TERM $pid
wait $pid; code=$?
[ $code = 5 ] || fail "stopped: exit code $code"
expect stopped '[r["drives"][0][k] for k in ("outcome", "message")]' '["failed", "Stopped while waiting for the drive: its update is not confirmed."]'
expect stopped 'r["exitCode"]' 5

# The report path is a link that another user planted: the link is replaced, its target is not
# written.
rm -rf linked; mkdir linked
echo "precious" >victim
ln -s "$work/victim" linked/report.json
cp "$program" linked/discprog; cp "$library" linked/; chmod go-w linked/wnaspi32.so
printf '{"drives":[%s]}\n' "$(drive 1 FKY-485- 1.00)" >linked/simdrives.json
(cd linked && ./discprog /s /report:report.json >run.out 2>&1 </dev/null)
[ "$(cat victim)" = precious ] || fail "linked: the link's target was written"
[ -f linked/report.json ] && [ ! -L linked/report.json ] || fail "linked: the report is not a file of its own"
expect linked 'r["drives"][0]["outcome"]' updated

# A report in a directory that does not exist: said on standard error, the exit code unchanged.
run nodir "$program" "{\"drives\":[$(drive 1 FKY-485- 1.00)]}" /s /report:missing/report.json </dev/null
[ "$(cat nodir/code)" = 0 ] || fail "nodir: exit code $(cat nodir/code)"
grep -qF "The report is not written to missing/report.json" nodir/run.err || fail "nodir: nothing said: $(cat nodir/run.err)"

# A report path that names a FIFO: left as it is, said on standard error.
rm -rf fifo; mkdir fifo; mkfifo fifo/report.json
cp "$program" fifo/discprog; cp "$library" fifo/; chmod go-w fifo/wnaspi32.so
printf '{"drives":[%s]}\n' "$(drive 1 FKY-485- 1.00)" >fifo/simdrives.json
(cd fifo && timeout 60 ./discprog /s /report:report.json >run.out 2>run.err </dev/null; echo $? >code)
[ "$(cat fifo/code)" = 0 ] || fail "fifo: exit code $(cat fifo/code)"
[ -p fifo/report.json ] || fail "fifo: the FIFO was replaced"
grep -qF "The report is not written to report.json: it is not a regular file." fifo/run.err || fail "fifo: nothing said: $(cat fifo/run.err)"

# The report is there from the start: a run by hand waits at its window (its standard input
# stays open and says nothing), and the report at PATH already says that the run began and has
# not ended; the report of an earlier run there is gone. Killed, the run leaves it so.
rm -rf early; mkdir early
cp "$program" early/discprog; cp "$library" early/; chmod go-w early/wnaspi32.so
printf '{"drives":[%s]}\n' "$(drive 1 FKY-485- 1.00)" >early/simdrives.json
cp ok/report.json early/report.json
mkfifo early/input
(cd early && exec ./discprog /report:report.json <input >run.out 2>run.err) &
pid=$!
exec 7>early/input
for _ in $(seq 600); do  # until the report changed or the run ended, at most a minute
  grep -qF '"exitCode": null' early/report.json 2>/dev/null && break
  kill -0 $pid 2>/dev/null || break
  sleep 0.1
done
expect early '[r["exitCode"], r["ended"], r["drives"], r["messages"], r["run"]]' '[null, null, [], [], "window"]'
expect early 'r["started"].endswith("Z") and r["arguments"] == ["/report:report.json"]' true
kill -KILL $pid 2>/dev/null; wait $pid 2>/dev/null
exec 7>&-
expect early 'r["exitCode"]' null
grep -qF '"revision": "1.00"' early/simdrive-out/drive-0-1/state.json || fail "early: the drive changed"

# Where others may write to the report's directory: a sticky one is used unless the name is
# another user's; one that is not sticky, or that belongs to another user, is refused; a link on
# the way is not followed. A refusal is said on standard error; the exit code stays the update's.
runto() {  # runto DIR REPORT: the default update in DIR, its report at REPORT
  run "$1" "$program" "{\"drives\":[$(drive 1 FKY-485- 1.00)]}" /s "/report:$2" </dev/null
}
refused() {  # refused DIR REPORT WHY
  [ "$(cat "$1/code")" = 0 ] || fail "$1: exit code $(cat "$1/code")"
  grep -qxF "The report is not written to $2: $3." "$1/run.err" || fail "$1: not said \"$3\": $(cat "$1/run.err")"
}
mkdir -m 1777 sticky open; chmod 1777 sticky; chmod 0777 open
touch sticky/taken.json; chown nobody sticky/taken.json
runto sticky-taken "$work/sticky/taken.json"
refused sticky-taken "$work/sticky/taken.json" "its name is taken by a file of another user (uid 65534) in a directory that others may write to"
[ "$(stat -c %U:%s sticky/taken.json)" = nobody:0 ] || fail "sticky-taken: the other user's file was replaced"
mkfifo sticky/fifo.json
runto sticky-fifo "$work/sticky/fifo.json"
refused sticky-fifo "$work/sticky/fifo.json" "it is not a regular file"
[ -p sticky/fifo.json ] || fail "sticky-fifo: the FIFO was replaced"
runto sticky-free "$work/sticky/free.json"
[ "$(cat sticky-free/code)" = 0 ] && ! grep -qF "The report is not written" sticky-free/run.err \
  || fail "sticky-free: $(cat sticky-free/code) $(cat sticky-free/run.err)"
[ "$(stat -c %U:%a sticky/free.json)" = root:644 ] && grep -qF '"exitCode": 0' sticky/free.json \
  || fail "sticky-free: no report of the run in the sticky directory"
runto to-open "$work/open/report.json"
refused to-open "$work/open/report.json" "its directory $work/open may be changed by other users and is not sticky"
install -d -m 0755 -o nobody theirs
runto to-theirs "$work/theirs/report.json"
refused to-theirs "$work/theirs/report.json" "its directory $work/theirs may be changed by other users and is not sticky"
mkdir -m 0755 real; ln -s real linkdir
runto linked-dir "$work/linkdir/report.json"
refused linked-dir "$work/linkdir/report.json" "a directory of its path, $work/linkdir, is a symbolic link, which is not followed"
[ -z "$(find open theirs real -mindepth 1)" ] || fail "a report was left where it is refused: $(find open theirs real -mindepth 1)"

# -h and --help: the usage text, nothing else.
for option in -h --help; do
  run "help$option" "$program" "{\"drives\":[$(drive 1 FKY-485- 1.00)]}" "$option" </dev/null
  grep -qF "/lfo: Make log file" "help$option/run.out" || fail "$option: no usage: $(cat "help$option/run.out")"
  [ ! -e "help$option/simdrive-out/trace.jsonl" ] || [ "$(wc -l <"help$option/simdrive-out/trace.jsonl")" = 0 ] \
    || fail "$option: drives were asked"
done

# The dry run on a package of every family: nothing that writes reaches the drive, and the plan
# is what the real run then sends.
for model in FKY-485- FPX-529- GYB-634- LBG-947- ZGN-152- GLZ-596- PFK-398- JMB-607-; do
  if [ "$model" = FKY-485- ]; then
    package=$program
  else
    package=pkg-$model
    "$pack" build --program "$program" --out "$package" --image default/image.bin --model "$model" \
      --version 1.02 --default-write-id 1 >build.out 2>&1 || { fail "build $model: $(cat build.out)"; continue; }
  fi
  description="{\"drives\":[$(drive 1 "$model" 1.00)]}"
  run "check-$model" "$package" "$description" /check /report:report.json </dev/null
  dir=check-$model
  [ "$(cat "$dir/code")" = 0 ] || fail "$dir: exit code $(cat "$dir/code"): $(cat "$dir/run.out")"
  sent=$(grep -cE '"kind":"(writeBuffer|vendorWrite0F85|startStopUnit|other)"' "$dir/simdrive-out/trace.jsonl")
  [ "$sent" = 0 ] || fail "$dir: $sent commands that write reached the drive"
  grep -qF '"revision": "1.00"' "$dir/simdrive-out/drive-0-1/state.json" || fail "$dir: the drive changed"
  expect "$dir" 'r["run"] + "/" + r["drives"][0]["outcome"]' check/wouldUpdate
  planned=$(json "$dir" 'r["drives"][0]["writeCommands"]')
  planned_bytes=$(json "$dir" 'r["drives"][0]["bytes"]')
  grep -qF "WRITE BUFFER commands" "$dir/run.out" || fail "$dir: no plan printed: $(cat "$dir/run.out")"
  run "real-$model" "$package" "$description" /s /report:report.json </dev/null
  real=real-$model
  [ "$(cat "$real/code")" = 0 ] || fail "$real: exit code $(cat "$real/code")"
  [ "$planned" = "$(writes_to "$real" 1)" ] || fail "$model: planned $planned WRITE BUFFER commands, the real run sent $(writes_to "$real" 1)"
  [ "$planned_bytes" = "$(json "$real" 'r["drives"][0]["bytes"]')" ] || fail "$model: planned $planned_bytes bytes"
  first=$(grep '"kind":"writeBuffer"' "$real/simdrive-out/trace.jsonl" | head -1 | sed 's/.*"cdb":"\([^"]*\)".*/\1/')
  grep -qF "first WRITE BUFFER: $first" "$dir/run.out" || fail "$model: the plan's first command is not $first: $(cat "$dir/run.out")"
  echo "$model: $planned WRITE BUFFER commands planned and sent"
done

# A dry run of family G with the Udata flag (its only path to the vendor write) and a package
# that ejects first: neither the Udata write nor WRITE BUFFER nor START STOP UNIT reaches the
# drive, and no eject question is reported. The real run of the same package then sends the
# Udata write, so the dry run had it to leave out.
"$pack" build --program "$program" --out pkg-udata --image default/image.bin --model JMB-607- --version 1.02 \
  --default-write-id 1 --flags 1 --default-eject-first 1 >build.out 2>&1 || fail "build pkg-udata: $(cat build.out)"
run check-udata pkg-udata "{\"drives\":[$(drive 1 JMB-607- 1.00)]}" /check /report:report.json </dev/null
[ "$(cat check-udata/code)" = 0 ] || fail "check-udata: exit code $(cat check-udata/code): $(cat check-udata/run.out)"
sent=$(grep -cE '"kind":"(writeBuffer|vendorWrite0F85|startStopUnit|other)"' check-udata/simdrive-out/trace.jsonl)
[ "$sent" = 0 ] || fail "check-udata: $sent commands that write reached the drive"
[ ! -e check-udata/simdrive-out/drive-0-1/udata.bin ] || fail "check-udata: the drive received Udata"
grep -qi eject check-udata/run.out check-udata/run.err && fail "check-udata: an eject question: $(cat check-udata/run.out)"
expect check-udata '[r["run"], r["drives"][0]["outcome"], r["messages"]]' '["check", "wouldUpdate", []]'
run real-udata pkg-udata "{\"drives\":[$(drive 1 JMB-607- 1.00)]}" /s /report:report.json </dev/null
[ "$(grep -c '"kind":"vendorWrite0F85"' real-udata/simdrive-out/trace.jsonl)" = 1 ] \
  || fail "real-udata: the real run did not send the Udata write"
[ "$(grep -c '"kind":"startStopUnit"' real-udata/simdrive-out/trace.jsonl)" = 1 ] \
  || fail "real-udata: the real run did not eject"

# A package that says 1.02 whose image names 1.01: the drive reports 1.01 after its update, which
# is not the package's version: "verified" is false (not true, not null), the run still ends as
# the update did.
"$pack" build --program "$program" --out pkg-unverified --image default/image.bin --version 1.02 \
  >build.out 2>&1 || fail "build pkg-unverified: $(cat build.out)"
run unverified pkg-unverified "{\"drives\":[$(drive 1 FKY-485- 1.00)]}" /s /report:report.json </dev/null
[ "$(cat unverified/code)" = 0 ] || fail "unverified: exit code $(cat unverified/code)"
expect unverified '[r["drives"][0][k] for k in ("outcome", "revisionAfter", "verified")]' '["updated", "1.01", false]'

[ $failures -eq 0 ] && echo "all report checks passed"
exit $((failures != 0))
