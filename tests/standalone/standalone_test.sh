#!/usr/bin/env bash
# The Standalone app on a virtual display, from a fresh home folder.
#
#   standalone_test.sh window APP SCREENSHOTS SCRATCH
#     Without JACK, input muted (the default): every frame from the window's first on has the window's final size,
#     the banner drawn in full under the editor and no bare strip of window background across the editor's top or
#     bottom (the web view in its place); then the page's panel shows. Ctrl+C quits and leaves no process behind.
#   standalone_test.sh jack APP PROBE SCREENSHOTS SCRATCH
#     With a JACK server of the test's own and the input unmuted in the settings: on its first start the app plays
#     through JACK as client "Ostrevane", connected to the hardware ports; held notes played into Ostrevane:in_1 come
#     out of Ostrevane:out_1 with the feedback tone on them (PROBE, see tests/jack/JackProbe.cpp); after quitting,
#     the settings keep JACK, and no process is left.
#   standalone_test.sh pipewire APP SCRATCH
#     With PipeWire and WirePlumber of the test's own (on a private session bus) and a null sink and source: the app
#     started under pw-jack, on its first start, registers Ostrevane:in_1 and Ostrevane:out_1 with PipeWire's JACK,
#     connects them to the null source and sink and shows its window; after quitting, the settings keep JACK, and no
#     process is left.
set -euo pipefail
# PipeWire and WirePlumber find each other on the session bus: the test makes its own.
if [ "$1" = pipewire ] && [ -z "${OSTREVANE_PRIVATE_BUS:-}" ]; then
  command -v dbus-run-session >/dev/null || { echo "FAILED: no dbus-run-session: install dbus (scripts/setup.sh does)"; exit 1; }
  OSTREVANE_PRIVATE_BUS=1 exec dbus-run-session -- "$BASH" "$0" "$@"
fi
source "$(dirname "${BASH_SOURCE[0]}")/../desktop/session.sh"

mode=$1
app=$2
shift 2

fresh_home() {
  rm -rf "$1" && mkdir -p "$1/home/.config"
  export HOME="$1/home" XDG_DATA_HOME="$1/home/.local/share" XDG_CACHE_HOME="$1/home/.cache"
}

