#!/usr/bin/env bash
# Builds the Linux updater and starts it in a fresh directory, as a user would run it.
# Type a command at its prompt (u: Update, x: Exit, ...), or end the input (Ctrl-D) to close it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh demo
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDISCPROG_TESTS=OFF -DDISCPROG_BENCH=OFF >/dev/null
cmake --build build/demo --target discprog
run=$(mktemp -d)
cp build/demo/app/discprog "$run/"
cd "$run"
echo "== running discprog /lfo in $run"
status=0
./discprog /lfo "$@" || status=$?
echo "== exit code $status; outfile: $(cat outfile 2>/dev/null)"
exit $status
