#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test with CTest.
# A second run with nothing changed only checks, builds nothing and re-runs the tests.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh

build=${QUORVIL_BUILD_DIR:-build}
jobs=${QUORVIL_JOBS:-$(nproc 2>/dev/null || echo 2)}

# The preset "default", as ./run.sh's: the benchmark harness is built too, and
# bench.smoke checks it still runs.
./scripts/configure.sh default "$build"
cmake --build "$build" -j "$jobs"

# As the test preset "default" runs them; not through it, because ctest --preset
# always tests the preset's own folder, whatever "$build" says.
export QT_QPA_PLATFORM=offscreen
cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 300
