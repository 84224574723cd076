#!/usr/bin/env bash
# The built LV2 bundle in Debian's LV2 tools and in our lilv-based host. LV2_PATH must name the bundle's folder
# and the LV2 specifications (CTest sets it).
#
#   lv2_test.sh validate BUNDLE                 lv2_validate on the bundle's Turtle files: no error, no warning
#   lv2_test.sh info URI                        lv2info lists the plug-in, its ports and its five presets
#   lv2_test.sh host URI HOST RENDERER SCRATCH [FIXTURE]
#                                               the host test, with the renderer's reference render and state and
#                                               the state.ttl of a state saved with release 1.0.1 (by default
#                                               the one in fixtures/)
set -euo pipefail

fail() { printf 'FAILED: %s\n' "$*"; exit 1; }

case "${1:-}" in
validate)
  bundle=$2
  report=$(lv2_validate "$bundle"/*.ttl 2>&1 | grep -v '^Skipping file ' || true)
  printf '%s\n' "$report"
  grep -q '^Found 0 errors among' <<<"$report" || fail "lv2_validate found errors"
  if grep -qi '^warning' <<<"$report"; then fail "lv2_validate warns"; fi
  echo "ok: lv2_validate: 0 errors"
  ;;
info)
  uri=$2
  info=$(lv2info "$uri" 2>&1) || { printf '%s\n' "$info"; fail "lv2info $uri"; }
  head -n 30 <<<"$info" # not a pipe: with pipefail, printf could die of SIGPIPE when head stops reading
  expect() { grep -qF -- "$1" <<<"$info" || fail "lv2info shows no '$1'"; echo "ok: lv2info shows '$1'"; }
  expect "Name:              Ostrevane"
  expect "Class:             Distortion Plugin"
  expect "Author:            MIRELSKA"
  expect "Symbol:      audio_in_1"
  expect "Symbol:      audio_out_1"
  for id in feedback_amount sensitivity attack release harmonic_mode mix output_gain gate_threshold stability growl \
    wander; do
    expect "Symbol:      $id"
  done
  [ "$(grep -c 'lv2core#AudioPort' <<<"$info")" -eq 2 ] || fail "lv2info: not exactly two audio ports"
  for preset in "Natural Sustain" "Classic Rock Feedback" "Octave Squeal" "Harmonic Chaos" "Ambient Drone"; do
    expect "$preset"
  done
  expect "X11UI"
  ;;
host)
  uri=$2 host=$3 renderer=$4 scratch=$5
  fixture=${6:-$(dirname "${BASH_SOURCE[0]}")/fixtures/state-1.0.1/state.ttl}
  rm -rf "$scratch" && mkdir -p "$scratch"
  # The values the host sets on the control ports; the renderer writes the processor's saved state for the same
  # values.
  settings=(mix=1 attack=0.2 feedback_amount=0.8 harmonic_mode=2 gate_threshold=-45 output_gain=-3)
  sets=()
  for setting in "${settings[@]}"; do sets+=(--set "$setting"); done
  "$renderer" --out "$scratch/settings.wav" "${sets[@]}" --state-out "$scratch/reference.state" >/dev/null
  # The demo phrase with default settings in blocks of 256 samples, as the host runs the LV2.
  "$renderer" --out "$scratch/demo-256.wav" --block 256 >/dev/null
  # No UI here, so no X display: the plug-in's message thread falls back to :0.0 when DISPLAY is unset, and Xlib ends
  # the process if that server goes away mid-run (other tests' virtual displays come and go). A display name that
  # cannot open keeps the host headless whatever the caller's environment.
  DISPLAY=: "$host" "$uri" "$scratch/demo-256.wav" "$scratch/reference.state" "$fixture" "${settings[@]}"
  ;;
*)
  echo "usage: lv2_test.sh validate BUNDLE | info URI | host URI HOST RENDERER SCRATCH FIXTURE" >&2
  exit 2
  ;;
esac
