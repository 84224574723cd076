#!/usr/bin/env bash
# Configures and builds everything into build/ (Release). Extra arguments go to `cmake --build`.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${OSTREVANE_BUILD_DIR:-$root/build}"
jobs="${OSTREVANE_JOBS:-$(nproc)}"

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release ${OSTREVANE_CMAKE_ARGS:-} >/dev/null
fi
cmake --build "$build" -j "$jobs" "$@"
