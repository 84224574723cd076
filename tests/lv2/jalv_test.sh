#!/usr/bin/env bash
# jalv.gtk3, an LV2 host with UI on JACK, loads the bundle (from LV2_PATH) on a virtual display set to a desktop
# scale, with a JACK server of the test's own: the plug-in's ports appear in JACK, the web view's window is exactly
# the area jalv gives the editor and shows the whole panel (saved as a screenshot), and once jalv is quit with its
# Ctrl+Q, typed after a click into the editor, no process of its session is left (the web view's helper, WebKit's
# processes).
#
# With "ports" first, the editor and jalv agree on the plug-in's control ports: jalv started with mix=0 shows the
# Mix knob at 0 (unlike the reference panel, at its default of 0.5, there and only there), and End on the focused
# Mix knob turns it and sets jalv's mix port to 1, the other ports untouched (jalv's port values read from the state
# it saves with File > Save).
#
# usage: jalv_test.sh URI SCREENSHOT SCRATCH [DESKTOP_SCALE]
#        jalv_test.sh ports URI SCRATCH SCREENSHOT REFERENCE
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../desktop/session.sh"

# A square around a knob and its ring of ticks, centred at X Y of the panel at a scale of 1: "WxH+X+Y".
knob_square() { echo "72x72+$(($1 - 36))+$(($2 - 36))"; }
# The root mean square difference (0..1) of the greys in one square of two panels, each a PNG and the panel's
# offset in it ("+X+Y").
square_difference() { # PNG_A OFFSET_A PNG_B OFFSET_B SQUARE
  local size=${5%%+*} square_x square_y a_x a_y b_x b_y
  IFS='+' read -r _ square_x square_y <<<"$5"
  IFS='+' read -r _ a_x a_y <<<"$2"
  IFS='+' read -r _ b_x b_y <<<"$4"
  convert "$1[$size+$((a_x + square_x))+$((a_y + square_y))]" "$3[$size+$((b_x + square_x))+$((b_y + square_y))]" \
    -colorspace Gray -metric RMSE -compare -format '%[distortion]' info:
}
differs() { awk -v d="$1" 'BEGIN { exit !(d > 0.01) }'; }

