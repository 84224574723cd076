#!/usr/bin/env bash
# The Ostrevane LV2 in Ardour, headless (ardour-lua on its "None (Dummy)" backend), with the bundle on LV2_PATH.
#
#   export   An automation lane on the plug-in's Output Gain changes Ardour's export where it moves and nowhere
#            else: a track playing a held note (Ardour's sine generator) into the plug-in is exported without the
#            lane and with it in Play (0 dB, then -18 dB from the middle on). The generator's phase is not the same
#            from one export to the next, so the two are compared by level: the first half within 1 dB, the second
#            18 dB (within 2 dB) lower with the lane.
#   fixture  The session saved by Ardour with the released 1.0.1 plug-in (../lv2/fixtures/ardour-1.0.1: "Octave
#            Squeal", then Mix at 0.9) opens with this bundle and its settings: the plug-in's live state, saved by
#            Ardour as a user preset, holds each value of the fixture's table, though Ardour's copies of the
#            control ports stay at their defaults.
#
# usage: ardour_lv2_test.sh export SCRATCH
#        ardour_lv2_test.sh fixture FIXTURE_FOLDER SCRATCH
set -euo pipefail

fail() {
  printf 'FAILED: %s\n' "$*"
  exit 1
}

script="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/ardour_lv2.lua"
mode=$1
if [ "$mode" = fixture ]; then fixture=$2 scratch=$3; else scratch=$2; fi
rm -rf "$scratch" && mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd) # Ardour wants its session folder as an absolute path
# A private home that Ardour starts from without its first-start wizard; user presets go to its ~/.lv2.
export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/home/.config XDG_CACHE_HOME=$scratch/home/.cache \
  XDG_DATA_HOME=$scratch/home/.local/share
mkdir -p "$XDG_CONFIG_HOME/ardour7" && touch "$XDG_CONFIG_HOME/ardour7/.a7"

# ardour-lua now and then crashes as it tears down after the script has ended ("free(): invalid size"): the
# script's last line, "done", says whether it did its work.
run_ardour_lua() { # LOG ARGS...
  local log=$1
  shift
  # ardour-lua runs in a session of its own, so that its helpers end with it. It shows no window, and is given a
  # display that cannot open: JUCE's message thread in the plug-in (as in every JUCE plug-in) would otherwise connect
  # to the display ":0.0" when DISPLAY is unset, and Xlib ends the whole process when that server (another test's)
  # goes away.
  DISPLAY=: timeout --kill-after=5 120 setsid ardour7-lua "$script" "$@" >"$log" 2>&1 </dev/null || true
  grep -qx done "$log" || { grep -v '^\[ERROR\]: Ignored format' "$log" | tail -n 30; fail "ardour-lua failed: $*"; }
}

if [ "$mode" = export ]; then
  seconds=4
  run_ardour_lua "$scratch/ardour-lua.log" export "$scratch/session" ostrevane-lv2 "$seconds"
  bytes=$((seconds * 48000 * 2 * 2)) # 16-bit, two channels
  for file in plain automated; do
    size=$(stat -c %s "$scratch/session/export/$file.wav" 2>/dev/null || echo 0)
    [ "$size" -gt "$bytes" ] || fail "the export $file.wav holds $size bytes, not the $bytes of $seconds s of audio"
  done
  # The level of each half in dB (leaving out 10 ms on either side of the step, where the plug-in glides).
  levels=$(paste -d ' ' \
    <(tail -c "$bytes" "$scratch/session/export/plain.wav" | od -An -v -w2 -s) \
    <(tail -c "$bytes" "$scratch/session/export/automated.wav" | od -An -v -w2 -s) |
    awk -v half=$((seconds * 48000 / 2)) 'function db(x) { return 10 * log(x) / log(10) }
      { t = int((NR - 1) / 2) }
      t < half - 480 { a1 += $1 * $1; b1 += $2 * $2 }
      t >= half + 4800 { a2 += $1 * $1; b2 += $2 * $2 }
      END { if (a1 <= 0 || a2 <= 0) { print "silent silent"; exit }
            printf "%.2f %.2f\n", db(b1 / a1), db(b2 / a2) }')
  read -r first second <<<"$levels"
  [ "$first" != silent ] || fail "the export without the lane is silent in a half"
  awk -v d="$first" 'BEGIN { exit !(d > -1 && d < 1) }' ||
    fail "the lane changes the first half, before it moves, by $first dB"
  awk -v d="$second" 'BEGIN { exit !(d > -20 && d < -16) }' ||
    fail "the lane at -18 dB changes the second half by $second dB"
  echo "ok: Output Gain's automation lane in Play changes the export by $first dB in the first half, $second dB in the second"
  exit 0
fi

[ "$mode" = fixture ] || fail "unknown mode $mode"
cp -r "$fixture" "$scratch/session"
run_ardour_lua "$scratch/ardour-lua.log" reload "$scratch/session" ostrevane-1.0.1 reopened
preset=$(ls "$HOME"/.lv2/*/reopened.ttl 2>/dev/null | head -n 1 || true)
[ -n "$preset" ] || fail "Ardour saved no preset of the plug-in's state"
# The plug-in's state: JUCE's base64 ("<byte count>.<chars>", six bits a character, lowest first) of "VC2!", a
# 4-byte length and the XML, whose PARAM elements are printed as "id value" lines.
settings=$(grep -o 'ostrevane:StateString> "[^"]*"' "$preset" | sed 's/.*> "//; s/"$//' |
  awk 'BEGIN { alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+" }
    { split($0, parts, "."); count = parts[1]; text = substr($0, length(count) + 2)
      bits = 0; held = 0; made = 0; xml = ""
      for (i = 1; i <= length(text) && made < count; i++) {
        held += (index(alphabet, substr(text, i, 1)) - 1) * 2 ^ bits; bits += 6
        while (bits >= 8 && made < count) {
          byte = held % 256; held = int(held / 256); bits -= 8; made++
          if (made > 8 && byte >= 32 && byte < 127) xml = xml sprintf("%c", byte)
        }
      }
      while (match(xml, /<PARAM [^>]*>/)) {
        element = substr(xml, RSTART, RLENGTH); xml = substr(xml, RSTART + RLENGTH)
        id = element; sub(/.* id="/, "", id); sub(/".*/, "", id)
        value = element; sub(/.* value="/, "", value); sub(/".*/, "", value)
        print id, value
      } }')
[ -n "$settings" ] || fail "no parameters in the plug-in's state in $preset"
wrong=""
while read -r id expected; do
  value=$(awk -v id="$id" '$1 == id { print $2 }' <<<"$settings")
  awk -v v="${value:-x}" -v e="$expected" 'BEGIN { d = v - e; exit !(v != "x" && d < 1e-5 && d > -1e-5) }' ||
    wrong="$wrong $id=${value:-missing} (not $expected)"
done <<'TABLE'
feedback_amount 0.7
sensitivity 0.75
attack 0.15
release 1.0
harmonic_mode 2
mix 0.9
output_gain 0.0
gate_threshold -35.0
stability 0.4
growl 0.45
wander 0.3
TABLE
[ -z "$wrong" ] || fail "the 1.0.1 session's plug-in comes up with:$wrong"
echo "ok: the 1.0.1 Ardour session opens with its settings in this plug-in (Octave Squeal, Mix 0.9): $(tr '\n' ' ' <<<"$settings")"
