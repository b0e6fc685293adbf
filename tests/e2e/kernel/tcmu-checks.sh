# The cases of the updater against simulated drives behind the kernel's SCSI target: what the
# guest runs (tcmu_prepare) and what its results must show (tcmu_check). Sourced by
# kernel_linux.sh, which sets host_program, pack, library and program (the static updater) and
# defines fail.
#
# Sourced with cache (the kernel cache directory), source_dir and, for the wine cases, win64 (a
# Windows x86_64 build directory) set.
#
# Each case also runs on this machine with the non-static updater beside the simulated ASPI
# library and the same description: the handler's trace of the updater's commands must equal that
# trace. The kernel's target core keeps a CDB at the standard length of its opcode group (10 bytes
# for 0x3B and the vendor group 0xF3), so CDBs are compared at that length; sense at the 14 bytes
# the updater asks for.

# A model of every family (two of family E), in the order of the families, with the size of
# the image the family's sequence saves: a tail part behind the main part, or the main part
# alone; family F saves its package's image (here the 1 MiB image). Behind the end of the
# package's image the store is zero.
tcmu_models=(FPX-529-:0x1E0000 GYB-634-:0x100000 LBG-947-:0xDC000 ZGN-152-:0x1F0000
  FKY-485-:0x1BF000 GLZ-596-:0x1BF000 PFK-398-:0x100000 JMB-607-:0xE8000)

tcmu_drive() {  # MODEL TARGET [FAULTS]: a drive of the model at revision 1.00
  printf '{"adapter":0,"target":%s,"model":"%s","revision":"1.00","key0F02":"5A 3C 96","faults":[%s]}' "$2" "$1" "${3:-}"
}

# tcmu_case SHARE NAME GUEST_PROGRAM HOST_PROGRAM ARGS DRIVE_JSON...: a case for the guest and
# its reference run here.
tcmu_case() {
  local share=$1 name=$2 guest_program=$3 reference_program=$4 args=$5
  shift 5
  local dir=$share/cases/$name host=$share/host/$name drives
  # KERNEL_TEST_CASES=REGEX: only the cases whose names match (while working on some of them).
  [[ $name =~ ${KERNEL_TEST_CASES:-.} ]] || return 0
  drives=$(IFS=,; echo "$*")
  mkdir -p "$dir" "$host"
  cp "$guest_program" "$dir/program"
  chmod +x "$dir/program"
  echo "$args" >"$dir/args"
  echo "$#" >"$dir/drives"
  printf '{%s"drives":[%s]}\n' "${TCMU_TOP:-}" "$drives" >"$dir/simdrives.json"
  cp "$dir/simdrives.json" "$host/simdrives.json"
  cp "$reference_program" "$host/discprog"
  cp "$library" "$host/"
  chmod go-w "$host/wnaspi32.so"
  local start tries=0
  # A root run of the updater that another test started on this machine makes this one end at
  # once (one root run at a time), before it reaches the drive: wait for it, up to a minute.
  while :; do
    start=$EPOCHREALTIME
    # shellcheck disable=SC2086
    (cd "$host" && fresh_journal ./discprog $args </dev/null >run.out 2>&1; echo $? >code)
    [ ! -s "$host/simdrive-out/trace.jsonl" ] && ! grep -qF '"record":false' "$host/simdrives.json" &&
      [ $tries -lt 60 ] || break
    tries=$((tries + 1))
    sleep 1
  done
  echo "$start $EPOCHREALTIME" >"$host/wall"
}

# fresh_journal COMMAND...: runs COMMAND with an empty journal of update cycles of its own (a
# private mount namespace, a tmpfs on the journal's directory) where one can be made, so that a
# reference run's cut is never resumed by another, nor left in this machine's journal.
fresh_journal() {
  if unshare --mount true 2>/dev/null && mkdir -p -m 0700 /var/lib/discprog 2>/dev/null; then
    unshare --mount --propagation private -- /bin/bash -c \
      'mount -t tmpfs -o mode=0700 tmpfs /var/lib/discprog || exit 1; exec "$@"' fresh_journal "$@"
  else
    "$@"
  fi
}

