#!/usr/bin/env bash
# Replays the committed corpus and regression inputs of every fuzz target once, without new
# fuzzing: fuzz/corpus/<target>/* through BUILD_DIR/fuzz/<target>. Exits non-zero when a
# target is missing or any input crashes it.
# Usage: fuzz/run-regressions.sh BUILD_DIR
set -u
build=${1:?usage: run-regressions.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
status=0
for source in "$here"/*_fuzz.cpp; do
  [ -e "$source" ] || continue
  name=$(basename "$source" .cpp)
  program=$build/fuzz/$name
  if [ ! -x "$program" ]; then
    echo "FAIL $name: no program at $program"
    status=1
    continue
  fi
  mapfile -t inputs < <(find "$here/corpus/$name" -type f 2>/dev/null | sort)
  if [ ${#inputs[@]} -eq 0 ]; then
    echo "skip $name: no inputs in fuzz/corpus/$name"
    continue
  fi
  if "$program" -runs=1 "${inputs[@]}" > "$build/fuzz/$name.regressions.log" 2>&1; then
    echo "ok   $name: ${#inputs[@]} inputs"
  else
    echo "FAIL $name: see $build/fuzz/$name.regressions.log"
    tail -n 30 "$build/fuzz/$name.regressions.log"
    status=1
  fi
done
exit $status
