# Shared by the scripts that run programs on a real Linux kernel: boots this machine's Debian
# kernel under QEMU with a busybox initramfs whose /init the caller writes. Source it from bash.
#
#   guest_check                       0 when QEMU and a kernel are here; else prints why not
#   guest_kernel CACHE_DIR            path of the kernel to boot: the uncompressed vmlinux,
#                                     extracted once into CACHE_DIR (the compressed image if
#                                     that fails; it boots about twice as slowly)
#   guest_root ROOT MODULE...         a root tree with busybox and the named kernel modules and
#                                     their dependencies; /etc/guest-modules lists them in load
#                                     order for the caller's /init
#   guest_pack ROOT INITRD            the root tree as a gzip'd cpio initramfs
#   guest_accel                       "kvm" where a hardware KVM module is loaded, else "tcg";
#                                     GUEST_ACCEL=kvm|tcg in the environment overrides it
#   guest_boot KERNEL INITRD LOG LIMIT QEMU-ARGS...
#                                     boots the guest with its serial console written to LOG;
#                                     ends after LIMIT seconds at most; returns QEMU's status
#   guest_stop                        ends a guest that guest_boot started (for an exit trap)

guest_kernel_image() {
  ls /boot/vmlinuz-* 2>/dev/null | sort -V | tail -1
}

guest_check() {
  if ! command -v qemu-system-x86_64 >/dev/null 2>&1; then
    echo "qemu-system-x86_64 is not installed (Debian package qemu-system-x86)"
    return 1
  fi
  if ! qemu-system-x86_64 -version >/dev/null 2>&1; then
    echo "qemu-system-x86_64 does not start: $(qemu-system-x86_64 -version 2>&1 | head -1)"
    return 1
  fi
  local image
  image=$(guest_kernel_image)
  if [ -z "$image" ] || [ ! -r "$image" ]; then
    echo "no readable kernel in /boot (Debian package linux-image-amd64)"
    return 1
  fi
  for tool in busybox cpio modprobe; do
    command -v "$tool" >/dev/null 2>&1 || { echo "$tool is missing"; return 1; }
  done
  return 0
}

# Finds each compressed payload that the boot image may carry and unpacks the first one that
# is an ELF file: the kernel's own extract-vmlinux does the same.
guest_extract_vmlinux() {  # IMAGE OUT
  local image=$1 out=$2 magic tool offset
  local -a formats=(
    '\xfd\x37\x7a\x58\x5a\x00:xz -dc'
    '\x28\xb5\x2f\xfd:zstd -dc'
    '\x1f\x8b\x08:gzip -dc'
    '\x5d\x00\x00\x00:xz -dc --format=lzma'
    '\x42\x5a\x68:bzip2 -dc'
  )
  for format in "${formats[@]}"; do
    magic=${format%%:*}
    tool=${format#*:}
    command -v "${tool%% *}" >/dev/null 2>&1 || continue
    for offset in $(LC_ALL=C grep -obUaP "$magic" "$image" 2>/dev/null | cut -d: -f1 | head -5); do
      tail -c +$((offset + 1)) "$image" | $tool >"$out" 2>/dev/null
      if [ "$(head -c 4 "$out" | od -An -tx1 | tr -d ' \n')" = 7f454c46 ]; then
        return 0
      fi
    done
  done
  rm -f "$out"
  return 1
}

guest_kernel() {  # CACHE_DIR
  local cache=$1 image version vmlinux
  image=$(guest_kernel_image)
  version=${image#/boot/vmlinuz-}
  vmlinux=$cache/vmlinux-$version
  if [ -s "$vmlinux" ] && [ "$vmlinux" -nt "$image" ]; then
    echo "$vmlinux"
    return
  fi
  mkdir -p "$cache"
  if guest_extract_vmlinux "$image" "$vmlinux.$$"; then
    mv -f "$vmlinux.$$" "$vmlinux"
    echo "$vmlinux"
  else
    echo "could not unpack $image; booting the compressed image" >&2
    echo "$image"
  fi
}

guest_root() {  # ROOT MODULE...
  local root=$1 version module
  shift
  version=$(guest_kernel_image)
  version=${version#/boot/vmlinuz-}
  mkdir -p "$root/bin" "$root/dev" "$root/proc" "$root/sys" "$root/etc" "$root/tmp"
  cp "$(command -v busybox)" "$root/bin/busybox"
  for applet in $("$root/bin/busybox" --list); do
    [ -e "$root/bin/$applet" ] || ln -s busybox "$root/bin/$applet"
  done
  # modprobe prints the insmod lines of a module after those of what it depends on.
  for module in "$@"; do
    modprobe --show-depends -S "$version" "$module" || return 1
  done | awk '$1 == "insmod" && !seen[$2]++ {print $2}' >"$root/etc/guest-modules"
  while read -r module; do
    mkdir -p "$root$(dirname "$module")"
    cp "$module" "$root$module"
  done <"$root/etc/guest-modules"
}

guest_pack() {  # ROOT INITRD
  (cd "$1" && find . | LC_ALL=C sort | cpio -o -H newc --quiet | gzip -1) >"$2"
}

guest_accel() {
  # /dev/kvm alone is not enough: a paravirtual KVM module can stall a guest for minutes.
  if [ -n "${GUEST_ACCEL:-}" ]; then
    echo "$GUEST_ACCEL"
    return
  fi
  if { [ -d /sys/module/kvm_intel ] || [ -d /sys/module/kvm_amd ]; } && [ -r /dev/kvm ] && [ -w /dev/kvm ]; then
    echo kvm
  else
    echo tcg
  fi
}

guest_boot() {  # KERNEL INITRD LOG LIMIT QEMU-ARGS...
  local kernel=$1 initrd=$2 log=$3 limit=$4 accel cpu
  shift 4
  accel=$(guest_accel)
  cpu=qemu64
  [ "$accel" = kvm ] && cpu=host
  timeout -k 5 "$limit" qemu-system-x86_64 -accel "$accel" -cpu "$cpu" -m 256 -smp 1 \
    -display none -monitor none -serial "file:$log" -no-reboot \
    -kernel "$kernel" -initrd "$initrd" \
    -append "console=ttyS0 panic=-1 loglevel=1 quiet mitigations=off" \
    "$@" </dev/null &
  GUEST_PID=$!
  wait "$GUEST_PID"
  local status=$?
  GUEST_PID=
  return "$status"
}

# For the caller's exit trap: ends a guest still running (timeout passes the signal on to QEMU).
guest_stop() {
  [ -n "${GUEST_PID:-}" ] && kill "$GUEST_PID" 2>/dev/null
  return 0
}
