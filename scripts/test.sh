#!/usr/bin/env bash
# Runs every test: sets up, builds everything, then runs the whole suite with CTest (unit tests, the
# renderer, the VST3 host tests, the page in Chromium and the editor in its real web view under Xvfb), then the
# fuzz targets and the sanitizer runs (below). Prints the time of each phase at the end.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${OSTREVANE_BUILD_DIR:-$root/build}"
test_jobs="${OSTREVANE_TEST_JOBS:-2}"

phases=()
phase=""
phase_start=$SECONDS
begin() { phase=$1; phase_start=$SECONDS; }
finish() { phases+=("$(printf '%-22s %5d s' "$1" $((SECONDS - phase_start)))"); phase=""; }
report() {
  local status=$? line
  [ -z "$phase" ] || finish "$phase (failed)"
  printf '[test] phase times:\n'
  for line in "${phases[@]}"; do printf '[test]   %s\n' "$line"; done
  printf '[test]   %-22s %5d s\n' "total" "$SECONDS"
  [ -z "${flaky:-}" ] || printf '[test] FLAKY: failed, then passed when run again alone: %s\n' "$flaky"
  exit $status
}
trap report EXIT

begin "set-up"; "$root/scripts/setup.sh"; finish "$phase"
begin "build"; "$root/scripts/build.sh"; finish "$phase"
begin "main suite"
# The editor tests drive real hosts, web engines and JACK servers on a virtual display, two at a time on two cores: a
# test that fails is run once more, alone. One that then passes is named as flaky at the end of the run (its first
# output is above, and kept in the build folder), so that it is looked into rather than forgotten; one that fails
# again fails the run.
if ! (cd "$build" && ctest --output-on-failure --timeout 600 -j "$test_jobs" "$@"); then
  failed_log="$build/Testing/Temporary/LastTestsFailed.log"
  [ -s "$failed_log" ] || exit 1
  cp "$failed_log" "$build/Testing/Temporary/FirstRunFailed.log"
  failed_once=$(cut -d: -f2 "$failed_log" | paste -sd ' ')
  printf '[test] running the failed tests once more, alone: %s\n' "$failed_once"
  (cd "$build" && ctest --rerun-failed --output-on-failure --timeout 600 -j 1)
  flaky=$failed_once
fi
finish "$phase"

# Reliability, after the normal suite, in two clang builds (scripts/sanitized-build.sh): build-asan/ (the processor
# side under the address and undefined-behaviour sanitizers, with libFuzzer's coverage) runs each fuzz target for a
# while (scripts/fuzz.sh), then the unit and plug-in tests, the fuzz corpora, the soak and the threads test;
# build-tsan/ runs under the thread sanitizer the threads test and the VST3 test host's table of editor openings and
# closings (the web view's reader and writer threads, whatever its helper does), with two editors at once too, and
# its scale cases.
# OSTREVANE_SKIP_RELIABILITY=1 leaves all of this out.
if [ "${OSTREVANE_SKIP_RELIABILITY:-0}" != 1 ]; then
  sanitized_tests() { # folder, test folders of the targets built there (a folder:regex runs the tests it matches)...
    local dir=$1 tests filter
    shift
    for tests in "$@"; do
      filter=()
      case "$tests" in *:*) filter=(-R "${tests#*:}") tests=${tests%%:*} ;; esac
      # As in the main suite: a test that fails is run once more, alone, and named as flaky if it then passes.
      if ! ctest --test-dir "$dir/$tests" --output-on-failure --timeout 900 -j "$test_jobs" "${filter[@]}"; then
        local failed_log="$dir/$tests/Testing/Temporary/LastTestsFailed.log" failed_once
        [ -s "$failed_log" ] || return 1
        failed_once=$(cut -d: -f2 "$failed_log" | paste -sd ' ')
        printf '[test] running the failed tests once more, alone: %s\n' "$failed_once"
        ctest --test-dir "$dir/$tests" --rerun-failed --output-on-failure --timeout 900 -j 1
        flaky="${flaky:+$flaky }$failed_once ($(basename "$dir"))"
      fi
    done
  }

  begin "asan build"
  "$root/scripts/sanitized-build.sh" address \
    fuzz_state fuzz_resources fuzz_process fuzz_audio_input \
    ostrevane_dsp_tests ostrevane_plugin_tests ostrevane_resource_tests ostrevane_soak ostrevane_thread_tests \
    ostrevane_fuzz_state_replay ostrevane_fuzz_resources_replay ostrevane_fuzz_process_replay \
    ostrevane_fuzz_audio_input_replay
  finish "$phase"

  # Four targets, two at a time on two cores: two rounds of 40 s, as with three targets.
  begin "fuzzing"; "$root/scripts/fuzz.sh" "${OSTREVANE_CI_FUZZ_SECONDS:-40}"; finish "$phase"

  begin "asan tests"
  ASAN_OPTIONS="detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1" \
    UBSAN_OPTIONS="print_stacktrace=1" \
    sanitized_tests "$root/build-asan" tests/dsp tests/resources tests/fuzz tests/threads tests/soak tests/plugin
  finish "$phase"

  begin "tsan build"
  "$root/scripts/sanitized-build.sh" thread ostrevane_thread_tests Ostrevane_VST3 ostrevane-host-test
  finish "$phase"
  begin "tsan tests"
  sanitized_tests "$root/build-tsan" tests/threads "tests/host:^vst3_host_(editor_open|editor_scale|two_editors)$"
  finish "$phase"
fi