tcmu_prepare() {  # SHARE
  local share=$1 model name number=0
  mkdir -p "$share/packages"
  "$pack" extract "$program" --out "$share/packages/default" >/dev/null || return 1
  for model in "${tcmu_models[@]}"; do
    model=${model%%:*}
    number=$((number + 1))
    name=$(printf '%02d-family-%s' "$number" "$model")
    for kind in guest host; do
      local base=$program
      [ $kind = host ] && base=$host_program
      "$pack" build --program "$base" --out "$share/packages/$model-$kind" --image "$share/packages/default/image.bin" \
        --model "$model" --version 1.02 --default-write-id 1 >"$share/packages/$model.log" 2>&1 || return 1
    done
    "$pack" extract "$share/packages/$model-guest" --out "$share/packages/$model" >/dev/null || return 1
    tcmu_case "$share" "$name" "$share/packages/$model-guest" "$share/packages/$model-host" "/s /lfo" \
      "$(tcmu_drive "$model" 1)"
  done
  # The tenth WRITE BUFFER fails with sense; a drive that answers nothing after its save; two
  # drives of the package's model updated in one run.
  tcmu_case "$share" 20-write-fails "$program" "$host_program" "/s /lfo" \
    "$(tcmu_drive FKY-485- 1 '{"kind":"writeBuffer","nth":10}')"
  tcmu_case "$share" 21-silent-after-save "$program" "$host_program" "/s /lfo" \
    "$(tcmu_drive FKY-485- 1 '{"afterSave":true,"noAnswer":true}')"
  # The backstore fails a command its handler leaves unanswered after this many seconds.
  [ -d "$share/cases/21-silent-after-save" ] && echo 1 >"$share/cases/21-silent-after-save/cmd_time_out"
  tcmu_case "$share" 22-two-drives "$program" "$host_program" "/s /lfo" \
    "$(tcmu_drive FKY-485- 1)" "$(tcmu_drive FKY-485- 2)"
  # Another program holds the drive exclusively (as a burning program does) for the whole run:
  # the drive is found, and not written. (Every case above holds its drive for its cycle.)
  tcmu_case "$share" 23-held-elsewhere "$source_dir/tests/e2e/kernel/held-case.sh" "$host_program" "/s /lfo" \
    "$(tcmu_drive FKY-485- 1)"
  if [ -d "$share/cases/23-held-elsewhere" ]; then
    cp "$program" "$share/cases/23-held-elsewhere/discprog"
    "${CC:-cc}" -static -O2 -o "$share/cases/23-held-elsewhere/hold-exclusive" \
      "$source_dir/tests/e2e/kernel/hold_exclusive.c" || return 1
  fi
    [ -n "${win64:-}" ] && { tcmu_prepare_wine "$share" || return 1; }
  # For the figures in bench/README.md (KERNEL_TEST_BENCH=1): a family E and a family F update
  # with drives that write no files, as the in-process benchmarks describe them.
  if [ -n "${KERNEL_TEST_BENCH:-}" ]; then
    for model in FKY-485- PFK-398-; do
      TCMU_TOP='"record":false,' tcmu_case "$share" "30-bench-$model" "$share/packages/$model-guest" \
        "$share/packages/$model-host" "/s /lfo" "$(tcmu_drive "$model" 1)"
    done
  fi
}

# The Windows updater under wine in the guest (kernel/wine-case.sh), with a wine prefix of this
# machine's wine kept in the cache directory: the default package unattended, and a failing
# WRITE BUFFER. The reference runs are the Linux updater's with the same package.
tcmu_prepare_wine() {  # SHARE
  local share=$1 prefix=$cache/wineprefix identity name
  identity="$(wine --version 2>/dev/null) 64-bit"
  if [ "$(cat "$prefix/.kernel-test-ready" 2>/dev/null)" != "$identity" ]; then
    rm -rf "$prefix"
    mkdir -p "$prefix"
    (unset DISPLAY; WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
      wineboot -i </dev/null >/dev/null 2>&1; WINEPREFIX=$prefix wineserver -w)
    [ -f "$prefix/system.reg" ] || { echo "wineboot made no prefix in $prefix"; return 1; }
    echo "$identity" >"$prefix/.kernel-test-ready"
  fi
  tcmu_case "$share" 40-wine-default "$source_dir/tests/e2e/kernel/wine-case.sh" "$host_program" "/s /lfo" \
    "$(tcmu_drive FKY-485- 1)"
  tcmu_case "$share" 41-wine-write-fails "$source_dir/tests/e2e/kernel/wine-case.sh" "$host_program" "/s /lfo" \
    "$(tcmu_drive FKY-485- 1 '{"kind":"writeBuffer","nth":10}')"
  for name in 40-wine-default 41-wine-write-fails; do
    [ -d "$share/cases/$name" ] || continue
    cp "$win64/app/Discprog.exe" "$share/cases/$name/"
    readlink -f "$prefix" >"$share/cases/$name/wine-prefix"
  done
}

