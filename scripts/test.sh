#!/usr/bin/env bash
# Runs every test: sets up, builds everything, then runs the whole suite with CTest (unit tests, the
# renderer, the VST3 host tests, the page in Chromium and the editor in its real web view under Xvfb), then the
# sanitizer builds and the fuzz targets (below).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${OSTREVANE_BUILD_DIR:-$root/build}"

"$root/scripts/setup.sh"
"$root/scripts/build.sh"
cd "$build"
ctest --output-on-failure --timeout 600 -j "${OSTREVANE_TEST_JOBS:-2}" "$@"

# Reliability, after the normal suite: each fuzz target for a short while (scripts/fuzz.sh, clang, build-fuzz/),
# the threads test under the thread sanitizer (build-tsan/), and the unit and plug-in tests, the fuzz corpora, the
# soak and the threads test under the address and undefined-behaviour sanitizers (build-asan/). The sanitizer builds are
# RelWithDebInfo at -O1 with line tables and build only these test targets. OSTREVANE_SKIP_RELIABILITY=1 leaves all of this out.
if [ "${OSTREVANE_SKIP_RELIABILITY:-0}" != 1 ]; then
  jobs="${OSTREVANE_JOBS:-$(nproc)}"
  elapsed() { printf '[reliability] %s: %d s\n' "$1" $((SECONDS - $2)); }
  sanitized_build() { # folder, sanitizer, targets...
    local dir=$1 kind=$2
    shift 2
    if [ ! -f "$dir/CMakeCache.txt" ]; then
      # -O1 with line tables: enough for the sanitizers' reports, and a much shorter first build than -O2 -g.
      cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREVANE_SANITIZE="$kind" \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" >/dev/null
    fi
    cmake --build "$dir" -j "$jobs" --target "$@"
  }
  sanitized_tests() { # folder, test folders of the targets built there...
    local dir=$1 tests
    shift
    for tests in "$@"; do
      ctest --test-dir "$dir/$tests" --output-on-failure --timeout 900 -j "${OSTREVANE_TEST_JOBS:-2}"
    done
  }

  start=$SECONDS
  "$root/scripts/fuzz.sh" "${OSTREVANE_CI_FUZZ_SECONDS:-40}"
  elapsed "fuzzing" "$start"

  start=$SECONDS
  sanitized_build "$root/build-tsan" thread ostrevane_thread_tests
  sanitized_tests "$root/build-tsan" tests/threads
  elapsed "thread sanitizer" "$start"

  start=$SECONDS
  sanitized_build "$root/build-asan" address \
    ostrevane_dsp_tests ostrevane_plugin_tests ostrevane_resource_tests ostrevane_soak ostrevane_thread_tests \
    ostrevane_fuzz_state_replay ostrevane_fuzz_resources_replay ostrevane_fuzz_process_replay
  ASAN_OPTIONS="detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1" \
    UBSAN_OPTIONS="print_stacktrace=1" \
    sanitized_tests "$root/build-asan" tests/dsp tests/resources tests/fuzz tests/threads tests/soak tests/plugin
  elapsed "address sanitizer" "$start"
fi
