#!/usr/bin/env bash
# jalv.gtk3, an LV2 host with UI on JACK, loads the bundle (from LV2_PATH) on a virtual display set to a desktop
# scale, with a JACK server of the test's own: the plug-in's ports appear in JACK, the web view's window is exactly
# the area jalv gives the editor and shows the whole panel (saved as a screenshot), and once jalv is quit with its
# Ctrl+Q, typed after a click into the editor, no process of its session is left (the web view's helper, WebKit's
# processes).
#
# usage: jalv_test.sh URI SCREENSHOT SCRATCH [DESKTOP_SCALE]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../desktop/session.sh"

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
