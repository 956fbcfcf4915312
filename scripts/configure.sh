#!/usr/bin/env bash
# Configures a build folder with one of the presets of CMakePresets.json
# (default, sanitize, fuzz, bench):
#
#   scripts/configure.sh PRESET FOLDER
#
# The preset is applied on every run, not only the first: a folder configured
# with other options (by hand, or by a script with another preset) gets the
# preset's options back instead of being used as it is. When nothing has
# changed that costs a second and rebuilds nothing. A folder made with another
# generator than the presets' Ninja is configured afresh, which CMake would
# refuse otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."

[ $# -eq 2 ] || { echo "usage: scripts/configure.sh PRESET FOLDER" >&2; exit 2; }
preset=$1
build=$2
cache="$build/CMakeCache.txt"

if [ -f "$cache" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$cache"; then
  echo "configure: $build was made with another generator than Ninja; configuring it afresh"
  rm -rf "$cache" "$build/CMakeFiles"
fi
if [ -f "$cache" ]; then
  # Configured before: only warnings and errors are worth showing.
  cmake --preset "$preset" -B "$build" >"$build/configure.log" || { cat "$build/configure.log"; exit 1; }
else
  cmake --preset "$preset" -B "$build"
fi
