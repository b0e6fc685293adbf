#!/usr/bin/env bash
# The real updater on a real kernel: boots this machine's Debian kernel under QEMU with two SCSI
# CD drives (one as QEMU presents it, one with an identity of its own) and runs the statically
# linked updater in the guest, once as root and once as a user who may not open the drives.
# The guest prints what it saw on its serial console; this script checks it.
# In the same boot, when the simulator's programs are given, the updater then writes simulated
# drives through SG_IO: the kernel's SCSI target presents each drive (a user-space backstore
# that tcmu-simdrive serves) as /dev/srN, one case after another (kernel/tcmu-cases.sh), with
# the files of each case on a 9p share; kernel/tcmu-checks.sh checks them against the same
# updater on the simulated ASPI library on this machine.
# With a Windows x86_64 build directory as well, Discprog.exe runs under wine in the guest (from
# this machine's root file system, shared read-only) and writes a drive through the same kernel.
# Usage: kernel_linux.sh DISCPROG_STATIC [CACHE_DIR [DISCPROG DISCPROG_PACK WNASPI32_SO TCMU_SIMDRIVE [WIN64_DIR]]]
# Exit code 77 (skipped) only where QEMU or a kernel to boot is missing.
# KERNEL_TEST_BENCH=1 adds the runs of bench/README.md's figures; KERNEL_TEST_KEEP=DIR keeps the
# cases, their results and the reference runs in DIR; KERNEL_TEST_CASES=REGEX runs only the
# cases whose names match.
set -u
program=$(readlink -f "${1:?usage: kernel_linux.sh DISCPROG_STATIC [CACHE_DIR [DISCPROG DISCPROG_PACK WNASPI32_SO TCMU_SIMDRIVE]]}")
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'guest_stop; [ -n "${KERNEL_TEST_KEEP:-}" ] && cp -r "$work/share" "$KERNEL_TEST_KEEP"; rm -rf "$work"' EXIT
trap 'exit 1' INT TERM
cache=${2:-$work/cache}
tcmu=false
if [ $# -ge 6 ]; then
  tcmu=true
  host_program=$(readlink -f "$3")
  pack=$(readlink -f "$4")
  library=$(readlink -f "$5")
  handler=$(readlink -f "$6")
  win64=
  [ $# -ge 7 ] && win64=$(readlink -f "$7")
fi
# shellcheck source=../drive/kernel/guest.sh
source "$source_dir/tests/drive/kernel/guest.sh"

if ! reason=$(guest_check); then
  echo "SKIP: cannot boot a guest: $reason"
  exit 77
fi
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

root=$work/root
modules=(virtio_pci virtio_scsi sr_mod)
$tcmu && modules+=(sg tcm_loop target_core_user 9pnet_virtio 9p)
$tcmu && [ -n "$win64" ] && modules+=(overlay)
guest_root "$root" "${modules[@]}" || { echo "FAIL: kernel modules not found"; exit 1; }
# The PCLMUL variant of the CRC-T10DIF code needs a processor feature that TCG's CPU lacks; the
# generic one serves.
grep -v crct10dif-pclmul "$root/etc/guest-modules" >"$root/etc/guest-modules.new"
mv "$root/etc/guest-modules.new" "$root/etc/guest-modules"
cp "$program" "$root/bin/discprog"
share=$work/share
mkdir -p "$share"
if $tcmu; then
  cp "$handler" "$root/bin/tcmu-simdrive"
  cp "$source_dir/tests/e2e/kernel/tcmu-cases.sh" "$root/bin/tcmu-cases"
  # shellcheck source=kernel/tcmu-checks.sh
  source "$source_dir/tests/e2e/kernel/tcmu-checks.sh"
  tcmu_prepare "$share" || { echo "FAIL: the cases could not be prepared"; exit 1; }
fi
printf 'root:x:0:0:root:/root:/bin/sh\nuser:x:1000:1000:user:/home/user:/bin/sh\n' >"$root/etc/passwd"
printf 'root:x:0:\nuser:x:1000:\n' >"$root/etc/group"
cat >"$root/init" <<'EOF'
#!/bin/sh
export PATH=/bin
mount -t proc proc /proc; mount -t sysfs sys /sys; mount -t devtmpfs dev /dev
echo "@@ init"
for module in $(cat /etc/guest-modules); do insmod "$module" || echo "@@ insmod failed: $module"; done
# The drives appear when the SCSI scan has reached them.
tries=0
while { [ ! -e /dev/sr0 ] || [ ! -e /dev/sr1 ]; } && [ $tries -lt 150 ]; do sleep 0.2; tries=$((tries + 1)); done
chown root:root /dev/sr*; chmod 0660 /dev/sr*
echo "@@ drives $(echo /dev/sr*)"

# report NAME: the run's exit code, its output line by line and its log file's bytes.
report() {
  echo "@@ $1 exit $2"
  sed "s/^/$1| /" "$3/run.out"
  echo "@@ $1 outfile $([ -f "$3/outfile" ] && hexdump -ve '1/1 "%02x "' "$3/outfile" || echo none)"
}

mkdir -p /run/root && cd /run/root
timeout 120 /bin/discprog /lfo </dev/null >run.out 2>&1
report root $? /run/root

mkdir -p /home/user && chown 1000:1000 /home/user
su user -s /bin/sh -c 'cd /home/user && echo "@@ user id $(id -u):$(id -g)" &&
  timeout 120 /bin/discprog /lfo </dev/null >run.out 2>&1; echo $? >code'
report user "$(cat /home/user/code)" /home/user

# The simulated drives behind the kernel's SCSI target, once QEMU's drives are gone.
if [ -d /sys/module/tcm_loop ]; then
  for device in /sys/class/scsi_device/*/device/delete; do echo 1 >"$device"; done
  mkdir -p /share
  if mount -t 9p -o trans=virtio,version=9p2000.L share /share; then
    sh /bin/tcmu-cases /share/cases /share/results
  else
    echo "@@ the share cannot be mounted"
  fi
fi

echo "@@ done"
poweroff -f
EOF
chmod +x "$root/init"
guest_pack "$root" "$work/initrd.gz"
kernel=$(guest_kernel "$cache")

# The second drive holds a medium; vendor, product and revision as its INQUIRY answers them.
# QEMU logs every command that reaches a drive (target, opcode, direction) to scsi.log.
dd if=/dev/zero of="$work/disc.iso" bs=2048 count=64 2>/dev/null
log=$work/console.log
start=$(date +%s%N)
share_args=()
$tcmu && share_args=(-fsdev "local,id=share,path=$share,security_model=none" -device virtio-9p-pci,fsdev=share,mount_tag=share)
# wine's processes need more memory than the guest's default.
$tcmu && [ -n "$win64" ] && share_args+=(-m 768 -fsdev local,id=hostroot,path=/,security_model=none,readonly=on,multidevs=remap
  -device virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot)
guest_boot "$kernel" "$work/initrd.gz" "$log" 900 "${share_args[@]}" \
  -trace enable=scsi_req_parsed -trace enable=scsi_req_parse_bad -D "$work/scsi.log" \
  -device virtio-scsi-pci,id=scsi0 \
  -drive if=none,id=cd0,media=cdrom -device scsi-cd,drive=cd0,bus=scsi0.0,scsi-id=0 \
  -drive if=none,id=cd1,media=cdrom,file="$work/disc.iso",format=raw,read-only=on \
  -device scsi-cd,drive=cd1,bus=scsi0.0,scsi-id=2,vendor=TESTVNDR,product=CD-RW\ KERNELTEST,ver=9.87
status=$?
elapsed=$((($(date +%s%N) - start) / 10000000))
seconds=$((elapsed / 100)).$(printf %02d $((elapsed % 100)))
console=$(tr -d '\r' <"$log")
echo "guest ($(guest_accel), $(basename "$kernel")) ran for ${seconds}s, QEMU status $status"
if ! grep -qx '@@ done' <<<"$console"; then
  echo "FAIL: the guest did not finish; its console:"
  echo "$console" | tail -40
  exit 1
fi

lines() { sed -n "s/^$1| //p" <<<"$console"; }
marker() { sed -n "s/^@@ $1 //p" <<<"$console"; }
# The last of the panel's texts that the run printed.
last_panel() { lines "$1" | grep -xE "Can't recognize device!|No compatible device is detected!" | tail -1; }

[ "$(marker drives)" = "/dev/sr0 /dev/sr1" ] || fail "the guest has drives: $(marker drives)"
grep -q '^@@ insmod failed' <<<"$console" && fail "$(grep '^@@ insmod failed' <<<"$console")"

# As root: both drives found through SG_IO and listed from their INQUIRY data; none of them
# answers the vendor commands, so none is compatible.
out=$(lines root)
[ "$(marker 'root exit')" = 0 ] || fail "root run exit code $(marker 'root exit')"
[ "$(marker 'root outfile')" = "30 20 0a " ] || fail "root run outfile bytes: $(marker 'root outfile')"
grep -qx "Drives:" <<<"$out" || fail "root run lists no drives"
listed=$(grep -E '^ [ >] [0-9]+: ' <<<"$out" | sed -E 's/^ [ >] [0-9]+: //' | sort)
expected=$(printf '%s\n' "QEMU    QEMU CD-ROM     2.5+" "TESTVNDRCD-RW KERNELTEST9.87" | sort)
[ "$listed" = "$expected" ] || fail "root run drive list: $(grep -E '^ [ >] [0-9]+: ' <<<"$out")"
grep -qE '^ [ >] 0: ' <<<"$out" && grep -qE '^ [ >] 1: ' <<<"$out" || fail "drive numbers are not 0 and 1"
grep -qF "You don't have administrator right" <<<"$out" && fail "root run shows the no-device box"
[ "$(last_panel root)" = "No compatible device is detected!" ] ||
  fail "root run ends with panel text '$(last_panel root)'"

# Nothing was written to a drive that is not compatible: no WRITE BUFFER (0x3B) reached either
# drive. The log must show both drives' INQUIRY commands, else it proves nothing.
commands=$(sed -nE 's/.*scsi_req_parse[a-z_]* target ([0-9]+) lun [0-9]+ tag [0-9]+ command ([0-9]+).*/\1 \2/p' "$work/scsi.log")
for target in 0 2; do
  grep -qx "$target 18" <<<"$commands" || fail "QEMU's log shows no INQUIRY for drive $target"
done
grep -E '^[0-9]+ 59$' <<<"$commands" && fail "WRITE BUFFER reached a drive"

# As a user who may not open the drives: no device, the box that says so, and a clean end.
out=$(lines user)
[ "$(marker 'user id')" = 1000:1000 ] || fail "the second run was not a user's: $(marker 'user id')"
[ "$(marker 'user exit')" = 0 ] || fail "user run exit code $(marker 'user exit')"
[ "$(marker 'user outfile')" = "30 20 0a " ] || fail "user run outfile bytes: $(marker 'user outfile')"
grep -qxF "You don't have administrator right to process." <<<"$out" || fail "user run shows no no-device box"
grep -qE '^ [ >] [0-9]+: ' <<<"$out" && fail "user run lists drives"

$tcmu && tcmu_check "$share" "$console"

if [ "$failures" -ne 0 ]; then
  echo "--- guest console"
  echo "$console"
  exit 1
fi
echo "all kernel checks passed"
