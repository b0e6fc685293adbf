#!/usr/bin/env bash
# Checks the Linux pass-through on a real kernel: boots the Debian kernel under QEMU with two
# SCSI CD drives and a SCSI disk, and runs sg_check.cpp (built against BUILD_DIR's drive
# library) as the only program of its initramfs. Needs qemu-system-x86, linux-image-amd64 and
# busybox-static; not part of the test suite.
# Usage: run-sg-check.sh BUILD_DIR
set -euo pipefail
build=$(readlink -f "${1:?usage: run-sg-check.sh BUILD_DIR}")
source_dir=$(cd "$(dirname "$0")/../../.." && pwd)
kernel=$(ls /boot/vmlinuz-* | sort -V | tail -1)
version=${kernel#/boot/vmlinuz-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --build "$build" --target discprog_drive >/dev/null
g++ -static -O2 -std=c++20 -I"$source_dir" "$source_dir/tests/drive/kernel/sg_check.cpp" \
  "$build/drive/libdiscprog_drive.a" -ldl -o "$work/sg_check" 2>&1 | grep -v -e 'statically linked' -e 'in function' || true

root=$work/root
mkdir -p "$root/bin" "$root/dev" "$root/proc" "$root/sys"
cp /bin/busybox "$root/bin/"
for applet in sh mount insmod poweroff ls echo sleep; do ln -s busybox "$root/bin/$applet"; done
cp "$work/sg_check" "$root/bin/"
modules=$(for module in virtio_pci virtio_scsi sd_mod sr_mod sg; do
            modprobe --show-depends -S "$version" "$module"; done | awk '$1 == "insmod" && !seen[$2]++ {print $2}')
for module in $modules; do
  mkdir -p "$root$(dirname "$module")"
  cp "$module" "$root$module"
done
{
  echo '#!/bin/sh'
  echo 'mount -t proc proc /proc; mount -t sysfs sys /sys; mount -t devtmpfs dev /dev'
  for module in $modules; do echo "insmod $module"; done
  echo 'sleep 2; ls /dev/sr* /dev/sd*'
  echo '/bin/sg_check; echo "sg_check exit $?"'
  echo 'poweroff -f'
} > "$root/init"
chmod +x "$root/init"
(cd "$root" && find . | cpio -o -H newc 2>/dev/null | gzip) > "$work/initrd.gz"
dd if=/dev/zero of="$work/disc.iso" bs=2048 count=512 2>/dev/null
dd if=/dev/zero of="$work/disk.img" bs=1M count=4 2>/dev/null

timeout 900 qemu-system-x86_64 -accel tcg -m 512 -nographic -no-reboot \
  -kernel "$kernel" -initrd "$work/initrd.gz" -append "console=ttyS0 panic=-1 loglevel=3" \
  -device virtio-scsi-pci,id=scsi0 \
  -drive if=none,id=cd0,media=cdrom -device scsi-cd,drive=cd0,bus=scsi0.0,scsi-id=0 \
  -drive if=none,id=hd0,file="$work/disk.img",format=raw -device scsi-hd,drive=hd0,bus=scsi0.0,scsi-id=1 \
  -drive if=none,id=cd1,media=cdrom,file="$work/disc.iso",format=raw \
  -device scsi-cd,drive=cd1,bus=scsi0.0,scsi-id=2 | tee "$work/console.log" | tr -d '\r' | grep -E '^(ok|FAIL|   |/dev|sg_check)'
grep -q 'sg_check exit 0' "$work/console.log"
