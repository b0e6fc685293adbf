#!/bin/sh
# In the guest: Discprog.exe (CASE_DIR/Discprog.exe) under wine, run from the host's root file
# system (shared read-only over 9p as "hostroot") in a chroot whose /run is in memory, with the
# host's wine prefix as the lower layer of an overlay whose upper layer is in memory. Drive D: is
# /dev/sr0, a CD-ROM drive (dosdevices d: and d::, registry HKLM\Software\Wine\Drives d: =
# cdrom); windows go to wine's null display driver. Runs in the current directory (the outfile
# lands there) and ends with the program's exit code.
# Usage: wine-case.sh ARGS...   (CASE_DIR set by the case runner; WINE_PREFIX read from
#        CASE_DIR/wine-prefix)
set -u
host=/host
if [ ! -d $host/usr/bin ]; then
  mkdir -p $host
  mount -t 9p -o trans=virtio,version=9p2000.L,ro hostroot $host || { echo "wine-case: no hostroot share"; exit 90; }
  mount -t devtmpfs dev $host/dev
  mount -t proc proc $host/proc
  mount -t sysfs sys $host/sys
  mount -t tmpfs tmpfs $host/run
fi
# The prefix and its wine server stay for the next case of the boot: wine's start-up is most of
# a case's time in an emulated guest.
prefix=$host/run/prefix
if [ ! -f $prefix/system.reg ]; then
  lower=$(cat "$CASE_DIR/wine-prefix")
  layer=/run/wine-layer
  mkdir -p $layer $prefix $host/run/case
  mount -t tmpfs tmpfs $layer
  mkdir -p $layer/upper $layer/work
  mount -t overlay overlay -o "lowerdir=$host$lower,upperdir=$layer/upper,workdir=$layer/work" $prefix ||
    { echo "wine-case: the prefix overlay cannot be mounted"; exit 91; }
  rm -f $prefix/dosdevices/d: $prefix/dosdevices/d::
  ln -s /dev/sr0 $prefix/dosdevices/d:
  ln -s /dev/sr0 $prefix/dosdevices/d::
  printf '\n[Software\\\\Wine\\\\Drives] 1765584000\n"d:"="cdrom"\n' >>$prefix/system.reg
  printf '\n[Software\\\\Wine\\\\Drivers] 1765584000\n"Graphics"="null"\n' >>$prefix/user.reg
fi
# wine's /tmp in memory, laid over the host's only once the prefix's lower layer is mounted: a
# build tree under the host's /tmp stays reachable for that.
if [ ! -f /run/wine-tmp-in-memory ]; then
  mount -t tmpfs tmpfs $host/tmp && : >/run/wine-tmp-in-memory
fi
mount -o bind "$PWD" $host/run/case
cp "$CASE_DIR/Discprog.exe" $host/run/case/
chroot $host /usr/bin/env -i HOME=/run PATH=/usr/bin:/bin WINEPREFIX=/run/prefix WINEARCH=win64 \
  WINEDEBUG="${WINE_CASE_DEBUG:-err+all,fixme-all}" WINEDLLOVERRIDES="mscoree,mshtml=;wnaspi32=n" \
  /bin/sh -c 'wineserver -p; cd /run/case && exec wine Discprog.exe "$@"' wine-case "$@"
code=$?
rm -f $host/run/case/Discprog.exe
umount $host/run/case
exit $code
