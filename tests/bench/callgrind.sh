#!/usr/bin/env bash
# Instructions per sample of the whole effect, counted by callgrind inside processBlock only (the demo phrase's
# synthesis and the set-up are left out), for the vectorised and the plain pitch analysis.
#   tests/bench/callgrind.sh BENCH_EXECUTABLE [SECONDS] [RATE] [BLOCK] [CHANNELS]
# Defaults: 10 s of the demo phrase at 48 kHz, stereo, 128-sample blocks. A sample is one frame (one value per
# channel). The callgrind files stay in the current folder for callgrind_annotate.
set -euo pipefail
bench=$1
seconds=${2:-10}
rate=${3:-48000}
block=${4:-128}
channels=${5:-2}

for variant in simd plain; do
    extra=()
    [[ $variant == plain ]] && extra=(--plain)
    out="callgrind.out.$variant"
    samples=$(valgrind --tool=callgrind --callgrind-out-file="$out" \
        --toggle-collect='ostrevane::plugin::PluginProcessor::processBlock*' \
        "$bench" --render-seconds="$seconds" --rate="$rate" --block="$block" --channels="$channels" \
        "${extra[@]}" 2>/dev/null | sed -n 's/^samples //p')
    instructions=$(sed -n 's/^summary: *//p' "$out")
    awk -v v="$variant" -v i="$instructions" -v s="$samples" -v ch="$channels" -v r="$rate" -v b="$block" \
        'BEGIN { printf "%-5s %d Hz, %d ch, block %d: %.0f instructions / %d samples = %.0f per sample\n",
                 v, r, ch, b, i, s, i / s }'
done
