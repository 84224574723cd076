#!/usr/bin/env bash
# Debian's command-line LV2 hosts, which drive control ports only: lv2file offers no options and no block-length
# bound, lv2apply not even a URID map. Each must instantiate the plug-in, and each setting given with -p (-c), or a
# factory preset with -P, must sound exactly as the renderer does with the same settings in blocks of the same length. LV2_PATH must name the bundle's
# folder (CTest sets it).
#
#   lv2file_test.sh URI RENDERER WAVTOOL SCRATCH
#
# The input lasts a whole number of blocks (lv2file hands its last, shorter block to the plug-in as it is, and the
# renderer's last block would differ from it) and starts with 0.3 s of silence, longer than the 20 ms over which the
# mix and the output gain glide from their defaults to the values set when the first block arrives: so the outputs
# are compared bit for bit.
set -euo pipefail
uri=$1 renderer=$2 wavtool=$3 scratch=$4
block=512
rm -rf "$scratch" && mkdir -p "$scratch" && cd "$scratch"
# No display: JUCE's message thread in the plug-in would connect to ":0.0" when DISPLAY is unset, and Xlib ends the
# whole host when that server (another test's) goes away.
export DISPLAY=:
failures=0
check() { # what, command...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
same() { [ "$("$wavtool" difference "$1" "$2")" = 0 ]; }
differ() { [ "$("$wavtool" difference "$1" "$2")" != 0 ]; }

"$wavtool" write in.wav float32 1 48000 5.12 0 # 480 blocks of 512 samples

# lv2file -n exits with 1 even when it lists the ports: its output is what counts.
ports=$(lv2file -n "$uri" 2>&1 || true)
for symbol in feedback_amount sensitivity attack release harmonic_mode mix output_gain gate_threshold stability \
              growl wander; do
  check "lv2file lists the control port '$symbol'" grep -q "^$symbol: " <<<"$ports"
done

# Rows: a name, then the settings as ID=VALUE (none for the defaults).
cases=(
  "defaults"
  "tone-alone mix=1 attack=0.2 harmonic_mode=2 output_gain=-3"
  "hair-trigger feedback_amount=0.9 sensitivity=0.8 gate_threshold=-50"
  "slow-wild release=3 stability=0.2 growl=0.8 wander=0.7 harmonic_mode=3"
)
for row in "${cases[@]}"; do
  read -r name settings <<<"$row"
  lv2file_args=() render_args=()
  for setting in $settings; do lv2file_args+=(-p "${setting/=/:}"); render_args+=(--set "$setting"); done
  if ! lv2file -b "$block" -i in.wav -o "lv2file-$name.wav" "${lv2file_args[@]}" "$uri" >"lv2file-$name.log" 2>&1; then
    cat "lv2file-$name.log"; echo "FAILED: lv2file rendered '$name'"; failures=$((failures + 1)); continue
  fi
  "$renderer" --in in.wav --out "render-$name.wav" --block "$block" "${render_args[@]}" >/dev/null
  check "$name: lv2file's output equals the renderer's, bit for bit" same "lv2file-$name.wav" "render-$name.wav"
  [ "$name" = defaults ] || check "$name: the settings change the sound" differ "lv2file-$name.wav" lv2file-defaults.wav
done

# A factory preset, as lv2file applies it (its port values, then its state).
lv2file -b "$block" -i in.wav -o lv2file-preset.wav -P "Octave Squeal" "$uri" >lv2file-preset.log 2>&1 \
  || { cat lv2file-preset.log; echo "FAILED: lv2file applied the preset"; exit 1; }
"$renderer" --in in.wav --out render-program-2.wav --block "$block" --program 2 >/dev/null
check "preset 'Octave Squeal' equals the renderer's program 2" same lv2file-preset.wav render-program-2.wav

# lv2apply (lilv's own command-line host) gives the plug-in no URID map and runs it one sample at a time.
lv2apply -i in.wav -o lv2apply-tone-alone.wav -c mix 1 -c attack 0.2 -c harmonic_mode 2 -c output_gain -3 "$uri" \
  >lv2apply.log 2>&1 || { cat lv2apply.log; echo "FAILED: lv2apply ran the plug-in"; exit 1; }
"$renderer" --in in.wav --out render-tone-alone-1.wav --block 1 --set mix=1 --set attack=0.2 --set harmonic_mode=2 \
  --set output_gain=-3 >/dev/null
check "lv2apply with -c settings equals the renderer in blocks of one sample" \
  same lv2apply-tone-alone.wav render-tone-alone-1.wav

[ "$failures" -eq 0 ] || { echo "FAILED: $failures check(s)"; exit 1; }