wait_for_window() {
  window=""
  for _ in $(seq 1 600); do
    window=$(xdotool search --onlyvisible --name '^Ostrevane$' 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && return 0
    kill -0 "$SESSION" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Sets X Y WIDTH HEIGHT of the window, and the editor's and the banner's places on the screen: the content fills
# the window under its title bar, inside a 1-pixel border; the banner, when shown, is the content's last 30 rows.
measure_window() {
  eval "$(xdotool getwindowgeometry --shell "$window")"
  local banner=$1 bottom=$((Y + HEIGHT - 1))
  [ "$banner" = 1 ] && bottom=$((bottom - 30))
  editor_area="900x406+$((X + 1))+$((bottom - 406))"
  banner_area="900x30+$((X + 1))+${bottom}"
}

mean_rgb() {
  convert "$1" -crop "$2" +repage -format '%[fx:round(mean.r*255)] %[fx:round(mean.g*255)] %[fx:round(mean.b*255)] %[fx:standard_deviation*255]' info:
}

quit_and_check() {
  kill -INT "$SESSION"
  for _ in $(seq 1 150); do kill -0 "$SESSION" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$SESSION" 2>/dev/null && fail "the app still runs 15 s after Ctrl+C"
  wait_session_gone "$SESSION" 10 || fail "left running after the app quit: $(session_processes "$SESSION")"
  echo "ok: Ctrl+C quits the app, and no process of its session is left"
}

# The window's close button, as a window manager sends it (WM_DELETE_WINDOW): the app and its web view's helper end
# within 1 s.
close_and_check() {
  local started ended
  started=$(date +%s%N)
  desktop_probe close-window "$window" || fail "the close could not be sent to window $window"
  for _ in $(seq 1 1500); do kill -0 "$SESSION" 2>/dev/null || break; sleep 0.01; done
  ended=$(date +%s%N)
  kill -0 "$SESSION" 2>/dev/null && fail "the app still runs 15 s after its window's close"
  wait_session_gone "$SESSION" 10 || fail "left running after the app's window closed: $(session_processes "$SESSION")"
  local ms=$(((ended - started) / 1000000))
  [ "$ms" -le 1000 ] || fail "the app took $ms ms to end after its window's close, more than 1 s"
  echo "ok: the window's close ends the app in $ms ms, and no process of its session is left"
}

case $mode in
window)
  shots=$1 scratch=$2
  mkdir -p "$shots"
  fresh_home "$scratch"
  start_display
  # The close protocol's names, which a window manager puts on the display: only where they exist does the app offer
  # WM_DELETE_WINDOW on its window (JUCE looks them up, never makes them).
  desktop_probe close-atoms || fail "the close protocol's names could not be put on the display"
  start_in_session "$scratch/app.log" "$app"
  wait_for_window || { cat "$scratch/app.log"; fail "no window"; }
  measure_window 1
  size="${WIDTH}x${HEIGHT}"
  background=""
  frames=0 settled=""
  for _ in $(seq 1 240); do
    frame="$scratch/frame-$(printf %03d "$frames").png"
    screenshot "$frame"
    frames=$((frames + 1))
    eval "$(xdotool getwindowgeometry --shell "$window")"
    [ "${WIDTH}x${HEIGHT}" = "$size" ] || fail "frame $frames: the window is ${WIDTH}x${HEIGHT}, first ${size} ($frame)"
    read -r r g b _ <<<"$(mean_rgb "$frame" "$banner_area")"
    # light goldenrod yellow (250, 250, 210) with the message and the button on it
    [ "$r" -ge 215 ] && [ "$g" -ge 215 ] && [ $((r - b)) -ge 25 ] ||
      fail "frame $frames: no banner under the editor (mean colour $r $g $b in $banner_area; $frame)"
    # A bare strip: 30 rows of one flat colour across the editor that the rows next to them do not share.
    top=$(mean_rgb "$frame" "900x30+$((X + 1))+${editor_area##*+}")
    below_top=$(mean_rgb "$frame" "900x30+$((X + 1))+$((${editor_area##*+} + 30))")
    bottom=$(mean_rgb "$frame" "900x30+$((X + 1))+$((${editor_area##*+} + 376))")
    above_bottom=$(mean_rgb "$frame" "900x30+$((X + 1))+$((${editor_area##*+} + 346))")
    for pair in "$top|$below_top|top" "$bottom|$above_bottom|bottom"; do
      IFS='|' read -r strip next where <<<"$pair"
      read -r r1 g1 b1 d1 <<<"$strip"
      read -r r2 g2 b2 _ <<<"$next"
      if awk -v d="$d1" 'BEGIN { exit !(d < 1) }' && [ "$r1 $g1 $b1" != "$r2 $g2 $b2" ] &&
        awk -v a="$r1" -v b="$r2" -v c="$g1" -v e="$g2" 'BEGIN { exit !((a-b)^2 + (c-e)^2 > 100) }'; then
        fail "frame $frames: a bare strip at the editor's $where ($strip against $next; $frame)"
      fi
    done
    [ "$frames" -eq 1 ] && cp "$frame" "$shots/standalone-first-frame.png"
    if panel_drawn_in "$frame" "$editor_area"; then
      settled=$frame
      break
    fi
    sleep 0.1
  done
  [ -n "$settled" ] || fail "the editor shows no panel after $frames frames"
  cp "$settled" "$shots/standalone-settled.png"
  echo "ok: $frames frames from the window's first: size $size throughout, banner under the editor in each, no bare strip; the panel drawn ($shots/standalone-first-frame.png, standalone-settled.png)"
  close_and_check
  ;;
jack)
  probe=$1 shots=$2 scratch=$3
  mkdir -p "$shots"
  fresh_home "$scratch"
  cat >"$HOME/.config/Ostrevane.settings" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="shouldMuteInput" val="0"/>
