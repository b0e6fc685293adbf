#!/usr/bin/env bash
# Builds the Linux updater and the simulated drive, and starts the updater in a fresh directory
# beside the simulated drive library and its default description (one drive of the default
# package's model at revision 1.00), as a user would run it on a machine without an optical
# drive: the pass-through search finds nothing, ASPI finds the simulated drive.
# Type a command at its prompt (u: Update, x: Exit, ...), or end the input (Ctrl-D) to close it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh demo
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDISCPROG_TESTS=OFF -DDISCPROG_BENCH=OFF >/dev/null
cmake --build build/demo --target discprog discprog_sim_aspi
run=$(mktemp -d)
cp build/demo/app/discprog build/demo/sim/wnaspi32.so sim/simdrives.json "$run/"
chmod go-w "$run/wnaspi32.so"
cd "$run"
echo "== running discprog /lfo in $run"
status=0
./discprog /lfo "$@" || status=$?
echo "== exit code $status; outfile: $(cat outfile 2>/dev/null)"
echo "== what the simulated drive saw: $run/simdrive-out/"
exit $status
