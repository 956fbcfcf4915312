#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer (the
# preset "sanitize" of CMakePresets.json) and runs the whole test suite under
# them, leak checking included:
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
./scripts/configure.sh sanitize "$build"
cmake --build "$build" -j "$jobs"

# As the test preset "sanitize" runs them; not through it, because ctest --preset
# always tests the preset's own folder, whatever "$build" says: options
# already in the environment come last, so they win over these.
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0:${ASAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$PWD/tests/reliability/lsan.supp:print_suppressions=0:${LSAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 900 "$@"
