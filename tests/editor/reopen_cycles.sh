#!/usr/bin/env bash
# The editor opened and closed again and again in one host process, each time within the minute its web-view helper
# is kept: the process tree's memory with the editor closed must not grow from one cycle to the next, and no opening
# may show a white or near-black frame.
#
# usage: tests/editor/reopen_cycles.sh OPEN_TIME_PROGRAM   (on a display: ctest runs it under xvfb-run)
set -euo pipefail
program=$1 cycles=11 allowed_growth_mb=20

report=$("$program" "$cycles" --after-close 1500)
printf '%s\n' "$report" | grep -E '^(opening|closed|openings)'

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
mapfile -t closed < <(printf '%s\n' "$report" | sed -n 's/^closed for .*tree \([0-9]*\) MB.*/\1/p')
[ "${#closed[@]}" -eq $((cycles - 1)) ] || {
  echo "FAILED: ${#closed[@]} closes measured, not $((cycles - 1))"
  exit 1
}
# Medians of the first and the last three closes: one close may catch WebKit's collector in the middle of its work.
first=$(printf '%s\n' "${closed[@]:0:3}" | median)
last=$(printf '%s\n' "${closed[@]: -3}" | median)
echo "PSS with the editor closed: $first MB after the first closes, $last MB after the last"
if [ $((last - first)) -gt "$allowed_growth_mb" ]; then
  echo "FAILED: the closed editor's process tree grew by $((last - first)) MB over $((cycles - 1)) cycles"
  exit 1
fi
flashes=$(printf '%s\n' "$report" | sed -n 's/^openings with a white frame: \([0-9]*\), with a near-black frame: \([0-9]*\),.*/\1 \2/p')
if [ "$flashes" != "0 0" ]; then
  echo "FAILED: openings with a white, near-black frame: ${flashes:-none reported}"
  exit 1
fi
echo "ok: $cycles openings, no growth past $allowed_growth_mb MB, no white or near-black frame"