# tcmu_project TRACE DRIVE [FIRST_LINE]: the exec requests to DRIVE, one per line:
# cdb|dir|len|sent|crc32|sense|status|targetStatus
tcmu_project() {
  tail -n +"${3:-1}" "$1" | awk -v drive="$2" '
    function get(name,   r) {
      if (!match($0, "\"" name "\":(\"[^\"]*\"|[0-9]+)")) return "-"
      r = substr($0, RSTART + length(name) + 3, RLENGTH - length(name) - 3)
      gsub(/"/, "", r)
      return r
    }
    /"op":"exec"/ && index($0, "\"drive\":\"" drive "\"") {
      cdb = get("cdb")
      group = int((index("0123456789ABCDEF", substr(cdb, 1, 1)) - 1) / 2)
      split("6 10 10 12 16 12 10 10", lengths, " ")
      cdb = substr(cdb, 1, lengths[group + 1] * 3 - 1)
      sense = get("sense")
      if (sense != "-") sense = substr(sense, 1, 14 * 3 - 1)
      print cdb "|" get("dir") "|" get("len") "|" get("sent") "|" get("crc32") "|" sense "|" get("status") "|" get("targetStatus")
    }'
}

# The updater's own commands among a drive's projected lines: the kernel opens the device before
# them (GET EVENT STATUS, TEST UNIT READY, READ TOC, READ CAPACITY ...) and closes it after
# them; only opcodes the updater never sends (anything but INQUIRY, TEST UNIT READY, START STOP
# UNIT, 0xF3 and WRITE BUFFER) mark those bursts, and the TEST UNIT READY commands right behind a
# GET EVENT STATUS. (Under wine, wine itself opens the device and reads its first blocks before
# the updater's first command.) A drive's cycle opens it a second time, exclusively, and closes
# that descriptor at the cycle's end: the kernel's bursts of that open and close fall among the
# updater's commands; there one TEST UNIT READY right behind a command of the kernel's is the
# kernel's too (its event check), a second one is the updater's. Prints the lines with O|
# (opening), U| (the updater's), K| (the kernel's among them) or C| (closing).
tcmu_split() {
  awk -F'|' '
    { line[NR] = $0; op[NR] = substr($1, 1, 2)
      kernel[NR] = (op[NR] != "12" && op[NR] != "00" && op[NR] != "1B" && op[NR] != "F3" && op[NR] != "3B")
      if (!first && !kernel[NR] && op[NR] != "00") first = NR }
    END {
      if (!first) first = NR + 1
      last_open = 0; for (i = 1; i < first; i++) if (kernel[i]) last_open = i
      # An open that finds no new medium ends with the event check: GET EVENT STATUS, then
      # TEST UNIT READY.
      if (last_open && op[last_open] == "4A")
        while (last_open + 1 < first && op[last_open + 1] == "00") last_open++
      last = 0
      for (i = last_open + 1; i <= NR; i++) {
        theirs[i] = kernel[i] || (op[i] == "00" && i > last_open + 1 && kernel[i - 1])
        if (!theirs[i]) last = i
      }
      for (i = 1; i <= NR; i++) print (i <= last_open ? "O" : i > last ? "C" : theirs[i] ? "K" : "U") "|" line[i]
    }'
}

tcmu_check() {  # SHARE CONSOLE
  local share=$1 console=$2 dir name results host before trace drive model lines size
  for dir in "$share"/cases/*/; do
    name=$(basename "$dir")
    results=$share/results/$name
    host=$share/host/$name
    if [ ! -f "$results/code" ]; then
      fail "$name: the guest did not run the case"
      continue
    fi
    [ "$(cat "$results/handler.code")" = 0 ] || fail "$name: the handler ended with $(cat "$results/handler.code"): $(cat "$results/handler.err")"
    case $name in
      30-bench-*)
        [ "$(cat "$results/code")" = 0 ] || fail "$name: exit code $(cat "$results/code"): $(cat "$results/run.out")"
        tcmu_figures "$name" "$results" "$share/results/$(ls "$share/results" | grep -m1 -- "-family-${name#30-bench-}")"
        echo "$name: the same update in-process on this machine (whole process, no files): $(awk '{printf "%.1f", ($2 - $1) * 1000}' "$host/wall") ms"
        continue
        ;;
    esac
    trace=$results/simdrive-out/trace.jsonl
    before=$(cat "$results/before")
    # The kernel's commands when the drives appeared all came before the updater started.
    [ "$before" -gt 0 ] || fail "$name: no command of the kernel's own reached the handler before the run"
    for drive in $(sed -n 's/.*"name": "\(drive-[0-9-]*\)".*/\1/p' "$results"/simdrive-out/drive-*/state.json); do
      lines=$(tcmu_project "$trace" "$drive" $((before + 1)) | tcmu_split)
      grep -v '^U|' <<<"$lines" | grep -qE '^[OC]\|(12|1B|F3|3B) ' &&
        fail "$name: $drive: an updater's command outside its run: $(grep -v '^U|' <<<"$lines" | tr '\n' ' ')"
      echo "$lines" | sed -n 's/^U|//p' >"$results/$drive.updater"
      if [ ! -s "$host/simdrive-out/trace.jsonl" ]; then
        fail "$name: the reference run on this machine wrote no trace (exit code $(cat "$host/code")): $(cat "$host/run.out")"
        continue
      fi
      # Through the pass-through port the updater finds a drive by two INQUIRY commands of 36
      # bytes; through ASPI by the device type, without a command.
      { printf '12 00 00 00 24 00|in|36|36|-|-|1|0\n%.0s' 1 2
        tcmu_project "$host/simdrive-out/trace.jsonl" "$drive"; } >"$results/$drive.reference"
    done
    case $name in
      *-family-*)
        model=${name#*-family-}
        size=$(printf '%s\n' "${tcmu_models[@]}" | sed -n "s/^$model://p")
        tcmu_expect_update "$name" "$results" "$host" drive-0-1 "$share/packages/$model/image.bin" "$size"
        ;;
      20-write-fails | 41-wine-write-fails)
        [ "$(cat "$results/code")" = 5 ] || fail "$name: exit code $(cat "$results/code"): $(cat "$results/run.out")"
        [ "$(tr -d '\r' <"$results/outfile")" = "5 " ] || fail "$name: outfile $(cat "$results/outfile")"
        [ "$name" = 20-write-fails ] && { grep -qF "Error 973!!!" "$results/run.out" || fail "$name: no message 973: $(cat "$results/run.out")"; }
        # Nothing from the updater after the failed block: its last command is the tenth WRITE
        # BUFFER, answered with the drive's sense.
        [ "$(grep -c '^3B ' "$results/drive-0-1.updater")" = 10 ] || fail "$name: not 10 WRITE BUFFER commands"
        tail -1 "$results/drive-0-1.updater" | grep -qE '^3B [^|]*\|out\|8192\|[^|]*\|[0-9A-F]{8}\|70 00 04 00 00 00 00 0A 00 00 00 00 44 00\|4\|2$' ||
          fail "$name: the updater's last command is not the failed WRITE BUFFER: $(tail -1 "$results/drive-0-1.updater")"
        tcmu_same_trace "$name" "$results" drive-0-1
        ;;
      23-held-elsewhere)
        [ "$(cat "$results/code")" = 5 ] || fail "$name: exit code $(cat "$results/code"): $(cat "$results/run.out")"
        [ "$(cat "$results/outfile")" = "5 " ] || fail "$name: outfile $(cat "$results/outfile")"
        grep -qF "in use by another program" "$results/run.out" || fail "$name: no 'in use': $(cat "$results/run.out")"
        grep -qE '^(3B|F3 0F 85)' "$results/drive-0-1.updater" && fail "$name: the held drive was written"
        grep -c '^12 ' "$results/drive-0-1.updater" | awk '{exit !($1 >= 2)}' || fail "$name: the drive was not found"
        ;;
      21-silent-after-save)
        [ "$(cat "$results/code")" = 5 ] || fail "$name: exit code $(cat "$results/code"): $(cat "$results/run.out")"
        [ "$(cat "$results/outfile")" = "5 " ] || fail "$name: outfile $(cat "$results/outfile")"
        grep -qF "Flash may error" "$results/run.out" || fail "$name: no 'Flash may error': $(cat "$results/run.out")"
        grep -q '"saved":true' "$trace" || fail "$name: the drive never saved"
        # The wait is bounded: the run ends within a minute of the drive's silence.
        tcmu_seconds "$results" | awk '{exit !($1 < 90)}' || fail "$name: the run took $(tcmu_seconds "$results") s"
        ;;
      40-wine-default)
        tcmu_expect_update "$name" "$results" "$host" drive-0-1 "$share/packages/default/image.bin" 0x1BF000
        ;;
      22-two-drives)
        tcmu_expect_update "$name" "$results" "$host" drive-0-1 "$share/packages/default/image.bin" 0x1BF000
        tcmu_expect_update "$name" "$results" "$host" drive-0-2 "$share/packages/default/image.bin" 0x1BF000
        ;;
    esac
    echo "$name: exit code $(cat "$results/code"), $(grep -c '^3B ' "$results/drive-0-1.updater") WRITE BUFFER commands, $(tcmu_seconds "$results") s"
    tcmu_figures "$name" "$results" "$results"
  done
  grep -q '^@@ case .*left behind' <<<"$console" && fail "$(grep '^@@ case .*left behind' <<<"$console")"
}

