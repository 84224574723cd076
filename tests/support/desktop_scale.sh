#!/usr/bin/env bash
# Announces a desktop scale on the current X display, as GNOME does on X11: XSETTINGS (Gdk/WindowScalingFactor,
# Xft/DPI) through xsettingsd, and Xft.dpi in the X resources. Scale 1 changes nothing. "gdkN" announces it as KDE
# does for GTK programs instead: GDK_SCALE=N in the environment of the programs started after it.
#
# usage: desktop_scale.sh SCALE COMMAND...   runs COMMAND at that scale
#        source it, then: announce_desktop_scale SCALE   (the settings last until the sourcing shell exits)

announce_desktop_scale() {
  local scale=$1
  case $scale in gdk*) export GDK_SCALE=${scale#gdk}; return 0 ;; esac
  [ "$scale" != 1 ] || return 0
  desktop_scale_settings=$(mktemp)
  printf 'Xft/DPI %d\nGdk/WindowScalingFactor %d\nGdk/UnscaledDPI %d\n' $((96 * 1024 * scale)) "$scale" $((96 * 1024)) \
    >"$desktop_scale_settings"
  xsettingsd -c "$desktop_scale_settings" >/dev/null 2>&1 &
  desktop_scale_daemon=$!
  echo "Xft.dpi: $((96 * scale))" | xrdb -merge
  sleep 0.5
}

end_desktop_scale() {
  [ -z "${desktop_scale_daemon:-}" ] || kill "$desktop_scale_daemon" 2>/dev/null || true
  [ -z "${desktop_scale_settings:-}" ] || rm -f "$desktop_scale_settings"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  trap end_desktop_scale EXIT
  announce_desktop_scale "$1"
  shift
  "$@"
fi
