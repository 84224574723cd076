#!/usr/bin/env bash
# The editor on one desktop, as it announces its scale, in each kind of host: jalv.gtk3 and jalv.qt5 (the LV2, through
# suil's GTK and Qt wrappers), the Standalone app and the VST3 test host (no content scale, a content scale of 2, and
# one changed from 1 to 2 and back while the editor is open) and an LV2 host of our own that changes ui:scaleFactor
# from 1 to 2 and back while the editor is open. In each, the web view's window is the area the host gives the editor,
# and that area, brought to 900 x 406, is the panel of the 100 % reference picture (panel_difference in
# ../desktop/session.sh): a panel drawn at half its size, a quarter of one, or one in a corner of its area all differ from
# it many times more than a sharp render at 2 or 1.5 does. One display and one JACK server serve every host of the
# announcement.
#
# usage: desktop_table.sh ANNOUNCEMENT LV2_URI STANDALONE HOST_TEST VST3_BUNDLE GTK_WINDOW_SCALE REFERENCE SHOTS SCRATCH
#                         LV2_HOST_TEST
#   ANNOUNCEMENT  100       nothing announced
#                 gnome200  GNOME at 200 %: XSETTINGS Gdk/WindowScalingFactor 2 and Xft/DPI, Xft.dpi: 192
#                 kde200    KDE Plasma at 200 %: Xft.dpi: 192; GDK_SCALE=2 with GDK_DPI_SCALE=0.5 for GTK programs,
#                           QT_SCALE_FACTOR=2 for Qt ones
#                 xft144    150 % as lighter desktops announce it: Xft.dpi: 144 alone
#                 qt150     Xft.dpi: 144 with QT_SCALE_FACTOR=1.5
#                 qt200     Xft.dpi: 192 with QT_SCALE_FACTOR=2
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../desktop/session.sh"

announcement=$1 uri=$2 standalone=$3 host_test=$4 vst3=$5 gtk_window_scale=$6 reference=$7 shots=$8 scratch=$9
lv2_host_test=${10}
rm -rf "$scratch" "$shots" && mkdir -p "$scratch" "$shots"
export XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache" XDG_CONFIG_HOME="$scratch/config"
export HOME="$scratch/home"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME"
JACK_LOG="$scratch/jackd.log"

start_display 2400x1400
xft_dpi=96
case $announcement in
  100) ;;
  gnome200) set_desktop_scale 2; xft_dpi=192 ;;
  kde200) xft_dpi=192; export GDK_SCALE=2 GDK_DPI_SCALE=0.5 QT_SCALE_FACTOR=2 ;;
  xft144) xft_dpi=144 ;;
  qt150) xft_dpi=144; export QT_SCALE_FACTOR=1.5 ;;
  qt200) xft_dpi=192; export QT_SCALE_FACTOR=2 ;;
  *) fail "unknown announcement $announcement" ;;
esac
[ "$xft_dpi" = 96 ] || [ "$announcement" = gnome200 ] || echo "Xft.dpi: $xft_dpi" | xrdb -merge

# The editor's own windows follow the desktop as GTK reads it: GTK's window scale when above 1, else the font
# resolution over 96 dpi (GDK_DPI_SCALE never scales windows). GTK itself says what its window scale is here.
gtk_scale=$("$gtk_window_scale") || fail "GTK could not open the display"
desktop_scale=$(awk -v g="$gtk_scale" -v d="$xft_dpi" 'BEGIN { s = g > 1 ? g : d / 96; printf "%g", int(s * 4 + 0.5) / 4 }')
echo "ok: $announcement: GTK draws windows at $gtk_scale, the desktop's scale is $desktop_scale"

start_jack "ostrevane-desktop-$announcement-$$"

# Waits until the web view's window shows the reference panel in the area that `host_area` names; sets view,
# editor (its geometry), area and diff.
await_panel() { # NAME SHOT
  local name=$1 shot=$2
  local deadline=$((SECONDS + 90))
  view="" editor="" area="" diff=""
  while [ "$SECONDS" -lt "$deadline" ]; do
    read -r view editor <<<"$(web_view_window)"
    if [ -n "$editor" ]; then
      area=$(host_area "$view")
      # Only the web view's window is captured while the page loads: the whole screen and the comparison cost the
      # page's own loading time on a busy machine.
      if [ "$editor" = "$area" ] && panel_drawn "$(window_look "$view")"; then
        screenshot "$shot"
        diff=$(panel_difference "$shot" "$editor" "$reference")
        panel_close_enough "$diff" && return 0
      fi
    fi
    sleep 1
  done
  xwininfo -root -tree >"$scratch/windows.txt" 2>&1 || true
  fail "$name: the web view's window is ${editor:-missing}, the host's area ${area:-unknown}, difference from the" \
    "panel ${diff:-unknown} (tolerance $panel_tolerance; see $shot, and the windows in $scratch/windows.txt)"
}

window_chain() { # ID: the window and its ancestors, each as id(name, size)
  local id=$1
  while [ -n "$id" ] && [ "$((id))" != 0 ]; do
    printf '%s(%s) ' "$(printf '0x%x' "$((id))")" \
      "$(xwininfo -id "$id" 2>/dev/null | awk -F'"' '/xwininfo:/ { n = $2 } /^ *Width:/ { w = $NF } /^ *Height:/ { h = $NF }
        END { print n " " w "x" h }')"
    id=$(parent_window "$id")
  done
}