# One line of figures for a run: its wall time; the updater's CPU time (user + system); the
# handler's; the guest's system, interrupt and soft-interrupt time in all; the commands the
# handler received while the updater ran (taken from COUNTED, a recorded run of the same case
# when this one writes no trace). Times in ms.
tcmu_figures() {  # NAME RESULTS COUNTED
  local commands=0
  [ -f "$3/after" ] && [ -f "$3/before" ] && commands=$(($(cat "$3/after") - $(cat "$3/before")))
  awk -v name="$1" -v commands="$commands" '
    FILENAME ~ /times$/ && $1 == "wall" { wall = ($3 - $2) * 1000 }
    FILENAME ~ /times$/ && $1 == "hz" { hz = $2 }
    FILENAME ~ /times$/ && $1 == "handler" { hu = $4 - $2; hs = $5 - $3 }
    FILENAME ~ /times$/ && $1 == "cpu" { n++; for (i = 2; i <= 8; i++) c[n, i] = $i }
    FILENAME ~ /time.out$/ && /User time/ { uu = $NF * 1000 }
    FILENAME ~ /time.out$/ && /System time/ { us = $NF * 1000 }
    END {
      ms = 1000 / hz
      kernel = (c[2, 4] - c[1, 4] + c[2, 7] - c[1, 7] + c[2, 8] - c[1, 8]) * ms
      printf "%s figures: wall %.0f ms; updater %.0f + %.0f ms; handler %.0f + %.0f ms; guest kernel %.0f ms (%.2f ms per command of %d); idle %.0f ms\n",
        name, wall, uu, us, hu * ms, hs * ms, kernel, commands ? kernel / commands : 0, commands, (c[2, 5] - c[1, 5]) * ms
    }' "$2/times" "$2/time.out"
}

