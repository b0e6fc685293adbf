#!/usr/bin/env bash
# Runs a Windows program under wine with a private prefix in the build tree, without windows
# that cost time when they close, and with wine's own ASPI stub kept out of the way.
# Usage: wine-run.sh PROGRAM.exe [ARGS...]
set -u
program=$(readlink -f "$1"); shift
[ -f "$program" ] || { echo "no such program: $program"; exit 1; }
export WINEPREFIX=${WINEPREFIX:-$(dirname "$(readlink -f "$program")")/../wineprefix}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;wnaspi32=n"
export WINEARCH=win64
mkdir -p "$WINEPREFIX"
# Runs that start side by side (a program and its stand-in user) take turns in this section.
exec 9>>"$WINEPREFIX/.discprog-lock"
flock 9
if [ ! -f "$WINEPREFIX/.discprog-ready" ]; then
  wineboot -i </dev/null >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f </dev/null >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.discprog-ready"
fi
# Wine's desktop process keeps the X display it was started with. A server left by a run under
# another display (or none, or an earlier virtual screen that reused the number) is stopped
# first: the windows of this run would never reach the screen.
screen="display=${DISPLAY:-} auth=${XAUTHORITY:-}"
if [ "$(cat "$WINEPREFIX/.discprog-display" 2>/dev/null)" != "$screen" ]; then
  wineserver -k </dev/null >/dev/null 2>&1
  wineserver -w </dev/null >/dev/null 2>&1
fi
# The server and the prefix's service processes outlive the program: start them with their own
# standard streams, so that they never hold the caller's output pipe open.
wineserver -p30 </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1
echo "$screen" >"$WINEPREFIX/.discprog-display"
flock -u 9
exec 9>&-
cd "$(dirname "$program")" || exit 1
# A program that hangs (a box nobody answers) ends after WINE_RUN_TIMEOUT seconds with 124, so
# a failing run reports instead of stalling the whole test run.
timeout --kill-after=10 "${WINE_RUN_TIMEOUT:-300}" wine "$program" "$@"
code=$?
exit $code
