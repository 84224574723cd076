#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, address and undefined-behaviour sanitizers) into build-fuzz/ and runs each
# for the given number of seconds.
#
#   scripts/fuzz.sh [seconds] [target...]     default: 60 seconds each for fuzz_state, fuzz_resources, fuzz_process
#
#   OSTREVANE_FUZZ_BUILD_DIR=dir   build folder (default build-fuzz)
#   OSTREVANE_FUZZ_ARGS="..."      more libFuzzer options, e.g. "-jobs=2 -workers=2" for two processes per target
#
# What a run finds grows build-fuzz/corpus/<target>/ (kept between runs; the seeds in tests/fuzz/corpus/ are only
# read). A failing input is written to build-fuzz/findings/<target>/; run the target on that file to reproduce it.
# Once fixed, keep it as tests/fuzz/corpus/<target>/regression-<what>: every build's tests replay the corpora.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${OSTREVANE_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${1:-60}"
if [ $# -gt 0 ]; then shift; fi
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_state fuzz_resources fuzz_process)

if [ ! -f "$build/CMakeCache.txt" ]; then
  # -O1 with line tables only: what the sanitizers need for their reports, and a much shorter first build than -O2 -g.
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DOSTREVANE_SANITIZE=address -DOSTREVANE_FUZZ=ON >/dev/null
fi
cmake --build "$build" -j "${OSTREVANE_JOBS:-2}" --target "${targets[@]}"

failed=()
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  findings="$build/findings/$target"
  mkdir -p "$corpus" "$findings"
  options=(-max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 -print_final_stats=1
           -artifact_prefix="$findings/")
  [ -f "$root/tests/fuzz/$target.dict" ] && options+=(-dict="$root/tests/fuzz/$target.dict")
  printf '[fuzz] %s for %s s\n' "$target" "$seconds"
  # Run in build-fuzz/, where libFuzzer's -jobs writes its per-job logs.
  if ! (cd "$build" && "$build/tests/fuzz/$target" "${options[@]}" ${OSTREVANE_FUZZ_ARGS:-} \
      "$corpus" "$root/tests/fuzz/corpus/$target" >"$build/$target.log" 2>&1); then
    failed+=("$target")
    tail -n 60 "$build/$target.log" >&2
    printf '[fuzz] %s FAILED; the input is in %s; reproduce with: %s <input>\n' \
      "$target" "$findings" "$build/tests/fuzz/$target" >&2
  else
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|INFO: .*corpus)' "$build/$target.log" | tail -n 3 || true
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  printf '[fuzz] findings in %s\n' "${failed[*]}" >&2
  exit 1
fi
printf '[fuzz] all %d targets ran %s s each without a finding\n' ${#targets[@]} "$seconds"
