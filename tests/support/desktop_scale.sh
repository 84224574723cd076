#!/usr/bin/env bash
# Runs a command on the current X display set to a desktop scale, as GNOME announces it on X11: XSETTINGS
# (Gdk/WindowScalingFactor, Xft/DPI) through xsettingsd, and Xft.dpi in the X resources. Scale 1 changes nothing.
#
# usage: desktop_scale.sh SCALE COMMAND...
set -euo pipefail
scale=$1
shift
if [ "$scale" != 1 ]; then
  settings=$(mktemp)
  trap 'kill "$xsettingsd" 2>/dev/null || true; rm -f "$settings"' EXIT
  printf 'Xft/DPI %d\nGdk/WindowScalingFactor %d\nGdk/UnscaledDPI %d\n' $((96 * 1024 * scale)) "$scale" $((96 * 1024)) >"$settings"
  xsettingsd -c "$settings" >/dev/null 2>&1 &
  xsettingsd=$!
  echo "Xft.dpi: $((96 * scale))" | xrdb -merge
  sleep 0.5
fi
"$@"
