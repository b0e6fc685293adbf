#!/bin/sh
# In the guest (busybox sh): runs every case under CASES_DIR against simulated drives that the
# kernel's SCSI target presents, each drive a user-space backstore served by tcmu-simdrive,
# behind the loopback fabric, so that the updater reaches it as /dev/srN through SG_IO.
# Usage: tcmu-cases.sh CASES_DIR RESULTS_DIR
# A case directory holds:
#   program          the updater to run (statically linked, its package inside), or a script that
#                    runs one (CASE_DIR names the case's directory)
#   args             its arguments
#   simdrives.json   the drives, in the order of the target's LUNs
#   drives           how many drives (LUNs) the case has
#   cmd_time_out     optional: the backstore's command time-out in seconds (kernel default 30)
# Each case's results go to RESULTS_DIR/<case>/: code, run.out, outfile, before (trace lines the
# kernel's own commands wrote before the updater started), times, handler.err, simdrive-out/.
cases=$1
results=$2
config=/sys/kernel/config/target
grep -q configfs /proc/mounts || mount -t configfs none /sys/kernel/config
tpg=$config/loopback/naa.5001405000000001/tpgt_1
index=0

# The number of trace lines, once it has stopped growing (the kernel probes a new device with a
# burst of commands of its own).
settled_lines() {
  local last=-1 now stable=0
  while [ $stable -lt 3 ]; do
    now=$(cat "$1" 2>/dev/null | wc -l)
    if [ "$now" = "$last" ]; then stable=$((stable + 1)); else stable=0; fi
    last=$now
    sleep 0.2
  done
  echo "$last"
}

# CPU ticks (user system) of a process.
ticks() { awk '{print $14, $15}' "/proc/$1/stat"; }
# CPU ticks of the whole guest: user nice system idle iowait irq softirq.
cpu_ticks() { head -1 /proc/stat | cut -d' ' -f3-9; }

for dir in "$cases"/*/; do
  name=$(basename "$dir")
  index=$((index + 1))
  out=/run/cases/$name
  mkdir -p "$out"
  cp "$dir/simdrives.json" "$out/"
  count=$(cat "$dir/drives")
  devices=""
  i=0
  while [ $i -lt "$count" ]; do
    dev=c${index}d$i
    core=$config/core/user_$index/$dev
    mkdir -p "$core"
    echo "dev_config=sim/$dev" >"$core/control"
    echo "dev_size=1048576" >"$core/control"
    echo "hw_block_size=2048" >"$core/control"
    echo 1 >"$core/enable"
    [ -f "$dir/cmd_time_out" ] && cat "$dir/cmd_time_out" >"$core/attrib/cmd_time_out"
    for uio in /sys/class/uio/uio*; do
      case "$(cat "$uio/name")" in */$dev/sim/$dev) devices="$devices /dev/$(basename "$uio")" ;; esac
    done
    i=$((i + 1))
  done
  (cd "$out" && exec /bin/tcmu-simdrive "$out/simdrives.json" $devices 2>handler.err) &
  handler=$!
  mkdir -p "$tpg"
  i=0
  while [ $i -lt "$count" ]; do
    mkdir -p "$tpg/lun/lun_$i"
    [ $i = 0 ] && echo naa.5001405000000002 >"$tpg/nexus"
    ln -s "$config/core/user_$index/c${index}d$i" "$tpg/lun/lun_$i/drive"
    i=$((i + 1))
  done
  tries=0
  while [ "$(ls /dev/sr* 2>/dev/null | wc -l)" -lt "$count" ] && [ $tries -lt 100 ]; do sleep 0.1; tries=$((tries + 1)); done
  echo "$(ls /dev/sr* 2>/dev/null | tr '\n' ' ')" >"$out/devices"
  settled_lines "$out/simdrive-out/trace.jsonl" >"$out/before"

  # The updater runs from memory, not from the share.
  cp "$dir/program" /run/program
  echo "@@ case $name"
  handler_before=$(ticks $handler)
  cpu_before=$(cpu_ticks)
  start=$(cut -d' ' -f1 /proc/uptime)
  (cd "$out" && CASE_DIR=$dir exec time -v -o time.out timeout 300 /run/program $(cat "$dir/args") </dev/null >run.out 2>&1)
  echo $? >"$out/code"
  end=$(cut -d' ' -f1 /proc/uptime)
  handler_after=$(ticks $handler)
  cpu_after=$(cpu_ticks)
  settled_lines "$out/simdrive-out/trace.jsonl" >"$out/after"
  {
    echo "wall $start $end"
    echo "handler $handler_before $handler_after"
    echo "cpu $cpu_before"
    echo "cpu $cpu_after"
    echo "hz $(getconf CLK_TCK 2>/dev/null || echo 100)"
  } >"$out/times"

  # Take the drives away (the kernel removes the SCSI devices), then end the handler.
  i=0
  while [ $i -lt "$count" ]; do
    rm -f "$tpg/lun/lun_$i/drive"
    rmdir "$tpg/lun/lun_$i"
    i=$((i + 1))
  done
  echo NULL >"$tpg/nexus" 2>/dev/null
  kill $handler
  wait $handler
  echo $? >"$out/handler.code"
  i=0
  while [ $i -lt "$count" ]; do
    rmdir "$config/core/user_$index/c${index}d$i"
    i=$((i + 1))
  done
  rmdir "$config/core/user_$index" 2>/dev/null
  ls /dev/sr* >/dev/null 2>&1 && echo "@@ case $name: drives left behind: $(ls /dev/sr*)"
  mkdir -p "$results"
  cp -r "$out" "$results/"
  rm -rf "$out" /run/program
done
