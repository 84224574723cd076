#!/usr/bin/env bash
# The Ostrevane VST3 in Ardour's own window, as a user meets it: a saved session holding the plug-in, opened in
# Ardour on a JACK server, the mixer shown with Alt+M and the editor opened by a double-click on the plug-in in
# the track's strip. At a scale (the desktop's, GNOME's way, see desktop_scale.sh, and Ardour's own preference set to
# the same): the web view's window is exactly the area Ardour gives the editor, that area is the editor's size at
# Ardour's scale (Ardour passes its own scale to the VST3 as its content scale), and it shows the whole panel, like
# the reference picture of the panel at 100 %, its text in proportion. After a click on an empty spot of the panel,
# Space reaches Ardour (its transport, synced to JACK's, rolls); after a click on the Mix knob, Up moves the knob's
# parameter (read back from the session Ardour saves).
#
# With two tracks, each holding the plug-in, both editors open at once: both panels are whole, the two are views of
# one web-view helper (one web process), and Space after a click on either panel reaches Ardour.
#
# usage: ardour_test.sh session VST3_BUNDLE PREPARED [TRACKS]
#          makes the session once with ardour-lua (TRACKS: 1 or 2), with a private home that Ardour starts from
#          without its first-start wizard and audio dialog (the JACK backend chosen, the bundle's folder as VST3 path)
#        ardour_test.sh editor PREPARED SCRATCH DESKTOP_SCALE SCREENSHOT REFERENCE JACK_PROBE
#          runs a copy of the prepared home and session
#        ardour_test.sh two-editors PREPARED SCRATCH SCREENSHOT REFERENCE JACK_PROBE
#          the same with the two-track session, at a desktop scale of 1
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../desktop/session.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../desktop/editor_checks.sh"

session_name=ostrevane-ardour
ardour_libraries=/usr/lib/ardour7 # Debian's ardour: its helper programs and libraries

use_home() {
  export HOME=$1/home XDG_CONFIG_HOME=$1/home/.config XDG_CACHE_HOME=$1/home/.cache XDG_DATA_HOME=$1/home/.local/share
}

if [ "$1" = session ]; then
  bundle=$2 prepared=$3 tracks=${4:-1}
  rm -rf "$prepared" && mkdir -p "$prepared"
  use_home "$prepared"
  mkdir -p "$XDG_CONFIG_HOME/ardour7"
  # The mark of an earlier start (no wizard), the JACK backend as the last one used (no audio dialog when a JACK
  # server runs) and the bundle's folder as the VST3 path.
  touch "$XDG_CONFIG_HOME/ardour7/.a7"
  cat >"$XDG_CONFIG_HOME/ardour7/config" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="plugin-path-vst3" value="$(dirname "$bundle")"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="JACK" driver="" device="" input-device="" output-device="" sample-rate="48000"
               buffer-size="256" n-periods="2" input-latency="0" output-latency="0" lm-input="" lm-output=""
               active="1" use-buffered-io="0" midi-option="" lru="1"><MIDIDevices/></State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
EOF
  # Ardour lists a VST3 from its scanner's cache only.
  LD_LIBRARY_PATH=$ardour_libraries "$ardour_libraries/ardour-vst3-scanner" -q "$bundle" ||
    fail "Ardour's VST3 scanner did not index $bundle"
  timeout 120 ardour7-lua "$(dirname "${BASH_SOURCE[0]}")/ardour_session.lua" "$prepared/session" "$session_name" "$tracks" \
    >"$prepared/ardour-lua.log" 2>&1 || { cat "$prepared/ardour-lua.log"; fail "ardour-lua did not make the session"; }
  grep -q 'type="vst3"' "$prepared/session/$session_name.ardour" || fail "the session holds no VST3"
  # JACK's transport as the one the windowed Ardour follows (ardour-lua, on its dummy backend, has none: named
  # there, it crashes).
  sed -i 's|</Ardour>|  <TransportMasters current="JACK">\
    <TransportMaster type="JACK" removeable="0" name="JACK" sclock_synced="0" collect="1" allowed_transport_requests=""/>\
  </TransportMasters>\
</Ardour>|' "$XDG_CONFIG_HOME/ardour7/config"
  echo "ok: the session holds the Ostrevane VST3 ($prepared/session)"
  exit 0