end_host() { # SESSION: ends the host and waits until nothing of its session is left
  kill -TERM "$1" 2>/dev/null || true
  wait_session_gone "$1" 10 || { kill -KILL "$1" 2>/dev/null || true; wait_session_gone "$1" 5 || true; }
  [ -z "$(session_processes "$1")" ] || fail "left running: $(session_processes "$1")"
}

# jalv.gtk3 and jalv.qt5: the area is the window suil hands the plug-in as its parent (the web view's window sits in
# the XEmbed component's, which sits in the editor's).
host_area() { window_area "$(parent_window "$(parent_window "$(parent_window "$1")")")"; }
for jalv in jalv.gtk3 jalv.qt5; do
  start_in_session "$scratch/$jalv.log" "$jalv" "$uri"
  # A JACK client can still fail to connect while another test's server registers: jalv then quits at once.
  sleep 2
  if ! kill -0 "$SESSION" 2>/dev/null && grep -q 'Failed to connect to audio system' "$scratch/$jalv.log"; then
    start_in_session "$scratch/$jalv.log" "$jalv" "$uri"
  fi
  await_panel "$jalv" "$shots/$jalv.png"
  echo "ok: $jalv: the web view fills the area $area, difference $diff"
  # jalv's File > Quit shortcut, typed after a click on an empty spot of the panel (below the Mix knob): the page
  # has the keyboard then and hands on the keys it does not use (to a GTK 3 host through XTest, to a Qt host as a
  # sent key event).
  # The keys are typed once the click has given the page the X focus, as a user types once the click is seen: on a
  # busy machine the click alone can take more than a second to reach the page.
  IFS='x+' read -r area_w area_h area_x area_y <<<"$area"
  xdotool mousemove $((area_x + area_w * 840 / 900)) $((area_y + area_h * 330 / 406)) click 1
  focused=""
  for _ in $(seq 1 100); do
    focused=$(xdotool getwindowfocus -f 2>/dev/null || true)
    [ -n "$focused" ] && [ "$((focused))" = "$((view))" ] && break
    sleep 0.1
  done
  [ -n "$focused" ] && [ "$((focused))" = "$((view))" ] ||
    fail "$jalv: a click on the panel did not give the page the keyboard within 10 s (X focus: ${focused:-none})"
  timeout 10 xdotool key ctrl+q || true
  for _ in $(seq 1 150); do kill -0 "$SESSION" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$SESSION" 2>/dev/null; then
    focused=$(xdotool getwindowfocus -f 2>/dev/null || true)
    fail "$jalv: still running 15 s after Ctrl+Q, typed after a click on the panel (X focus then:" \
      "$(window_chain "${focused:-0}"); the web view's window $((view)); see $scratch/$jalv.log)"
  fi
  wait_session_gone "$SESSION" 10 || fail "$jalv: left running after it quit: $(session_processes "$SESSION")"
  echo "ok: $jalv: Ctrl+Q after a click on the panel quit it, and nothing of it is left"
done

# The Standalone: the editor's area is the desktop's scale times 900 x 406, inside the app's window (at a fractional
# scale JUCE rounds the embedded window's size up, by a pixel at most).
host_area() {
  local w h
  IFS='x+' read -r w h _ <<<"$editor"
  awk -v s="$desktop_scale" -v w="$w" -v h="$h" -v at="${editor#*+}" 'BEGIN {
    ew = 900 * s; eh = 406 * s
    if (w - ew >= 0 && w - ew <= 1 && h - eh >= 0 && h - eh <= 1) { ew = w; eh = h }
    printf "%.0fx%.0f+%s\n", ew, eh, at }'
}
start_in_session "$scratch/standalone.log" "$standalone"
await_panel "the Standalone" "$shots/standalone.png"
echo "ok: the Standalone: the web view is the editor's $area, difference $diff"
end_host "$SESSION"

compare_area_shots() { # HOST SHOT...: each screenshot of a host's whole area is the reference panel
  local host=$1 shot
  shift
  for shot in "$@"; do
    diff=$(panel_difference "$shot" "$(identify -format '%wx%h+0+0' "$shot")" "$reference")
    panel_close_enough "$diff" || fail "$host, $(basename "$shot" .png): difference from the panel $diff (see $shot)"
    echo "ok: $host, $(basename "$shot" .png): difference $diff"
  done
}

# The VST3 test host checks its own cases (the web view's window is the editor's area, the whole panel there) and
# leaves a screenshot of each area, compared here with the reference.
"$host_test" "$vst3" --scale-check "$shots/vst3" >"$scratch/vst3.log" 2>&1 ||
  { cat "$scratch/vst3.log"; fail "the VST3 host's scale cases"; }
grep -E '^  host content scale' "$scratch/vst3.log"
compare_area_shots "VST3 host" "$shots"/vst3/scale-content-*.png

# The LV2 host of our own checks each scale (the UI asks for its size at that scale, the web view's window is the
# whole area at once and shows the panel) and leaves a screenshot of the area, compared here with the reference.
mkdir -p "$shots/lv2"
"$lv2_host_test" --ui-scale "$uri" "$shots/lv2" >"$scratch/lv2-ui.log" 2>&1 ||
  { cat "$scratch/lv2-ui.log"; fail "the LV2 host's ui:scaleFactor cases"; }
grep -E '^ok: ui:scaleFactor' "$scratch/lv2-ui.log"
compare_area_shots "LV2 host" "$shots"/lv2/ui-scale-*.png