</PROPERTIES>
EOF
  start_display
  JACK_LOG="$scratch/jackd.log" start_jack "ostrevane-standalone-$$"
  start_in_session "$scratch/app.log" "$app"
  wait_for_window || { cat "$scratch/app.log"; fail "no window"; }
  for _ in $(seq 1 100); do jack_lsp | grep -q '^Ostrevane:out_1$' && break; sleep 0.1; done
  connections=$(jack_lsp -c)
  grep -qx 'Ostrevane:in_1' <<<"$connections" && grep -qx 'Ostrevane:out_1' <<<"$connections" ||
    fail "no ports Ostrevane:in_1 and Ostrevane:out_1 in JACK: $connections"
  echo "ok: JACK lists Ostrevane:in_1 and Ostrevane:out_1"
  grep -A1 -x 'Ostrevane:in_1' <<<"$connections" | grep -qx '   system:capture_1' &&
    grep -A1 -x 'Ostrevane:out_1' <<<"$connections" | grep -qx '   system:playback_1' ||
    fail "not connected to system:capture_1 and system:playback_1: $connections"
  echo "ok: connected to system:capture_1 and system:playback_1"

  # The editor shows its panel (and by then the holder has applied the unmuted input, which it does once the app's
  # message loop runs).
  measure_window 0
  drawn=0
  for _ in $(seq 1 120); do
    screenshot "$scratch/editor.png"
    panel_drawn_in "$scratch/editor.png" "$editor_area" && { drawn=1; break; }
    sleep 0.5
  done
  [ "$drawn" = 1 ] || fail "the editor shows no panel in $editor_area ($scratch/editor.png)"
  echo "ok: the editor shows its panel, with no banner (the input is not muted)"

  "$probe" Ostrevane:in_1 Ostrevane:out_1 >"$scratch/probe.txt" 2>&1 &
  probe_pid=$!
  session_pids+=("$probe_pid")
  sleep 3.5 # into the first held note: the status light shows the feedback state
  screenshot "$shots/standalone-jack.png"
  status=0
  wait "$probe_pid" || status=$?
  cat "$scratch/probe.txt"
  [ "$status" -eq 0 ] || fail "the notes played into Ostrevane:in_1 did not come out of Ostrevane:out_1 with the feedback tone"
  echo "ok: notes played through JACK come out with the feedback tone ($shots/standalone-jack.png)"

  quit_and_check
  grep -q 'deviceType="JACK"' "$HOME/.config/Ostrevane.settings" || fail "the settings do not keep JACK"
  echo "ok: the settings keep JACK"
  ;;
pipewire)
  scratch=$1
  fresh_home "$scratch"
  start_display
  PIPEWIRE_LOG="$scratch/pipewire.log" start_pipewire
  start_in_session "$scratch/app.log" pw-jack "$app"
  # JUCE registers the ports and connects them as the device opens; the first thing connected to each is its peer.
  peer_of() { grep -A1 -x "$1" <<<"$connections" | sed -n '2s/^   //p'; }
  connections="" deadline=$((SECONDS + 15))
  while [ "$SECONDS" -lt "$deadline" ] && kill -0 "$SESSION" 2>/dev/null; do
    connections=$(pw-jack jack_lsp -c 2>/dev/null || true)
    [[ $(peer_of Ostrevane:in_1) == guitar:* && $(peer_of Ostrevane:out_1) == speakers:playback_FL ]] && break
    sleep 0.2
  done
  grep -qx 'Ostrevane:in_1' <<<"$connections" && grep -qx 'Ostrevane:out_1' <<<"$connections" ||
    { cat "$scratch/app.log"; fail "no ports Ostrevane:in_1 and Ostrevane:out_1 in PipeWire's JACK: $connections"; }
  echo "ok: PipeWire's JACK lists Ostrevane:in_1 and Ostrevane:out_1"
  [[ $(peer_of Ostrevane:in_1) == guitar:* && $(peer_of Ostrevane:out_1) == speakers:playback_FL ]] ||
    fail "not connected to the null source (guitar) and sink (speakers:playback_FL): $connections"
  echo "ok: connected to the null source's $(peer_of Ostrevane:in_1) and the null sink's speakers:playback_FL"
  wait_for_window || { cat "$scratch/app.log"; fail "no window"; }
  quit_and_check
  grep -q 'deviceType="JACK"' "$HOME/.config/Ostrevane.settings" || fail "the settings do not keep JACK"
  echo "ok: the settings keep JACK"
  ;;
*)
  echo "usage: standalone_test.sh window APP SCREENSHOTS SCRATCH |" \
    "jack APP PROBE SCREENSHOTS SCRATCH | pipewire APP SCRATCH" >&2
  exit 2
  ;;
esac
