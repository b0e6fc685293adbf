# The common start of the Windows end-to-end scripts, sourced by them with their own arguments
# ($1: a Windows build directory, x86_64 or i686). Runs the script again under a virtual screen
# when there is no display, points wine at the build's prefix, limits each wine run, and provides:
# win (the build directory), work (a directory removed at exit), failures, fail and wrun.
win=$(readlink -f "$1")
bash "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/wine-run.sh" --can-run "$win/app/Discprog.exe" || exit
if [ -z "${DISPLAY:-}" ]; then
  # Scripts of the two builds run side by side: each looks for a free screen number from a
  # starting point of its own, so that two never take the same number at the same moment.
  exec xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1024x768x24" bash "$0" "$@"
fi
export WINEPREFIX=$win/wineprefix
# No single wine run may take longer than this: a box nobody answers ends the run, not the test.
export WINE_RUN_TIMEOUT=${WINE_RUN_TIMEOUT:-240}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
wine_run_script=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/wine-run.sh
wrun() { bash "$wine_run_script" "$@"; }
