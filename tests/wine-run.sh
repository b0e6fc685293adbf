#!/usr/bin/env bash
# Runs a Windows program under wine with a private prefix in the build tree, without windows
# that cost time when they close, and with wine's own ASPI stub kept out of the way.
# Usage: wine-run.sh PROGRAM.exe [ARGS...]
#        wine-run.sh --prepare PREFIX...   (makes the prefixes ready and runs nothing else)
#        wine-run.sh --can-run PROGRAM.exe (0 when this wine can run the program, else 77)
# A 32-bit program needs wine's 32-bit half; without it the run ends with 77 (skipped).
set -u
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;wnaspi32=n"
export WINEARCH=win64

# What the prefix was made with: wine's version and whether the 32-bit loader was there. A prefix
# made by a wine without its 32-bit half cannot run i686 programs ("could not load kernel32.dll")
# and is made again once that half is installed.
wine_identity() {
  local loader32=none
  [ -x /usr/lib/wine/wine ] && loader32=/usr/lib/wine/wine
  echo "$(wine --version 2>/dev/null) 32-bit loader: $loader32"
}

# prepare: makes $WINEPREFIX ready unless it already is for this wine, and leaves the lock on
# descriptor 9 held. Runs that start side by side (a program and its stand-in user) take turns here.
prepare() {
  mkdir -p "$WINEPREFIX"
  exec 9>>"$WINEPREFIX/.discprog-lock"
  flock 9
  local identity; identity=$(wine_identity)
  if [ "$(cat "$WINEPREFIX/.discprog-ready" 2>/dev/null)" != "$identity" ]; then
    if [ -e "$WINEPREFIX/.discprog-ready" ] || [ -e "$WINEPREFIX/system.reg" ]; then
      echo "wine-run: making $WINEPREFIX again for: $identity" >&2
      wineserver -k </dev/null >/dev/null 2>&1
      wineserver -w </dev/null >/dev/null 2>&1
      find "$WINEPREFIX" -mindepth 1 -maxdepth 1 ! -name .discprog-lock -exec rm -rf {} +
    fi
    wineboot -i </dev/null >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f </dev/null >/dev/null 2>&1
    wineserver -w
    [ -f "$WINEPREFIX/system.reg" ] || { echo "wine-run: wineboot made no prefix in $WINEPREFIX" >&2; return 1; }
    echo "$identity" >"$WINEPREFIX/.discprog-ready"
  fi
}

# can_run PROGRAM: 0 when the program is a 64-bit one or wine's 32-bit loader is installed.
can_run() {
  local offset machine
  offset=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  machine=$(od -An -tx2 -j$((offset + 4)) -N2 "$1" | tr -d ' ')
  if [ "$machine" = 014c ] && [ ! -x /usr/lib/wine/wine ]; then
    echo "wine-run: $(basename "$1") is a 32-bit program and wine's 32-bit half (wine32) is not installed"
    return 77
  fi
}
if [ "${1:-}" = --can-run ]; then
  can_run "$(readlink -f "$2")"
  exit
fi
if [ "${1:-}" = --prepare ]; then
  shift
  for prefix in "$@"; do
    export WINEPREFIX=$prefix
    prepare || exit 1
    # The prefix runs a program of its own: wine's command interpreter ends with 0.
    wine cmd /c exit </dev/null >/dev/null 2>&1 || { echo "wine-run: $prefix runs no program" >&2; exit 1; }
    wineserver -k </dev/null >/dev/null 2>&1
    wineserver -w </dev/null >/dev/null 2>&1
    exec 9>&-
    echo "ready: $prefix ($(cat "$prefix/.discprog-ready"))"
  done
  exit 0
fi

program=$(readlink -f "$1"); shift
[ -f "$program" ] || { echo "no such program: $program"; exit 1; }
can_run "$program" || exit
export WINEPREFIX=${WINEPREFIX:-$(dirname "$(readlink -f "$program")")/../wineprefix}
prepare || exit 1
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
