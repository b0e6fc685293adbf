#!/usr/bin/env bash
# Checks the Linux pass-through on a real kernel: boots the Debian kernel under QEMU with two
# SCSI CD drives and a SCSI disk, and runs sg_check (sg_check.cpp, linked statically against
# the drive library) as the only program of its initramfs.
# Usage: run-sg-check.sh SG_CHECK [CACHE_DIR]
# Exit code 77 (skipped) only where QEMU or a kernel to boot is missing.
set -u
sg_check=$(readlink -f "${1:?usage: run-sg-check.sh SG_CHECK [CACHE_DIR]}")
work=$(mktemp -d)
trap 'guest_stop; rm -rf "$work"' EXIT
trap 'exit 1' INT TERM
cache=${2:-$work/cache}
source "$(dirname "$0")/guest.sh"

if ! reason=$(guest_check); then
  echo "SKIP: cannot boot a guest: $reason"
  exit 77
fi

root=$work/root
guest_root "$root" virtio_pci virtio_scsi sd_mod sr_mod sg || { echo "FAIL: kernel modules not found"; exit 1; }
cp "$sg_check" "$root/bin/sg_check"
cat >"$root/init" <<'EOF'
#!/bin/sh
export PATH=/bin
mount -t proc proc /proc; mount -t sysfs sys /sys; mount -t devtmpfs dev /dev
for module in $(cat /etc/guest-modules); do insmod "$module"; done
tries=0
while { [ ! -e /dev/sr0 ] || [ ! -e /dev/sr1 ] || [ ! -e /dev/sda ]; } && [ $tries -lt 150 ]; do
  sleep 0.2; tries=$((tries + 1))
done
ls /dev/sr* /dev/sd*
/bin/sg_check; echo "sg_check exit $?"
poweroff -f
EOF
chmod +x "$root/init"
guest_pack "$root" "$work/initrd.gz"
dd if=/dev/zero of="$work/disc.iso" bs=2048 count=512 2>/dev/null
dd if=/dev/zero of="$work/disk.img" bs=1M count=4 2>/dev/null

guest_boot "$(guest_kernel "$cache")" "$work/initrd.gz" "$work/console.log" 300 \
  -device virtio-scsi-pci,id=scsi0 \
  -drive if=none,id=cd0,media=cdrom -device scsi-cd,drive=cd0,bus=scsi0.0,scsi-id=0 \
  -drive if=none,id=hd0,file="$work/disk.img",format=raw -device scsi-hd,drive=hd0,bus=scsi0.0,scsi-id=1 \
  -drive if=none,id=cd1,media=cdrom,file="$work/disc.iso",format=raw \
  -device scsi-cd,drive=cd1,bus=scsi0.0,scsi-id=2
tr -d '\r' <"$work/console.log" | grep -E '^(ok|FAIL|   |/dev|sg_check|[0-9]+ passed)'
grep -q 'sg_check exit 0' "$work/console.log"
