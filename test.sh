#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test with CTest.
# A second run with nothing changed only checks, builds nothing and re-runs the tests.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh

build=${QUORVIL_BUILD_DIR:-build}
jobs=$(nproc 2>/dev/null || echo 2)

if [ ! -f "$build/CMakeCache.txt" ]; then
  generator=()
  command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
  # The benchmark harness is built too: bench.smoke checks it still runs.
  cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVIL_BUILD_BENCH=ON
fi
cmake --build "$build" -j "$jobs"

export QT_QPA_PLATFORM=offscreen
cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 300
