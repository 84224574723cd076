#!/usr/bin/env bash
# The shared questions against the faults they must catch, on pictures made from the reference panel
# (tests/support/panel-100.png) and the editor's placeholder (placeholder-100.png: the panel's colour with the one line
# that says why no page shows, as the VST3 host test's "no web engine" case shows it).
#
# usage: probe_test.sh PROBE SUPPORT SCRATCH
set -euo pipefail
probe=$1 support=$2 scratch=$3
rm -rf "$scratch" && mkdir -p "$scratch"
panel=$support/panel-100.png placeholder=$support/placeholder-100.png
failures=0

# The pictures: the panel sharp at 2 and at 1.5, a blank page, the page's dark backdrop, the panel at half its size in
# the corner of its area, a quarter of the panel filling the area, the panel at 95 % of its size, and the panel moved
# by 40 pixels (its left edge and screws outside the area).
convert "$panel" -resize 200% "$scratch/panel-200.png"
convert "$panel" -resize 150% "$scratch/panel-150.png"
convert -size 900x406 xc:white "$scratch/white.png"
convert -size 900x406 xc:'#141414' "$scratch/backdrop.png"
convert -size 900x406 xc:black \( "$panel" -resize 50% \) -composite "$scratch/half-in-corner.png"
convert "$panel" -crop 450x203+0+0 +repage -resize 900x406! "$scratch/quarter.png"
convert -size 900x406 xc:black \( "$panel" -resize 95% \) -gravity center -composite "$scratch/panel-95.png"
convert -size 900x406 xc:black "$panel" -geometry +40+0 -composite "$scratch/moved.png"

expect() { # WANTED(yes|no) QUESTION ARGS...
  local wanted=$1 got answer status=0
  shift
  answer=$("$probe" "$@" 2>&1) || status=$?
  case $status in 0) got=yes ;; 1) got=no ;; *) got="no answer" ;; esac
  if [ "$got" = "$wanted" ]; then
    echo "ok: $* -> $got ${answer:+($answer)}"
  else
    echo "FAILED: $* -> $got, not $wanted ${answer:+($answer)}"
    failures=$((failures + 1))
  fi
}

# drawn: the plate is there, in a picture or an area of one
expect yes drawn "$panel"
expect yes drawn "$scratch/panel-200.png"
expect yes drawn "$scratch/half-in-corner.png" 450x203+0+0
expect no drawn "$placeholder"
expect no drawn "$scratch/white.png"
expect no drawn "$scratch/backdrop.png"
expect no drawn "$scratch/half-in-corner.png"

# whole: every edge and screw of the panel at its scale fills the area
expect yes whole "$panel" 900x406+0+0 1
expect yes whole "$scratch/panel-200.png" 1800x812+0+0 2
expect yes whole "$scratch/panel-150.png" 1350x609+0+0 1.5
expect no whole "$scratch/moved.png" 900x406+0+0 1
expect no whole "$scratch/half-in-corner.png" 900x406+0+0 1
expect no whole "$scratch/quarter.png" 900x406+0+0 1
expect no whole "$placeholder" 900x406+0+0 1

# difference: the area, brought to 900 x 406, is the reference panel
expect yes difference "$panel" 900x406+0+0 "$panel"
expect yes difference "$scratch/panel-200.png" 1800x812+0+0 "$panel"
expect yes difference "$scratch/panel-150.png" 1350x609+0+0 "$panel"
expect no difference "$scratch/panel-95.png" 900x406+0+0 "$panel"
expect no difference "$scratch/quarter.png" 900x406+0+0 "$panel"
expect no difference "$scratch/half-in-corner.png" 900x406+0+0 "$panel"
expect no difference "$placeholder" 900x406+0+0 "$panel"

# a question it cannot answer says so, with status 2, never yes
for arguments in "drawn $scratch/missing.png" "whole $panel 900x406 1" "whole $panel 900x406+0+0 0" \
  "difference $panel 900x406+0+0 $scratch/missing.png" "look $panel"; do
  status=0
  # shellcheck disable=SC2086 # the arguments are words on purpose
  "$probe" $arguments >/dev/null 2>&1 || status=$?
  if [ "$status" = 2 ]; then
    echo "ok: $arguments -> no answer (status 2)"
  else
    echo "FAILED: $arguments -> status $status, not 2"
    failures=$((failures + 1))
  fi
done

[ "$failures" = 0 ] || { echo "FAILED: $failures of the probe's answers"; exit 1; }
echo "all of the probe's answers are right"
