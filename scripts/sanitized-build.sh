#!/usr/bin/env bash
# Configures (the first time) and builds a sanitizer variant of the processor side and the tests that drive it:
#
#   scripts/sanitized-build.sh address target...   build-asan/: address and undefined-behaviour sanitizers, with
#                                                   libFuzzer's coverage, so that one build serves the fuzzers
#                                                   (scripts/fuzz.sh) and the sanitizer runs of the tests
#   scripts/sanitized-build.sh thread target...    build-tsan/: thread sanitizer
#
#   OSTREVANE_SANITIZED_BUILD_DIR=dir   build folder instead of build-asan/ or build-tsan/
#
# Both are clang builds of the processor alone (no plug-in formats, editor, tools or host tests). Our own code is
# compiled at -O1 with line tables, what the sanitizers' reports need; JUCE's modules at -O0 without debug
# information, which makes them three to five times quicker to compile and still instruments every access. LLVM's
# linker links these programs in a fifth of the time GNU ld takes.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
kind="${1:?sanitizer: address or thread}"
shift
case "$kind" in
  address) options=(-DOSTREVANE_SANITIZE=address -DOSTREVANE_FUZZ=ON) ;;
  thread) options=(-DOSTREVANE_SANITIZE=thread) ;;
  *) printf 'sanitized-build.sh: unknown sanitizer "%s" (address or thread)\n' "$kind" >&2; exit 2 ;;
esac
build="${OSTREVANE_SANITIZED_BUILD_DIR:-$root/build-${kind:0:1}san}"

# A folder configured otherwise (by an older version of this script, say) is configured afresh; what else it holds,
# such as the fuzzers' corpora, stays.
cache="$build/CMakeCache.txt"
if [ -f "$cache" ] && ! { grep -qx 'OSTREVANE_PROCESSOR_ONLY:BOOL=ON' "$cache" &&
    grep -qx "OSTREVANE_SANITIZE:STRING=$kind" "$cache" &&
    grep -qx 'CMAKE_EXE_LINKER_FLAGS:STRING=-fuse-ld=lld' "$cache" &&
    grep -q '^CMAKE_CXX_COMPILER:.*clang++$' "$cache"; }; then
  printf '[sanitized-build] %s was configured otherwise: configuring it afresh\n' "$build"
  rm -rf "$cache" "$build/CMakeFiles"
fi
if [ ! -f "$cache" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
    -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld \
    -DOSTREVANE_PROCESSOR_ONLY=ON -DOSTREVANE_JUCE_COMPILE_OPTIONS="-O0;-g0" "${options[@]}" >/dev/null
fi
cmake --build "$build" -j "${OSTREVANE_JOBS:-$(nproc)}" --target "$@"
