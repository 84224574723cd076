#!/usr/bin/env bash
# Configures (the first time) and builds a sanitizer variant of the project:
#
#   scripts/sanitized-build.sh address target...   build-asan/: address and undefined-behaviour sanitizers, with
#                                                   libFuzzer's coverage, so that one build serves the fuzzers
#                                                   (scripts/fuzz.sh) and the sanitizer runs of the tests
#   scripts/sanitized-build.sh thread target...    build-tsan/: thread sanitizer
#
#   OSTREVANE_SANITIZED_BUILD_DIR=dir   build folder instead of build-asan/ or build-tsan/
#
# Both are clang builds; only the targets named are built. The address build is of the processor alone (no plug-in
# formats, editor, tools or host tests). The thread build is of the whole project, so that besides the processor's
# threads it can run the VST3 with its editor in the VST3 test host: the web view's reader and writer threads. Our own
# code is compiled at -O1 with line tables, what the sanitizers' reports need; JUCE's modules without debug
# information, at -O0 in the address build (three to five times quicker to compile, and every access is still
# instrumented) and at -O1 in the thread build, whose editor tests time the host's message thread (the VST3 test
# host's own JUCE is at -O0 in every build: tests/host/CMakeLists.txt). LLVM's linker
# links these programs in a fifth of the time GNU ld takes.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
kind="${1:?sanitizer: address or thread}"
shift
case "$kind" in
  address) processor_only=ON juce_options="-O0;-g0" options=(-DOSTREVANE_FUZZ=ON) ;;
  thread) processor_only=OFF juce_options="-O1;-g0" options=() ;;
  *) printf 'sanitized-build.sh: unknown sanitizer "%s" (address or thread)\n' "$kind" >&2; exit 2 ;;
esac
build="${OSTREVANE_SANITIZED_BUILD_DIR:-$root/build-${kind:0:1}san}"

# A folder configured otherwise (by an older version of this script, say) is configured afresh; what else it holds,
# such as the fuzzers' corpora, stays.
cache="$build/CMakeCache.txt"
if [ -f "$cache" ] && ! { grep -qx "OSTREVANE_PROCESSOR_ONLY:BOOL=$processor_only" "$cache" &&
    grep -qx "OSTREVANE_JUCE_COMPILE_OPTIONS:STRING=$juce_options" "$cache" &&
    grep -qx "OSTREVANE_SANITIZE:STRING=$kind" "$cache" &&
    grep -qx 'CMAKE_EXE_LINKER_FLAGS:STRING=-fuse-ld=lld' "$cache" &&
    { [ "$processor_only" = ON ] || grep -qx 'CMAKE_MODULE_LINKER_FLAGS:STRING=-fuse-ld=lld' "$cache"; } &&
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
    -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=lld \
    -DOSTREVANE_SANITIZE="$kind" -DOSTREVANE_PROCESSOR_ONLY=$processor_only \
    -DOSTREVANE_JUCE_COMPILE_OPTIONS="$juce_options" "${options[@]}" >/dev/null
fi
cmake --build "$build" -j "${OSTREVANE_JOBS:-$(nproc)}" --target "$@"
