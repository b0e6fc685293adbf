#!/usr/bin/env bash
# Installs the Debian 12 packages that a build needs: "demo" for the Linux updater and the
# simulated drive, "test" for everything (Windows cross builds, wine with its 32-bit half for the
# i686 program, fuzzing, reference tools, QEMU with a Debian kernel for the tests on a real
# kernel, Python for the report checks and Ansible for the deployment recipe, osslsigncode and
# openssl for signing the Windows programs, debhelper, lintian and devscripts' hardening-check
# for the Debian packages). Runs as root or through sudo; installs only what is missing.
set -euo pipefail
kind=${1:-test}
packages=(cmake ninja-build g++ make nlohmann-json3-dev)
if [ "$kind" = test ]; then
  packages+=(googletest libgtest-dev libgmock-dev libbenchmark-dev
             g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64 wine32:i386 xvfb xauth
             clang-14 libclang-rt-14-dev lhasa 7zip liblhasa-dev libjlha-java
             qemu-system-x86 linux-image-amd64 busybox-static cpio kmod zstd xz-utils
             python3 ansible-core util-linux libsystemd-dev python3-dbusmock dbus-daemon
             osslsigncode openssl debhelper lintian devscripts fakeroot man-db nodejs)
  # npm for the PowerShell parser of the deployment guide's test; a nodejs from elsewhere may
  # carry its own npm, which Debian's package would conflict with.
  command -v npm >/dev/null || packages+=(npm)
fi
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
# wine32 comes from the i386 half of the archive.
if [[ " ${packages[*]} " == *":i386 "* ]] && [ "$(dpkg --print-architecture)" = amd64 ] &&
   ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "Adding the i386 architecture"
  $sudo dpkg --add-architecture i386
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