tcmu_seconds() {  # RESULTS: the updater's wall time in the guest
  awk '$1 == "wall" {printf "%.2f\n", $3 - $2}' "$1/times"
}

# The whole update of one drive: exit 0, the drive at the image's revision, the saved image
# byte for byte the first SIZE bytes of the package's image (zeros behind its end), the updater's
# commands as in the reference.
tcmu_expect_update() {  # NAME RESULTS HOST DRIVE IMAGE SIZE
  local name=$1 results=$2 host=$3 drive=$4 image=$5 size=$(($6)) firmware
  [ "$(cat "$results/code")" = 0 ] || fail "$name: exit code $(cat "$results/code"): $(cat "$results/run.out")"
  [ "$(tr -d '\r' <"$results/outfile")" = "0 " ] || fail "$name: outfile $(cat "$results/outfile")"
  grep -qF '"revision": "1.01"' "$results/simdrive-out/$drive/state.json" || fail "$name: $drive is not at 1.01"
  firmware=$results/simdrive-out/$drive/firmware.bin
  if [ ! -f "$firmware" ]; then
    fail "$name: $drive saved no image"
  else
    cmp -s "$firmware" <({ head -c "$size" "$image"; head -c "$size" /dev/zero; } | head -c "$size") ||
      fail "$name: $drive's saved image ($(stat -c %s "$firmware") bytes) is not the package's first $size bytes"
    cmp -s "$firmware" "$host/simdrive-out/$drive/firmware.bin" || fail "$name: $drive's image differs from the reference run's"
  fi
  [ "$(cat "$host/code")" = 0 ] || fail "$name: the reference run ended with $(cat "$host/code")"
  tcmu_same_trace "$name" "$results" "$drive"
}

tcmu_same_trace() {  # NAME RESULTS DRIVE
  local name=$1 results=$2 drive=$3
  [ -s "$results/$drive.reference" ] || { fail "$name: $drive: the reference trace is empty"; return; }
  if ! cmp -s "$results/$drive.updater" "$results/$drive.reference"; then
    fail "$name: $drive: the handler's trace differs from the reference's ($(wc -l <"$results/$drive.updater") and $(wc -l <"$results/$drive.reference") commands):"
    diff "$results/$drive.updater" "$results/$drive.reference" | head -10
  fi
}
