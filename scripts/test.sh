#!/usr/bin/env bash
# Builds everything and runs every test: the Linux build with its unit, component and
# end-to-end tests; the x86_64 Windows build, whose test programs run under wine; the i686
# Windows build (built and checked, never run: wine here cannot run it); the fuzz targets over
# their regression inputs. Ends with ctest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/install-deps.sh test

jobs=$(nproc)
configure() {  # configure DIR [cmake arguments...]
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$dir.configure.log" 2>&1 \
    || { cat "$dir.configure.log"; return 1; }
}
mkdir -p build

echo "== Windows x86_64"
configure build/win64 --toolchain cmake/toolchain-x86_64-w64-mingw32.cmake -DDISCPROG_BENCH=OFF
cmake --build build/win64 -j"$jobs"
echo "== Windows i686"
configure build/win32 --toolchain cmake/toolchain-i686-w64-mingw32.cmake -DDISCPROG_BENCH=OFF
cmake --build build/win32 -j"$jobs"

fuzz_args=()
if [ -f fuzz/CMakeLists.txt ]; then
  echo "== Fuzz targets (clang, ASan, UBSan)"
  configure build/fuzz -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DDISCPROG_FUZZ=ON -DDISCPROG_TESTS=OFF -DDISCPROG_BENCH=OFF
  cmake --build build/fuzz -j"$jobs"
  fuzz_args=(-DDISCPROG_FUZZ_DIR="$root/build/fuzz")
fi

echo "== Linux"
configure build/linux -DDISCPROG_WIN64_DIR="$root/build/win64" -DDISCPROG_WIN32_DIR="$root/build/win32" \
  "${fuzz_args[@]}"
cmake --build build/linux -j"$jobs"

echo "== Tests"
status=0
ctest --test-dir build/linux --output-on-failure -j"$jobs" || status=$?
WINEPREFIX="$root/build/win64/wineprefix" wineserver -k 2>/dev/null || true
exit $status
