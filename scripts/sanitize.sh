#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
# (-DQUORVIL_SANITIZE=ON) and runs the whole test suite under them, leak
# checking included:
#
#   scripts/sanitize.sh [CTEST ARGUMENTS]     e.g. -R reliability
#
# Leaks inside Qt's plug-ins, fontconfig, D-Bus and the ODBC driver manager and
# driver are not ours; tests/reliability/lsan.supp names them, and every other
# leak fails its test. The build goes to $QUORVIL_ASAN_BUILD_DIR (default
# build-asan).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${QUORVIL_ASAN_BUILD_DIR:-build-asan}
jobs=${QUORVIL_JOBS:-2}

./scripts/install-deps.sh
if [ ! -f "$build/CMakeCache.txt" ]; then
  generator=()
  command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
  cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVIL_SANITIZE=ON
fi
cmake --build "$build" -j "$jobs"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/reliability/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 900 "$@"
