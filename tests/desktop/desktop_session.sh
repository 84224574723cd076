#!/usr/bin/env bash
# One desktop, announcing its scale one way, shared by every editor case of that announcement (EditorCases.cmake):
# a virtual display with the announcement, and a JACK server. Started by a test that sets up the cases' fixture and
# ended by the one that cleans it up, so that the cases themselves only start their host in it.
#
# usage: desktop_session.sh start ANNOUNCEMENT DIR GTK_WINDOW_SCALE
#          starts the display and the server, and writes DIR/session.env for the cases to source; the processes are
#          left running, their ids in DIR/pids
#        desktop_session.sh stop DIR
#          ends what start left running
#
#   ANNOUNCEMENT  100       nothing announced
#                 gnome200  GNOME at 200 %: XSETTINGS Gdk/WindowScalingFactor 2 and Xft/DPI, Xft.dpi: 192
#                 kde200    KDE Plasma at 200 %: Xft.dpi: 192; GDK_SCALE=2 with GDK_DPI_SCALE=0.5 for GTK programs,
#                           QT_SCALE_FACTOR=2 for Qt ones
#                 xft144    150 % as lighter desktops announce it: Xft.dpi: 144 alone
#                 qt150     Xft.dpi: 144 with QT_SCALE_FACTOR=1.5
#                 qt200     Xft.dpi: 192 with QT_SCALE_FACTOR=2
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/session.sh"

stop_session() {
  local dir=$1 pid pids
  [ -f "$dir/pids" ] || return 0
  pids=$(cat "$dir/pids")
  # shellcheck disable=SC2086 # one id a word
  kill -TERM $pids 2>/dev/null || true
  for _ in $(seq 1 50); do
    for pid in $pids; do kill -0 "$pid" 2>/dev/null && { sleep 0.1; continue 2; }; done
    break
  done
  # shellcheck disable=SC2086
  kill -KILL $pids 2>/dev/null || true
  rm -f "$dir/pids" "$dir/session.env"
  echo "ok: the desktop session in $dir is ended"
}

case ${1:-} in
  stop)
    [ $# = 2 ] || fail "usage: desktop_session.sh stop DIR"
    stop_session "$2"
    exit 0
    ;;
  start) [ $# = 4 ] || fail "usage: desktop_session.sh start ANNOUNCEMENT DIR GTK_WINDOW_SCALE" ;;
  *) fail "usage: desktop_session.sh start ANNOUNCEMENT DIR GTK_WINDOW_SCALE | stop DIR" ;;
esac

announcement=$2 dir=$3 gtk_window_scale=$4
# A session left by an interrupted run ends before a new one starts.
stop_session "$dir" >/dev/null
rm -rf "$dir" && mkdir -p "$dir"
export XDG_DATA_HOME="$dir/data" XDG_CACHE_HOME="$dir/cache" XDG_CONFIG_HOME="$dir/config" HOME="$dir/home"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME"
JACK_LOG="$dir/jackd.log"
exported=(DISPLAY JACK_DEFAULT_SERVER XDG_DATA_HOME XDG_CACHE_HOME XDG_CONFIG_HOME HOME)

start_display 2400x1400
xft_dpi=96
case $announcement in
  100) ;;
  gnome200) set_desktop_scale 2; xft_dpi=192 ;;
  kde200) xft_dpi=192; export GDK_SCALE=2 GDK_DPI_SCALE=0.5 QT_SCALE_FACTOR=2; exported+=(GDK_SCALE GDK_DPI_SCALE QT_SCALE_FACTOR) ;;
  xft144) xft_dpi=144 ;;
  qt150) xft_dpi=144; export QT_SCALE_FACTOR=1.5; exported+=(QT_SCALE_FACTOR) ;;
  qt200) xft_dpi=192; export QT_SCALE_FACTOR=2; exported+=(QT_SCALE_FACTOR) ;;
  *) fail "unknown announcement $announcement" ;;
esac
[ "$xft_dpi" = 96 ] || [ "$announcement" = gnome200 ] || echo "Xft.dpi: $xft_dpi" | xrdb -merge

# The editor's own windows follow the desktop as GTK reads it: GTK's window scale when above 1, else the font
# resolution over 96 dpi (GDK_DPI_SCALE never scales windows). GTK itself says what its window scale is here.
gtk_scale=$("$gtk_window_scale") || fail "GTK could not open the display"
desktop_scale=$(awk -v g="$gtk_scale" -v d="$xft_dpi" 'BEGIN { s = g > 1 ? g : d / 96; printf "%g", int(s * 4 + 0.5) / 4 }')
echo "ok: $announcement on $DISPLAY: GTK draws windows at $gtk_scale, the desktop's scale is $desktop_scale"

start_jack "ostrevane-desktop-$announcement-$$"
echo "ok: the JACK server $JACK_DEFAULT_SERVER runs"

{
  for name in "${exported[@]}"; do printf 'export %s=%q\n' "$name" "${!name}"; done
  printf 'announcement=%q desktop_scale=%q\n' "$announcement" "$desktop_scale"
} >"$dir/session.env"
printf '%s\n' "${session_pids[@]}" >"$dir/pids"
# What was started outlives this script: the cases use it, and `stop` ends it.
session_pids=()
