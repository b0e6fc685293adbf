#!/usr/bin/env bash
# Replays the committed corpus and regression inputs of fuzz targets once, without new fuzzing:
# fuzz/corpus/<target>/* through BUILD_DIR/fuzz/<target>; every target, or the ones named.
# Exits 1 when a target is missing or any input crashes it; 77 (skipped) when nothing failed but
# a target has no inputs to replay, which in CI (CI=true) is a failure too.
# Usage: fuzz/run-regressions.sh BUILD_DIR [TARGET...]
set -u
build=${1:?usage: run-regressions.sh BUILD_DIR [TARGET...]}
shift
here=$(cd "$(dirname "$0")" && pwd)
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for source in "$here"/*_fuzz.cpp; do
    [ -e "$source" ] && names+=("$(basename "$source" .cpp)")
  done
fi
status=0 empty=0
for name in "${names[@]}"; do
  program=$build/fuzz/$name
  if [ ! -x "$program" ]; then
    echo "FAIL $name: no program at $program"
    status=1
    continue
  fi
  mapfile -t inputs < <(find "$here/corpus/$name" -type f 2>/dev/null | sort)
  if [ ${#inputs[@]} -eq 0 ]; then
    if [ "${CI:-}" = true ]; then
      echo "FAIL $name: no inputs in fuzz/corpus/$name"
      status=1
    else
      echo "skip $name: no inputs in fuzz/corpus/$name"
      empty=1
    fi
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
[ $status -eq 0 ] && [ $empty -eq 1 ] && exit 77
exit $status
