#!/usr/bin/env bash
# What the editor costs beside a native plug-in UI in the same host, as a user meets it (a benchmark, not a test):
#
#  1. jalv.gtk3 started with the plug-in, until its window settles on the panel, and the PSS of jalv's process tree
#     then: Ostrevane's LV2 against ZamComp (zam-plugins, a native X11 UI), median of RUNS starts each, as ratios;
#  2. editors kept open together in one host process (each of its own instance): when each settles, and what each
#     further one adds to the PSS of the process tree (ostrevane-editor-open-time --together). A further native UI
#     in jalv is another jalv: its whole cost from 1. stands beside it;
#  3. the editor opened again in the same host process 5 s after it closed, against its first opening there
#     (ostrevane-editor-open-time --after-close 5000): from createEditor until the window settles, medians; and
#     what the closed editor leaves running meanwhile (the kept helper), as PSS.
#
# Both on a virtual display of their own, with a JACK server on its dummy driver.
#
# usage: tests/bench/editor_cost.sh [BUILD_DIR] [RUNS]   (build and 5 unless given; run after scripts/build.sh)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd) runs=${2:-5}
source "$root/tests/desktop/session.sh"

settle=$build/tests/editor/ostrevane-window-settle
together=$build/tests/editor/ostrevane-editor-open-time_artefacts/Release/ostrevane-editor-open-time
native=urn:zamaudio:ZamComp
[ -x "$settle" ] && [ -x "$together" ] ||
  fail "build ostrevane-window-settle and ostrevane-editor-open-time first (scripts/build.sh)"
lv2info "$native" >/dev/null 2>&1 || fail "$native is not installed (Debian's zam-plugins; scripts/setup.sh installs it)"

scratch=$(mktemp -d)
session_dirs+=("$scratch")
export LV2_PATH="$build/Ostrevane_artefacts/Release/LV2:/usr/lib/lv2"
export XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache" XDG_CONFIG_HOME="$scratch/config"
JACK_LOG="$scratch/jackd.log"
start_display 1280x1800
start_jack "ostrevane-bench-$$"
ostrevane_uri=$(lv2ls | grep -i ostrevane | head -n 1)

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

measure_jalv() { # URI: "SETTLED_MS PSS_MB", medians of the runs
  local uri=$1 settled=() pss=() line
  # A first start fills the engine's and the fonts' caches, as a user's first start once did.
  "$settle" 5 jalv.gtk3 "$uri" >/dev/null 2>&1 || true
  for _ in $(seq 1 "$runs"); do
    line=$("$settle" 5 jalv.gtk3 "$uri") || fail "jalv.gtk3 $uri showed no window"
    settled+=("$(awk '{ print $2 }' <<<"$line")")
    pss+=("$(awk '{ print $4 }' <<<"$line")")
  done
  echo "$(printf '%s\n' "${settled[@]}" | median) $(printf '%s\n' "${pss[@]}" | median)"
}

read -r ours_ms ours_mb <<<"$(measure_jalv "$ostrevane_uri")"
read -r native_ms native_mb <<<"$(measure_jalv "$native")"
echo "jalv.gtk3, start to a settled window, and the PSS of its process tree then (median of $runs):"
echo "| plug-in | settled (ms) | PSS (MB) |"
echo "|---|---|---|"
echo "| Ostrevane | $ours_ms | $ours_mb |"
echo "| ZamComp (native X11 UI) | $native_ms | $native_mb |"
awk -v a="$ours_ms" -v b="$native_ms" -v c="$ours_mb" -v d="$native_mb" \
  'BEGIN { printf "| Ostrevane / ZamComp | %.1f | %.1f |\n", a / b, c / d }'

echo
echo "Editors kept open together in one host process:"
"$together" --together 3 | sed -n '/^| editor/,$p' | tee "$scratch/together.txt"
further_mb=$(awk -F'|' '$2 + 0 >= 2 { print $5 + 0 }' "$scratch/together.txt" | median)
awk -v f="$further_mb" -v n="$native_mb" \
  'BEGIN { printf "a further editor adds %.0f MB; a further native UI in jalv is a new jalv of %.0f MB (%.2f of it)\n", f, n, f / n }'

echo
echo "The editor opened again in one host process, 5 s after it closed (ms from createEditor to a settled window):"
"$together" "$((runs + 1))" --after-close 5000 >"$scratch/reopen.txt"
first=$(grep '^opening 1:' "$scratch/reopen.txt" | sed 's/.*settled \([0-9]*\);.*/\1/')
again=$(grep '^opening [0-9]*:' "$scratch/reopen.txt" | tail -n +2 | sed 's/.*settled \([0-9]*\);.*/\1/' | median)
echo "| opening | settled (ms) |"
echo "|---|---|"
echo "| first in the process | $first |"
echo "| again, 5 s after closing (median of $runs) | $again |"
awk -v a="$again" -v b="$native_ms" 'BEGIN { printf "| again / ZamComp'"'"'s whole jalv start | %.1f |\n", a / b }'
kept_mb=$(grep '^closed for' "$scratch/reopen.txt" | sed 's/.*tree \([0-9]*\) MB.*/\1/' | median)
echo "PSS of the host's process tree while the editor is closed (the helper kept for a minute): $kept_mb MB"

