#!/usr/bin/env bash
# Builds everything and runs every test: the Linux build with its unit, component and
# end-to-end tests; the x86_64 and the i686 Windows builds, whose test programs and end-to-end
# runs go under wine; the fuzz targets over their regression inputs. Ends with ctest's summary
# and the wall time of each phase.
#
# In CI (CI=true) a test that did not run (skipped, disabled) fails the run: CI has every tool
# installed, so a skip there hides a check. On a developer's machine a skip stays a skip.
# DISCPROG_TREES names where the build trees go: a path prefix, "build/" by default (build/linux,
# build/win64, build/win32, build/fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
trees=${DISCPROG_TREES:-build/}
case $trees in /*) ;; *) trees=$root/$trees ;; esac
jobs=$(nproc)

# phase NAME COMMAND...: runs COMMAND and notes its wall time, and the processor time of the
# processes it waited for (which says more than the wall time on a machine that others share),
# for the summary at the end.
times_file=$(mktemp)
cpu_now() {  # cpu: the processor time (user and system) of this shell's finished children
  # "times" in this shell itself: a subshell, as in $(...), has children of its own.
  times >"$times_file"
  cpu=$(awk 'NR == 2 { for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); s += t[1] * 60 + t[2] } }
             END { printf "%d", s }' "$times_file")
}
phase_names=() phase_seconds=() phase_cpu=()
phase() {
  local name=$1 start=$SECONDS cpu cpu_start status=0; shift
  cpu_now; cpu_start=$cpu
  echo "== $name"
  "$@" || status=$?
  cpu_now
  phase_names+=("$name") phase_seconds+=($((SECONDS - start))) phase_cpu+=($((cpu - cpu_start)))
  echo "== $name: ${phase_seconds[-1]} s, processor ${phase_cpu[-1]} s, exit status $status"
  return $status
}
summary() {
  local i
  echo "== Time of each phase: wall, processor (all cores)"
  for i in "${!phase_names[@]}"; do
    printf '  %-40s %5d s %6d s\n' "${phase_names[$i]}" "${phase_seconds[$i]}" "${phase_cpu[$i]}"
  done
  local cpu; cpu_now
  printf '  %-40s %5d s %6d s\n' "all" "$SECONDS" "$cpu"
  echo "  (load average at the end: $(cut -d' ' -f1-3 /proc/loadavg))"
  rm -f "$times_file"
}
trap summary EXIT

# The Windows and Linux trees are built as RelWithDebInfo without the debug information: the same
# code (-O2), but nothing here reads the debug information, and it costs about a third of each
# compile and most of each link. The fuzz targets keep it for the sanitizers' reports.
no_debug_info=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG"
               -DCMAKE_ASM_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG")
# Warnings in our own code are errors here (DISCPROG_WERROR); a user's build only shows them.
configure() {  # configure DIR [cmake arguments...]
  local dir=$1; shift
  mkdir -p "$(dirname "$dir")"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDISCPROG_WERROR=ON "$@" >"$dir.configure.log" 2>&1 \
    || { cat "$dir.configure.log"; return 1; }
}
build() {  # build DIR [cmake --build arguments...]
  local dir=$1; shift
  cmake --build "$dir" -j"$jobs" "$@"
}
windows() {  # windows DIR ARCH: the mingw build of ARCH (x86_64, i686)
  configure "$1" --toolchain "cmake/toolchain-$2-w64-mingw32.cmake" -DDISCPROG_BENCH=OFF "${no_debug_info[@]}" &&
    build "$1"
}
fuzz() {  # fuzz DIR: the fuzz targets only, not the libraries' plain copies nor the programs
  configure "$1" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DDISCPROG_FUZZ=ON -DDISCPROG_TESTS=OFF -DDISCPROG_BENCH=OFF && build "$1" --target discprog_fuzz_targets
}
linux() {  # linux DIR [cmake arguments...]
  local dir=$1; shift
  configure "$dir" "${no_debug_info[@]}" "$@" && build "$dir"
}

# The names of the tests that did not run, from ctest's JUnit report: "name (reason)" a line.
not_run() {
  awk '
    /<testcase / { match($0, /name="[^"]*"/); name = substr($0, RSTART + 6, RLENGTH - 7)
                   if ($0 ~ /status="disabled"/) print name " (disabled)" }
    /<skipped/   { match($0, /message="[^"]*"/); print name " (" substr($0, RSTART + 9, RLENGTH - 10) ")" }
  ' "$1"
}
tests() {  # tests DIR
  local status=0 junit skipped
  junit=$(cd "$1" && pwd)/ctest-junit.xml  # ctest takes a relative path from the test directory
  rm -f "$junit"
  ctest --test-dir "$1" --output-on-failure --output-junit "$junit" -j"$((jobs + 1))" || status=$?
  if [ "${CI:-}" = true ]; then
    [ -s "$junit" ] || { echo "CI: ctest wrote no report ($junit)"; return 1; }
    skipped=$(not_run "$junit")
    if [ -n "$skipped" ]; then
      echo "CI: every test must run here, but these did not:"
      sed 's/^/  /' <<<"$skipped"
      status=1
    fi
  fi
  return $status
}

phase "packages" bash scripts/install-deps.sh test
phase "build: Windows x86_64" windows "${trees}win64" x86_64
phase "build: Windows i686" windows "${trees}win32" i686
fuzz_args=()
if [ -f fuzz/CMakeLists.txt ]; then
  phase "build: fuzz targets (clang, ASan, UBSan)" fuzz "${trees}fuzz"
  fuzz_args=(-DDISCPROG_FUZZ_DIR="${trees}fuzz")
fi
phase "build: Linux" linux "${trees}linux" \
  -DDISCPROG_WIN64_DIR="${trees}win64" -DDISCPROG_WIN32_DIR="${trees}win32" "${fuzz_args[@]}"
status=0
phase "tests" tests "${trees}linux" || status=$?
for prefix in "${trees}win64/wineprefix" "${trees}win64/wineprefix-restart" "${trees}win32/wineprefix"; do
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
done
exit $status
