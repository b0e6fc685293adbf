#!/usr/bin/env bash
# Runs a Windows program under wine with a private prefix in the build tree, without windows
# that cost time when they close, and with wine's own ASPI stub kept out of the way.
# Usage: wine-run.sh PROGRAM.exe [ARGS...]
set -u
program=$1; shift
[ -f "$program" ] || { echo "no such program: $program"; exit 1; }
export WINEPREFIX=${WINEPREFIX:-$(dirname "$(readlink -f "$program")")/../wineprefix}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;wnaspi32=n"
export WINEARCH=win64
if [ ! -f "$WINEPREFIX/.discprog-ready" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.discprog-ready"
fi
wineserver -p >/dev/null 2>&1
wine "$program" "$@"
code=$?
exit $code
