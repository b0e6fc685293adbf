#!/usr/bin/env bash
# The remote form of the simulated drive: the updater loads sim/remote/wnaspi32.so, which runs
# the simulator in simdrive-server. Each scenario runs twice, once beside the in-process library
# and once beside the remote one, and the two must agree: exit code, outfile, what the updater
# printed, and every file the simulator wrote (trace with the CRC of every block sent, drive
# state, saved images). simdrive-remote-check sends single requests to both libraries and
# compares every byte they give back. Then the server's failures: missing, untrusted, gone at
# once. No server may outlive its updater.
# Usage: remote_sim_linux.sh DISCPROG WNASPI32_SO REMOTE_WNASPI32_SO SIMDRIVE_SERVER REMOTE_CHECK
set -u
program=$(readlink -f "$1")
library=$(readlink -f "$2")
remote=$(readlink -f "$3")
server=$(readlink -f "$4")
check=$(readlink -f "$5")
work=$(readlink -f "$(mktemp -d)")
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mkdir bin && cp "$server" bin/simdrive-server && chmod go-w bin/simdrive-server

# run DIR LIBRARY DESCRIPTION INPUT ARGS...: the updater in a fresh directory with the library
# and the description; INPUT is its standard input. With SERVER=beside the server is copied next
# to the library and DISCPROG_SIM_SERVER is not set; else the variable holds $SERVER.
run() {
  local dir=$1 lib=$2 description=$3 input=$4; shift 4
  rm -rf "$dir"; mkdir "$dir"
  cp "$program" "$dir/discprog"; cp "$lib" "$dir/wnaspi32.so"; chmod go-w "$dir/wnaspi32.so"
  printf '%s\n' "$description" >"$dir/simdrives.json"
  local variable=${SERVER:-}
  if [ "$variable" = beside ]; then cp bin/simdrive-server "$dir/"; variable=; fi
  # Each run from an empty journal of update cycles (the test's own, in memory): a cut of the
  # reference run must not make the remote run resume its drive.
  [ "$(findmnt -n -o FSTYPE /var/lib/discprog 2>/dev/null)" = tmpfs ] && rm -f /var/lib/discprog/journal.json
  (cd "$dir" && printf '%b' "$input" | DISCPROG_SIM_SERVER="$variable" ./discprog "$@" >run.out 2>&1; echo $? >code)
}
drive() {  # drive MODEL [FAULTS [FIELDS]]: one drive of the model at revision 1.00
  printf '{"drives":[{"adapter":0,"target":1,"model":"%s","revision":"1.00","key0F02":"5A 3C 96","faults":[%s]%s}]}' "$1" "${2:-}" "${3:-}"
}
# Servers started from the files under DIR that are still running after a few seconds.
servers_left() {
  local dir=$1 n
  for n in $(seq 50); do
    local left=""
    for p in /proc/[0-9]*; do
      case "$(readlink "$p/exe" 2>/dev/null)" in "$dir"/*simdrive-server*) left="$left ${p#/proc/}" ;; esac
    done
    [ -z "$left" ] && return 0
    sleep 0.1
  done
  echo "$left"
}

# Scenarios: name | description | input | arguments | exit code | outfile | revision after ("-":
# no drive state is written). Both runs must give the expected results, and the same ones.
# "noanswer": the drive saves and then stops answering, so the update is not confirmed;
# "broken-json": the simulator cannot read its description, so no drive is found; "stop": the
# drive asks the program to stop at its 100th WRITE BUFFER (the server signals the updater, the
# library its own process), so the sequence ends, the update is not confirmed and the code is 5. "beside" finds
# the server next to the library file (loaded through /proc/self/fd); the others name it with
# DISCPROG_SIM_SERVER.
scenarios=(
  "silent|$(drive FKY-485-)||/s /lfo|0|0 |1.01|variable"
  "beside|$(drive FKY-485-)||/s /lfo|0|0 |1.01|beside"
  "failing|$(drive FKY-485- '{"kind":"writeBuffer","nth":10}')||/s /lfo|5|5 |1.00|variable"
  "window|$(drive FKY-485-)|u\n|/lfo|0|0 |1.01|variable"
  "startup|$(drive FKY-485-)||/lfo|0|0 |1.00|variable"
  "timeouts|$(drive FKY-485- '{"kind":"timeouts"}')||/s /lfo|0|0 |1.01|variable"
  "noanswer|$(drive FKY-485- '{"kind":"inquiry","afterSave":true,"noAnswer":true}')||/s /lfo|5|5 |1.01|variable"
  "two-drives|{\"drives\":[{\"adapter\":0,\"target\":1,\"model\":\"FKY-485-\",\"revision\":\"1.00\",\"key0F02\":\"5A 3C 96\"},{\"adapter\":1,\"target\":2,\"model\":\"FKY-485-\",\"revision\":\"0.90\",\"key0F02\":\"5A 3C 96\"}]}||/lfo|0|0 |1.00|variable"
  "stop|$(drive FKY-485- '' ',"stopAtWriteBuffer":100')||/s /lfo|5|5 |1.01|variable"
  "broken-json|{\"drives\":[{\"adapter\":0,\"target\":1,\"revison\":\"1.00\"}]}||/lfo|0|0 |-|variable"
)
for scenario in "${scenarios[@]}"; do
  IFS='|' read -r name description input args code outfile revision where <<<"$scenario"
  # shellcheck disable=SC2086
  # shellcheck disable=SC2086
  run "ref-$name" "$library" "$description" "$input" $args
  [ "$where" = beside ] && server_of_run=beside || server_of_run="$work/bin/simdrive-server"
  # shellcheck disable=SC2086
  SERVER=$server_of_run run "remote-$name" "$remote" "$description" "$input" $args
  ref=ref-$name; rem=remote-$name
  # Each run's own results, then the remote run against the in-process one.
  for dir in $ref $rem; do
    [ "$(cat $dir/code)" = "$code" ] || fail "$dir: exit code $(cat $dir/code), expected $code: $(cat $dir/run.out)"
    [ "$(cat $dir/outfile 2>/dev/null)" = "$outfile" ] || fail "$dir: outfile '$(cat $dir/outfile 2>/dev/null)', expected '$outfile'"
    if [ "$revision" = - ]; then
      [ ! -e $dir/simdrive-out/drive-0-1/state.json ] || fail "$dir: a drive state was written"
    else
      grep -qF "\"revision\": \"$revision\"" $dir/simdrive-out/drive-0-1/state.json ||
        fail "$dir: the drive is not at $revision: $(grep '"revision"' $dir/simdrive-out/drive-0-1/state.json)"
    fi
  done
  [ "$(cat $rem/code)" = "$(cat $ref/code)" ] || fail "$name: exit code $(cat $rem/code), in-process $(cat $ref/code)"
  cmp -s $ref/outfile $rem/outfile || fail "$name: outfile '$(cat $rem/outfile 2>/dev/null)', in-process '$(cat $ref/outfile 2>/dev/null)'"
  cmp -s $ref/run.out $rem/run.out || fail "$name: the updater printed something else: $(diff $ref/run.out $rem/run.out | head -20)"
  if [ -d $ref/simdrive-out ]; then
    diff -r $ref/simdrive-out $rem/simdrive-out >diff.out 2>&1 || fail "$name: the simulator's files differ: $(head -20 diff.out)"
  else
    [ ! -e $rem/simdrive-out ] || fail "$name: the server wrote files where the library wrote none"
  fi
  left=$(servers_left "$work") || true
  [ -z "$left" ] || fail "$name: servers still running: $left"
  echo "$name: exit code $(cat $rem/code), $(grep -c '"op"' $rem/simdrive-out/trace.jsonl 2>/dev/null || echo 0) requests, as in-process"
done
for dir in ref-silent remote-silent; do
  [ "$(grep -c '"kind":"writeBuffer"' $dir/simdrive-out/trace.jsonl)" = 224 ] || fail "$dir: not 224 WRITE BUFFER commands"
  # The image the drive saved: main part and tail of the default package's family (0xD0000 +
  # 0xEF000 bytes), naming the package's revision at 0x30.
  firmware=$dir/simdrive-out/drive-0-1/firmware.bin
  [ "$(stat -c %s $firmware 2>/dev/null)" = $((0x1BF000)) ] || fail "$dir: saved image of $(stat -c %s $firmware 2>/dev/null) bytes"
  [ "$(tail -c +$((0x30 + 1)) $firmware 2>/dev/null | head -c 4)" = 1.01 ] || fail "$dir: the saved image does not name 1.01"
done
for dir in ref-broken-json remote-broken-json; do
  grep -qF "simdrive: " $dir/run.out || fail "$dir: the simulator's reason is not on standard error"
done

# Request by request: both libraries in one process, the same description (a time-out request
# refused by a fault, INQUIRY unanswered from the second after the save).
mkdir requests && printf '%s\n' '{"record":false,"drives":[{"adapter":0,"target":1,"revision":"1.00","faults":[
  {"kind":"timeouts","nth":3},{"kind":"inquiry","afterSave":true,"nth":2,"noAnswer":true}]}]}' >requests/simdrives.json
(cd requests && DISCPROG_SIM_SERVER="$work/bin/simdrive-server" "$check" "$library" "$remote" >check.out 2>&1; echo $? >code)
cat requests/check.out
[ "$(cat requests/code)" = 0 ] || fail "single requests: the remote library answered otherwise"
left=$(servers_left "$work") || true
[ -z "$left" ] || fail "single requests: servers still running: $left"

# The server cannot serve: the updater finds no drive, as when the library cannot initialise,
# and the reason is given once. Cases: name | DISCPROG_SIM_SERVER | setup | message.
failures_table=(
  "missing|$work/bin/no-such-server||cannot start"
  "gone|/bin/true||the server has gone"
  "untrusted||chmod g+w remote-untrusted/simdrive-server|others may change"
  "absent||rm remote-absent/simdrive-server|no server beside the library"
)
run ref-nodrive "$library" '{"supportStatus":"0xE4"}' "" /s /lfo
# The reference itself: no drive found is a run with nothing to do, reported, and ends with 0.
[ "$(cat ref-nodrive/code)" = 0 ] || fail "no drive, in-process: exit code $(cat ref-nodrive/code): $(cat ref-nodrive/run.out)"
[ "$(cat ref-nodrive/outfile 2>/dev/null)" = "0 " ] || fail "no drive, in-process: outfile '$(cat ref-nodrive/outfile 2>/dev/null)'"
grep -qF "No device is recognized!" ref-nodrive/run.out || fail "no drive, in-process: not reported: $(cat ref-nodrive/run.out)"
[ ! -e ref-nodrive/simdrive-out/drive-0-1 ] || fail "no drive, in-process: a drive state was written"
for case in "${failures_table[@]}"; do
  IFS='|' read -r name variable setup message <<<"$case"
  dir=remote-$name
  rm -rf $dir && mkdir $dir
  cp bin/simdrive-server $dir/ && cp "$program" $dir/discprog
  cp "$remote" $dir/wnaspi32.so && chmod go-w $dir/wnaspi32.so
  printf '%s\n' "$(drive FKY-485-)" >$dir/simdrives.json
  [ -z "$setup" ] || $setup
  (cd $dir && DISCPROG_SIM_SERVER="$variable" ./discprog /s /lfo </dev/null >run.out 2>&1; echo $? >code)
  [ "$(cat $dir/code)" = "$(cat ref-nodrive/code)" ] || fail "$name: exit code $(cat $dir/code), $(cat ref-nodrive/code) without a drive"
  cmp -s $dir/outfile ref-nodrive/outfile || fail "$name: outfile '$(cat $dir/outfile)' not the one without a drive"
  [ "$(grep -c "simdrive-remote: .*$message" $dir/run.out)" = 1 ] || fail "$name: not once '$message': $(cat $dir/run.out)"
  [ ! -e $dir/simdrive-out ] || fail "$name: the simulator ran"
  left=$(servers_left "$work") || true
  [ -z "$left" ] || fail "$name: servers still running: $left"
  echo "$name: exit code $(cat $dir/code), $(grep simdrive-remote $dir/run.out)"
done

[ $failures -eq 0 ] && echo "all remote simulated-drive checks passed"
exit $((failures != 0))