fi

mode=$1
if [ "$mode" = two-editors ]; then
  prepared=$2 scratch=$3 desktop_scale=1 shot=$4 reference=$5 probe=$6
else
  prepared=$2 scratch=$3 desktop_scale=$4 shot=$5 reference=$6 probe=$7
fi
rm -rf "$scratch" && mkdir -p "$scratch" && cp -a "$prepared/." "$scratch/"
use_home "$scratch"
session_file=$scratch/session/$session_name.ardour
JACK_LOG="$scratch/jackd.log"

# Ardour draws its own window at its preference "GUI and Font scaling", whatever the desktop announces, and passes
# that scale to the VST3 as its content scale: a user of a 200 % screen sets it to 200 %.
cat >"$XDG_CONFIG_HOME/ardour7/ui_config" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <UI>
    <Option name="font-scale" value="$((102400 * desktop_scale))"/>
  </UI>
</Ardour>
EOF

SECONDS=0
start_display 2400x1400
set_desktop_scale "$desktop_scale"
# Ardour with the session on a JACK server of its own. Its window can show before its engine runs on JACK; a
# double-click on a plug-in before that only brings up a modal "error communicating with the audio hardware". Its
# ports in JACK say the engine runs. Now and then Ardour 7 garbles its own requests to the server as it starts (two
# of its threads write port metadata at once: the server logs "Unknown request" with the text of a metadata key, and
# drops it): then it never gets its engine back, and Ardour and the server are started again, at most twice.
start_ardour() { # ATTEMPT: false when Ardour's engine is not on JACK within 20 s of its window
  JACK_HOLD_START_LOCK=1 start_jack "ostrevane-ardour-$$-$1"
  jack_pid=${session_pids[${#session_pids[@]} - 1]}
  start_in_session "$scratch/ardour.log" ardour --no-splash --no-announcements "$session_file"
  ardour=$SESSION
  main_window=""
  for _ in $(seq 1 120); do
    main_window=$(xdotool search --onlyvisible --name "^$session_name - Ardour\$" 2>/dev/null | head -n 1 || true)
    [ -n "$main_window" ] && break
    kill -0 "$ardour" 2>/dev/null || { tail -n 30 "$scratch/ardour.log"; fail "Ardour ended"; }
    sleep 0.5
  done
  [ -n "$main_window" ] || { screenshot "$shot"; tail -n 30 "$scratch/ardour.log"; fail "no Ardour window (see $shot)"; }
  for _ in $(seq 1 80); do
    jack_lsp 2>/dev/null | grep -qi '^ardour:' && return 0
    sleep 0.25
  done
  return 1
}

for attempt in 1 2 3; do
  start_ardour "$attempt" && break
  [ "$attempt" -lt 3 ] || { screenshot "$shot"; fail "Ardour's engine did not start on JACK in three starts (see $shot)"; }
  echo "note: Ardour's engine is not on JACK ($(grep -c 'Unknown request' "$JACK_LOG" || true) garbled requests in the server's log): starting Ardour and the server again"
  kill -KILL -- "-$ardour" 2>/dev/null || true
  wait_session_gone "$ardour" 10 || true
  kill "$jack_pid" 2>/dev/null || true
  wait "$jack_pid" 2>/dev/null || true
  release_jack_start
done
# Ardour has connected to JACK by now: other tests' servers may start.
release_jack_start
echo "ok: Ardour shows the session, its engine running on JACK [${SECONDS} s]"

# The track's strip in the mixer: the plug-in is the one dark red entry of its processor box (found by colour, so
# that the layout of Ardour's window does not matter).
# Alt+M switches between the editor and the mixer; one typed while Ardour is still laying out its window at a
# desktop scale of 2 is lost, so it is typed again when no mixer has shown after a while.
entry=""
for _ in 1 2 3; do
  IFS='x+' read -r main_w main_h _ _ <<<"$(window_area "$main_window")"
  xdotool mousemove $((main_w / 2)) $((main_h / 2)) key alt+m
  for _ in $(seq 1 12); do
    sleep 0.5
    screenshot "$scratch/mixer.png"
    entry=$(convert "$scratch/mixer.png" -crop "${main_w}x${main_h}+0+0" +repage -fuzz 3% \
      -transparent 'srgb(102,48,48)' -alpha extract -negate -format '%@' info: 2>/dev/null)
    IFS='x+' read -r entry_w entry_h entry_x entry_y <<<"$entry"
    [ "${entry_w:-0}" -ge 40 ] && [ "${entry_h:-0}" -ge 8 ] && [ "$entry_h" -le 40 ] && break 2
    entry=""
  done
done
[ -n "$entry" ] || fail "no plug-in entry in Ardour's mixer (see $scratch/mixer.png)"
# Ardour opens the plug-in's own window; a double-click that comes while Ardour is still busy laying out the
# mixer is lost, so it is repeated until the window shows.
open_plugin_window() { # X TRACK: double-clicks at X on the entries' row until TRACK's plug-in window shows
  plugin_frame=""
  for _ in 1 2 3 4 5 6 7 8; do
    sleep 1
    xdotool mousemove "$1" $((entry_y + entry_h / 2)) click --repeat 2 --delay 80 1
    for _ in $(seq 1 10); do
      plugin_frame=$(xdotool search --onlyvisible --name "^$2: Ostrevane " 2>/dev/null | head -n 1 || true)
      [ -n "$plugin_frame" ] && return 0
      sleep 0.5
    done
  done
  screenshot "$shot"
  fail "a double-click on the plug-in in the $2 strip opens no window (see $shot)"
}

if [ "$mode" = two-editors ]; then
  # The two strips' entries side by side make one box: one is clicked near each end. Each window is moved off the
  # mixer as it opens, and the two one below the other.
  open_plugin_window $((entry_x + 20)) Guitar
  xdotool windowmove "$plugin_frame" 1300 0
  open_plugin_window $((entry_x + entry_w - 20)) Rhythm
  xdotool windowmove "$plugin_frame" 1300 560
  echo "ok: a double-click on the plug-in in each track's strip opens its window [${SECONDS} s]"
  check_two_editor_panels Ardour "$ardour" "$shot" "$reference"
  check_space_reaches_host_from_each Ardour "$probe"
  exit 0
fi

open_plugin_window $((entry_x + entry_w * 2 / 3)) Guitar
echo "ok: a double-click on the plug-in in the mixer strip opens its window [${SECONDS} s]"

check_editor_panel Ardour "$desktop_scale" "$shot" "$reference"
check_space_reaches_host Ardour "$probe"

# Up after a click on the Mix knob moves its parameter: Ardour saves the plug-in's parameter values in the
# session (Ctrl+S, typed over Ardour's own bar at the top of the plug-in's window).
saved_values() { sed -n '/<vst3 /,/<\/vst3>/p' "$session_file" | grep -o '<Port id="[0-9]*" value="[^"]*"'; }
before=$(saved_values)
press_up_on_mix_knob
save_stamp=$(stat -c %y "$session_file" 2>/dev/null || true)
xdotool mousemove $((editor_x + 10)) $((editor_y - 10)) key ctrl+s
for _ in $(seq 1 40); do
  [ "$(stat -c %y "$session_file")" != "$save_stamp" ] && break
  sleep 0.25
done
sleep 0.5
after=$(saved_values)
moved=$(diff <(echo "$before") <(echo "$after") | grep -c '^>' || true)
[ "$moved" = 1 ] || fail "Up after a click on the Mix knob moved $moved parameters, not one:" \
  "$(diff <(echo "$before") <(echo "$after") || true)"
echo "ok: Up after a click on the Mix knob moves its parameter ($(diff <(echo "$before") <(echo "$after") | grep '^>' | cut -c3-)) [${SECONDS} s]"

