#!/usr/bin/env bash
# The real updater as root meets what other local users control and a caller that goes away or
# asks it to end: a listener of uid 65534 on the running copy's name, a planted outfile (symbolic
# link, FIFO), a reader that closes the pipe at once, and SIGTERM at the window, during the
# drive's write sequence and during a readiness wait that never ends. Each run beside the
# simulated drive library, under timeout.
# Usage: trust_linux.sh DISCPROG WNASPI32_SO
set -u
program=$(readlink -f "$1")
library=$(readlink -f "$2")
work=$(mktemp -d)
pid=
foreign=
trap '[ -n "$pid" ] && kill -KILL $pid 2>/dev/null; [ -n "$foreign" ] && kill $foreign 2>/dev/null
      exec 3>&- 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

drive() {  # drive [EXTRA FIELDS]: one drive of the default package's model at revision 1.00
  printf '{"drives":[{"adapter":0,"target":1,"model":"FKY-485-","revision":"1.00","key0F02":"5A 3C 96"%s}]}\n' "${1:-}"
}
fresh() {  # fresh DIR [DESCRIPTION]: a run directory with the program, the library and the drive
  rm -rf "$1"; mkdir "$1"
  cp "$program" "$1/discprog"
  if [ $# -ge 2 ]; then
    cp "$library" "$1/"; chmod go-w "$1/wnaspi32.so"
    printf '%s\n' "$2" >"$1/simdrives.json"
  fi
}
writes() { local n; n=$(grep -c '"kind":"writeBuffer"' "$1/simdrive-out/trace.jsonl" 2>/dev/null); echo "${n:-0}"; }
# wait_for FILE PATTERN [TENTHS]: until FILE holds PATTERN (fixed text)
wait_for() {
  for _ in $(seq "${3:-300}"); do grep -qF -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

# Another user's program that listens on the running copy's name is no running copy: the run
# goes on, updates the drive and says why. (Needs root to start the listener as uid 65534.)
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null && command -v perl >/dev/null; then
  fresh foreign "$(drive)"
  setpriv --reuid=65534 --regid=65534 --clear-groups perl -MSocket -e '
    my $s;
    socket($s, AF_UNIX, SOCK_STREAM, 0) && bind($s, pack_sockaddr_un("\0NVK Romwrite"))
      && listen($s, 4) or die "no listener: $!\n";
    $| = 1; print "listening\n"; sleep 300' >foreign/listener 2>&1 & foreign=$!
  if wait_for foreign/listener listening 100; then
    (cd foreign && timeout 120 ./discprog /s /lfo </dev/null >run.out 2>err); code=$?
    [ "$code" = 0 ] || fail "foreign listener: exit code $code $(cat foreign/err)"
    [ "$(cat foreign/outfile 2>/dev/null)" = "0 " ] || fail "foreign listener: outfile $(od -c foreign/outfile 2>&1)"
    [ "$(writes foreign)" = 224 ] || fail "foreign listener: the drive was not written ($(writes foreign) WRITE BUFFER)"
    grep -qF "held by a program of uid 65534, which is not trusted" foreign/err \
      || fail "foreign listener: not said: $(cat foreign/err)"
  else
    fail "foreign listener did not start: $(cat foreign/listener)"
  fi
  kill $foreign 2>/dev/null; wait $foreign 2>/dev/null; foreign=
else
  echo "SKIP: a listener of another user needs root, setpriv and perl"
fi

# A symbolic link named outfile is not followed: the file it points to stays as it was.
fresh link
printf 'secret\n' >link/victim; chmod 600 link/victim
ln -s victim link/outfile
(cd link && timeout 30 ./discprog /lfo </dev/null >run.out 2>err); code=$?
[ "$code" = 0 ] || fail "symlink outfile: exit code $code"
[ "$(cat link/victim)" = secret ] || fail "symlink outfile: the target was written: $(od -c link/victim)"
[ -L link/outfile ] || fail "symlink outfile: the link was replaced"
grep -qF "not written to outfile: it is a symbolic link" link/err || fail "symlink outfile: not said: $(cat link/err)"

# A FIFO named outfile does not hold the run.
fresh fifo
mkfifo fifo/outfile
(cd fifo && timeout 30 ./discprog /lfo </dev/null >run.out 2>err); code=$?
[ "$code" = 124 ] && fail "FIFO outfile: the run hung"
[ "$code" = 0 ] || fail "FIFO outfile: exit code $code"
grep -qF "not written to outfile: it is not a regular file" fifo/err || fail "FIFO outfile: not said: $(cat fifo/err)"

# A reader that closes the pipe at once, by hand (the window is printed, then Update; end of
# input answers the restart question No): the update completes and outfile holds its code.
fresh pipe "$(drive)"
(cd pipe && printf 'u\n' | timeout 120 ./discprog /lfo 2>err | true; echo "${PIPESTATUS[1]}" >code)
[ "$(cat pipe/code)" = 0 ] || fail "closed pipe: exit code $(cat pipe/code) $(cat pipe/err)"
[ "$(cat pipe/outfile 2>/dev/null)" = "0 " ] || fail "closed pipe: outfile $(od -c pipe/outfile 2>&1)"
[ "$(writes pipe)" = 224 ] || fail "closed pipe: $(writes pipe) WRITE BUFFER commands"
grep -qF '"revision": "1.01"' pipe/simdrive-out/drive-0-1/state.json || fail "closed pipe: the drive was not updated"

# start DIR ARGS...: the updater in the background, its input a FIFO held open by descriptor 3.
start() {
  local dir=$1; shift
  mkfifo "$dir/input"
  (cd "$dir" && exec ./discprog "$@" <input >run.out 2>err) & pid=$!
  exec 3>"$dir/input"
  started=$SECONDS
}
# finish DIR: waits for the updater (at most 60 s), writes its status to DIR/code
finish() {
  local waited=0
  while kill -0 $pid 2>/dev/null && [ $waited -lt 600 ]; do sleep 0.1; waited=$((waited + 1)); done
  kill -0 $pid 2>/dev/null && { fail "$1: still running 60 s after the signal"; kill -KILL $pid; }
  wait $pid; echo $? >"$1/code"
  pid=
  exec 3>&-
}
stopped_said() {  # stopped_said DIR CODE
  grep -qF "stopped by a termination request" "$1/err" && grep -qF "exit code $2" "$1/err" \
    || fail "$1: the stop and its code $2 were not said: $(cat "$1/err")"
}

# SIGTERM while the window waits for the user: it closes as the window does, with its code.
fresh window "$(drive)"
start window /lfo
wait_for window/run.out "Update F/W to" || fail "window: not shown: $(cat window/run.out)"
kill -TERM $pid
finish window
[ "$(cat window/code)" = 0 ] || fail "window: exit code $(cat window/code)"
[ "$(cat window/outfile)" = "0 " ] || fail "window: outfile $(od -c window/outfile)"
[ "$(writes window)" = 0 ] || fail "window: the drive was written"
stopped_said window 0

# SIGTERM during the write sequence: the sequence is not cut, the update is not confirmed (the
# request ends the readiness wait), the code is 5 and written. The drive itself sends the signal
# when its 100th of 224 WRITE BUFFER commands arrives, so the stop lands in the middle of the
# sequence however fast the machine is.
fresh cycle "$(drive ',"stopAtWriteBuffer":100')"
(cd cycle && timeout 120 ./discprog /s /lfo </dev/null >run.out 2>err; echo $? >code)
[ "$(grep -c '"stopRequested":true' cycle/simdrive-out/trace.jsonl)" = 1 ] || fail "cycle: the drive raised no stop"
[ "$(grep -n '"stopRequested":true' cycle/simdrive-out/trace.jsonl | cut -d: -f1)" = \
  "$(grep -n '"kind":"writeBuffer"' cycle/simdrive-out/trace.jsonl | sed -n 100p | cut -d: -f1)" ] \
  || fail "cycle: the stop was not raised at the 100th WRITE BUFFER"
[ "$(writes cycle)" = 224 ] || fail "cycle: the sequence was cut after $(writes cycle) WRITE BUFFER commands"
grep -qF '"saved":true' cycle/simdrive-out/trace.jsonl || fail "cycle: the drive did not save"
grep -qF '"revision": "1.01"' cycle/simdrive-out/drive-0-1/state.json || fail "cycle: the drive is not at 1.01"
[ "$(cat cycle/code)" = 5 ] || fail "cycle: exit code $(cat cycle/code)"
[ "$(cat cycle/outfile)" = "5 " ] || fail "cycle: outfile $(od -c cycle/outfile)"
stopped_said cycle 5

# SIGTERM during a readiness wait that would last its whole two minutes (a UNIT ATTENTION that
# never ends): the wait ends, 5.
fresh wait "$(drive ',"neverReady":true,"notReadySense":{"key":6,"asc":"0x29","ascq":0}')"
start wait /s /lfo
wait_for wait/simdrive-out/trace.jsonl '"saved":true' 1200 || fail "wait: the wait did not begin"
sleep 1
kill -TERM $pid
finish wait
[ $((SECONDS - started)) -lt 90 ] || fail "wait: the run took $((SECONDS - started)) s"
[ "$(cat wait/code)" = 5 ] || fail "wait: exit code $(cat wait/code)"
[ "$(cat wait/outfile)" = "5 " ] || fail "wait: outfile $(od -c wait/outfile)"
stopped_said wait 5

[ $failures -eq 0 ] && echo "all trust, file and signal checks passed"
exit $((failures != 0))