if [ "$1" = ports ]; then
  uri=$2 scratch=$3 shot=$4 reference=$5
  rm -rf "$scratch" && mkdir -p "$scratch"
  export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache" \
    XDG_CONFIG_HOME="$scratch/config" GSETTINGS_BACKEND=memory
  JACK_LOG="$scratch/jackd.log"
  start_display 1280x900
  start_jack "ostrevane-jalv-ports-$$"
  start_in_session "$scratch/jalv.log" jalv.gtk3 -c mix=0 "$uri"
  jalv=$SESSION
  wait_for_panel 90 "$shot" || fail "the editor shows no panel in ${editor:-no web view window} ($look, see $shot)"
  sleep 2 # the page draws its knobs a moment after the panel's plate
  screenshot "$shot"
  IFS='x+' read -r _ _ editor_x editor_y <<<"$editor"
  [ "${editor%%+*}" = 900x406 ] || fail "the editor is ${editor%%+*}, not 900x406"

  # Mix; then Growl, Wander, Attack, Release and Feedback, which stay at their defaults.
  mix=$(knob_square 787 158)
  difference=$(square_difference "$shot" "+$editor_x+$editor_y" "$reference" +0+0 "$mix")
  differs "${difference:-0}" ||
    fail "the Mix knob looks as at its default though jalv set mix=0 (difference ${difference:-none}, see $shot)"
  for knob in "337 158" "337 253" "562 158" "562 253" "112 217"; do
    square=$(knob_square $knob)
    difference=$(square_difference "$shot" "+$editor_x+$editor_y" "$reference" +0+0 "$square")
    ! differs "${difference:-1}" ||
      fail "the knob in $square differs from $reference's (difference ${difference:-none}, see $shot)"
  done
  echo "ok: jalv's mix=0 turns the editor's Mix knob, and only it, away from its default ($shot)"

  # End on the Mix knob, focused by a click (a press without a drag moves nothing).
  xdotool mousemove $((editor_x + 787)) $((editor_y + 158)) click 1
  sleep 0.5
  xdotool key End
  sleep 1.5 # the knob shows its value for a moment
  moved_shot="${shot%.png}-mix-end.png"
  screenshot "$moved_shot"
  difference=$(square_difference "$moved_shot" "+$editor_x+$editor_y" "$shot" "+$editor_x+$editor_y" "$mix")
  differs "${difference:-0}" || fail "End on the Mix knob did not turn it (see $moved_shot)"

  # File > Save: Ctrl+S over an empty spot of the panel (the page hands the keys it does not use to jalv), the
  # state's folder typed into the dialog's name field.
  xdotool mousemove $((editor_x + 840)) $((editor_y + 330)) click 1
  sleep 0.5
  xdotool key ctrl+s
  dialog=""
  for _ in $(seq 1 40); do
    dialog=$(xdotool search --onlyvisible --name '^Save State$' 2>/dev/null | head -n 1 || true)
    [ -n "$dialog" ] && break
    sleep 0.25
  done
  [ -n "$dialog" ] || { screenshot "$scratch/no-dialog.png"; fail "Ctrl+S opened no Save State dialog (see $scratch/no-dialog.png)"; }
  sleep 0.5
  IFS='x+' read -r dialog_w dialog_h dialog_x dialog_y <<<"$(window_area "$dialog")"
  xdotool mousemove $((dialog_x + dialog_w / 2)) $((dialog_y + dialog_h / 2))
  xdotool type --delay 20 "$scratch/saved"
  sleep 1 # (a Return while the name field still completes what was typed is lost)
  xdotool key Return
  for _ in $(seq 1 40); do [ -s "$scratch/saved/state.ttl" ] && break; sleep 0.25; done
  [ -s "$scratch/saved/state.ttl" ] ||
    { screenshot "$scratch/not-saved.png"; fail "jalv saved no state in $scratch/saved (see $scratch/not-saved.png)"; }
  # jalv's port values, "symbol value" a line.
  ports=$(awk '/lv2:symbol/ { gsub(/[";]/, "", $2); symbol = $2 }
    /pset:value/ && symbol != "" { gsub(/;/, "", $2); print symbol, $2; symbol = "" }' "$scratch/saved/state.ttl")
  wrong=""
  while read -r symbol expected; do
    value=$(awk -v s="$symbol" '$1 == s { print $2 }' <<<"$ports")
    awk -v v="${value:-x}" -v e="$expected" 'BEGIN { d = v - e; exit !(v != "x" && d < 1e-5 && d > -1e-5) }' ||
      wrong="$wrong $symbol=${value:-missing} (not $expected)"
  done <<'PORTS'
feedback_amount 0.5
sensitivity 0.6
attack 0.4
release 1.2
harmonic_mode 0
mix 1
output_gain 0
gate_threshold -40
stability 0.5
growl 0.35
wander 0.35
PORTS
  [ -z "$wrong" ] || fail "jalv's ports after End on the Mix knob:$wrong"
  echo "ok: End on the editor's Mix knob turns it and sets jalv's mix port to 1, no other port moved ($moved_shot)"

  xdotool mousemove $((editor_x + 840)) $((editor_y + 330)) click 1
  sleep 0.5
  timeout 10 xdotool key ctrl+q || true
  for _ in $(seq 1 150); do kill -0 "$jalv" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$jalv" 2>/dev/null && fail "jalv still runs 15 s after Quit"
  echo "ok: jalv quit"
  exit 0
fi

uri=$1 shot=$2 scratch=$3 desktop_scale=${4:-1}
rm -rf "$scratch" && mkdir -p "$scratch"
# The web view's storage and caches, and jalv's own files, stay in the scratch folder.
export XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache" XDG_CONFIG_HOME="$scratch/config"
JACK_LOG="$scratch/jackd.log"

start_display 2400x1400
set_desktop_scale "$desktop_scale"
desktop_scale=${desktop_scale#gdk}
start_jack "ostrevane-jalv-$$"
start_in_session "$scratch/jalv.log" jalv.gtk3 "$uri"
jalv=$SESSION

window=""
for _ in $(seq 1 60); do
  window=$(xdotool search --onlyvisible --name '^Ostrevane$' 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] && break
  kill -0 "$jalv" 2>/dev/null || { cat "$scratch/jalv.log"; fail "jalv ended"; }
  sleep 0.5
done
[ -n "$window" ] || { cat "$scratch/jalv.log"; fail "no jalv window"; }
echo "ok: jalv shows its window"

ports=$(jack_lsp)
grep -qx 'Ostrevane:audio_in_1' <<<"$ports" && grep -qx 'Ostrevane:audio_out_1' <<<"$ports" ||
  fail "the plug-in's ports are not in JACK: $ports"
echo "ok: JACK lists Ostrevane:audio_in_1 and Ostrevane:audio_out_1"

# The editor's web view fills the area jalv gives the editor (the window suil hands the plug-in as its parent: the
# desktop's scale times 900 x 406 pixels, as jalv passes no scale of its own) and shows the whole panel there. The
# web view's window sits in the XEmbed component's, which sits in the editor's.
wait_for_panel 90 "$shot" || fail "the editor shows no panel in ${editor:-no web view window}: not yet drawn ($look) (see $shot)"
plugin_window=$(parent_window "$(parent_window "$view")")
host_area=$(window_area "$(parent_window "$plugin_window")")
[ "$editor" = "$(window_area "$plugin_window")" ] && [ "$editor" = "$host_area" ] &&
  [ "${editor%%+*}" = "$((900 * desktop_scale))x$((406 * desktop_scale))" ] ||
  fail "the web view's window is $editor, the editor's $(window_area "$plugin_window"), jalv's area $host_area"
editor_scale=$((${editor%%x*} / 900))
problem=$(whole_panel_problem "$shot" "$editor" "$editor_scale")
[ -z "$problem" ] || fail "the panel in $editor is not whole: $problem (see $shot)"
echo "ok: at desktop scale $desktop_scale the web view fills jalv's area $editor and shows the whole panel ($shot)"

# Quit with jalv's File > Quit shortcut after a click on an empty spot of the panel (below the Mix knob): the page
# has the keyboard then, and hands the keys it does not use to the host.
IFS='x+' read -r _ _ editor_x editor_y <<<"$editor"
xdotool mousemove $((editor_x + 840 * editor_scale)) $((editor_y + 330 * editor_scale)) click 1
sleep 1
timeout 10 xdotool key ctrl+q || true
for _ in $(seq 1 150); do kill -0 "$jalv" 2>/dev/null || break; sleep 0.1; done
kill -0 "$jalv" 2>/dev/null && fail "jalv still runs 15 s after Quit"
echo "ok: jalv quit"
wait_session_gone "$jalv" 10 || fail "left running after jalv quit: $(session_processes "$jalv")"
echo "ok: no process of jalv's session is left"
