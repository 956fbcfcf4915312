#!/usr/bin/env bash
# Builds the benchmarks in a build folder of their own (the preset "bench" of
# CMakePresets.json) and runs them, writing the table to bench/RESULTS.md. The
# served database is generated on the first run (a minute or so) and kept in
# the build folder for the runs after it.
# Any argument goes to quorvil-bench (for instance --repeat 21, --only up).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${QUORVIL_BENCH_BUILD_DIR:-build-bench}
jobs=${QUORVIL_BENCH_JOBS:-2}

./scripts/install-deps.sh
./scripts/configure.sh bench "$build"
cmake --build "$build" -j "$jobs" --target quorvil-bench quorvil-bare

QT_QPA_PLATFORM=offscreen "$build/bench/quorvil-bench" --results bench/RESULTS.md "$@"
