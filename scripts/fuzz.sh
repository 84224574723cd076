#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, address and undefined-behaviour sanitizers) into build-asan/, the build that
# also runs the tests under those sanitizers (scripts/sanitized-build.sh), and runs each for the given number of
# seconds.
#
#   scripts/fuzz.sh [seconds] [target...]     default: 60 seconds each for fuzz_state, fuzz_resources, fuzz_process,
#                                             fuzz_audio_input
#
#   OSTREVANE_FUZZ_BUILD_DIR=dir   build folder (default build-asan)
#   OSTREVANE_FUZZ_ARGS="..."      more libFuzzer options, e.g. "-jobs=2 -workers=2" for two processes per target
#
# What a run finds grows build-asan/corpus/<target>/ (kept between runs; the seeds in tests/fuzz/corpus/ are only
# read). A failing input is written to build-asan/findings/<target>/; run the target on that file to reproduce it.
# Once fixed, keep it as tests/fuzz/corpus/<target>/regression-<what>: every build's tests replay the corpora.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${OSTREVANE_FUZZ_BUILD_DIR:-$root/build-asan}"
seconds="${1:-60}"
if [ $# -gt 0 ]; then shift; fi
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_state fuzz_resources fuzz_process fuzz_audio_input)

OSTREVANE_SANITIZED_BUILD_DIR="$build" "$root/scripts/sanitized-build.sh" address "${targets[@]}"

# One process per target, as many at once as there are cores (OSTREVANE_FUZZ_PARALLEL), so that each target has a
# core to itself for its whole time.
parallel="${OSTREVANE_FUZZ_PARALLEL:-$(nproc)}"
fuzz_target() {
  local target=$1 corpus="$build/corpus/$1" findings="$build/findings/$1" options
  mkdir -p "$corpus" "$findings"
  options=(-max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 -print_final_stats=1
           -artifact_prefix="$findings/")
  [ -f "$root/tests/fuzz/$target.dict" ] && options+=(-dict="$root/tests/fuzz/$target.dict")
  # Run in the build folder, where libFuzzer's -jobs writes its per-job logs.
  (cd "$build" && "$build/tests/fuzz/$target" "${options[@]}" ${OSTREVANE_FUZZ_ARGS:-} \
      "$corpus" "$root/tests/fuzz/corpus/$target" >"$build/$target.log" 2>&1)
}

declare -A pid_of=()
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  printf '[fuzz] %s for %s s\n' "$target" "$seconds"
  fuzz_target "$target" &
  pid_of[$target]=$!
done

failed=()
for target in "${targets[@]}"; do
  if wait "${pid_of[$target]}"; then
    printf '[fuzz] %s:\n' "$target"
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|INFO: .*corpus)' "$build/$target.log" | tail -n 3 || true
  else
    failed+=("$target")
    tail -n 60 "$build/$target.log" >&2
    printf '[fuzz] %s FAILED; the input is in %s; reproduce with: %s <input>\n' \
      "$target" "$build/findings/$target" "$build/tests/fuzz/$target" >&2
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  printf '[fuzz] findings in %s\n' "${failed[*]}" >&2
  exit 1
fi
printf '[fuzz] all %d targets ran %s s each without a finding\n' ${#targets[@]} "$seconds"
