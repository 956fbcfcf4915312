#!/usr/bin/env bash
# Builds the libFuzzer programs with clang (the preset "fuzz" of
# CMakePresets.json: AddressSanitizer and UndefinedBehaviorSanitizer on) and
# runs each for a bounded time:
#
#   scripts/fuzz.sh [SECONDS]      default 60 seconds per fuzzer
#   QUORVIL_FUZZ_TARGETS="inifile" scripts/fuzz.sh 300    only some of them
#
# Targets: the query parameter parser, the settings file, the test server's
# parsers of client messages. Each starts from its seeds in
# tests/fuzz/corpus/NAME. A crash or a broken property stops that fuzzer and
# leaves the input in $QUORVIL_FUZZ_FINDINGS (default build-fuzz/findings):
# fix the fault, then copy the input into tests/fuzz/corpus/NAME, where
# tests/reliability/tst_fuzzcorpus replays it in every ./test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
build=${QUORVIL_FUZZ_BUILD_DIR:-build-fuzz}
findings=${QUORVIL_FUZZ_FINDINGS:-$build/findings}
jobs=${QUORVIL_JOBS:-2}

./scripts/install-deps.sh
# clang and its runtime with libFuzzer, only for fuzzing.
need=()
command -v clang++ >/dev/null 2>&1 || need+=(clang)
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 \
  || ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-*.a >/dev/null 2>&1 \
  || need+=(libclang-rt-14-dev)
if [ ${#need[@]} -gt 0 ]; then
  echo "fuzz.sh: installing ${need[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${need[@]}"
fi

./scripts/configure.sh fuzz "$build"
targets=${QUORVIL_FUZZ_TARGETS:-sqlparams inifile tdspacket}
programs=()
for target in $targets; do programs+=("fuzz_$target"); done
cmake --build "$build" -j "$jobs" --target "${programs[@]}"

mkdir -p "$findings"
# Qt's offscreen platform, should anything ask for one; no desktop bus.
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=0
for target in $targets; do
  work=$(mktemp -d)
  echo "fuzz.sh: fuzz_$target for ${seconds}s"
  if ! "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
       -rss_limit_mb=2048 -artifact_prefix="$findings/$target-" -print_final_stats=1 \
       "$work" "tests/fuzz/corpus/$target" 2>"$findings/$target.log"; then
    echo "fuzz.sh: fuzz_$target found a fault; see $findings/$target.log and $findings/$target-*"
    tail -n 40 "$findings/$target.log"
    failed=1
  else
    grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$findings/$target.log" | sed "s/^/  /"
  fi
  rm -rf "$work"
done
exit $failed
