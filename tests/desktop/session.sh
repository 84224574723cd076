# Helpers for tests that run a program on a virtual display with a JACK server of their own. Source it, then:
#
#   start_display [WxH]           Xvfb (1280x900 unless WxH) on a free display number; sets DISPLAY
#   set_desktop_scale SCALE       announces a desktop scale on the display as GNOME does (XSETTINGS, Xft.dpi)
#   start_jack NAME               a JACK server on the dummy driver (48 kHz, 256 frames) named NAME; sets
#                                 JACK_DEFAULT_SERVER, so that parallel tests and a user's own server never meet
#   start_pipewire                PipeWire and WirePlumber in a private XDG_RUNTIME_DIR, with a null sink "speakers"
#                                 and a null source "guitar" that PipeWire's JACK counts as hardware; run the test
#                                 under dbus-run-session, so that they meet no session bus but the test's own
#   start_in_session LOG CMD...   runs CMD in a session of its own; sets SESSION (its process id)
#   session_processes SID         the live processes of a session, one "pid state command" line each
#   wait_session_gone SID SECS    waits until no process of the session is left; false if some stay
#   screenshot FILE               the whole screen as a PNG
#   desktop_probe QUESTION ARG... the questions every test that looks at the editor asks, answered by the same code as
#                                 in the C++ hosts (ostrevane-desktop-probe, which OSTREVANE_DESKTOP_PROBE names)
#   panel_drawn_in SOURCE [GEOMETRY]
#                                 whether WxH+X+Y of SOURCE (a PNG, "screen" or "window:ID") shows the panel's plate;
#                                 sets look (what the area looks like)
#   wait_for_panel SECONDS SHOT   waits until the web view's window (web_view_window) shows the panel's plate, the
#                                 screen grabbed to SHOT each time; sets view, editor (as web_view_window gives them)
#                                 and look (what was last seen); false if the time is up first
#   web_view_window               "ID WxH+X+Y" (on the screen) of the largest window of the editor's web view, once
#                                 it has the editor's size at least (the helper's first window is a small one)
#   web_view_windows              each such window, one a line
#   window_area ID                "WxH+X+Y" of an X window on the screen
#   parent_window ID              the id of its parent window
#   whole_panel_problem FILE GEOMETRY SCALE
#                                 what is wrong with the panel drawn at SCALE in WxH+X+Y of the PNG (nothing when it
#                                 is whole: a screw in each corner and the plate along every edge)
#   panel_like_reference FILE GEOMETRY REFERENCE
#                                 whether WxH+X+Y of the PNG, resized to the reference's size, is the panel of the
#                                 reference picture; sets difference (the root mean square difference of the greys)
#   panel_unlike_reference FILE GEOMETRY REFERENCE
#                                 how it differs from the reference (nothing when it is the same panel)
#   jack_transport_state PROBE    JACK's transport state (Stopped, Rolling, Starting), read by ostrevane_jack_probe
#
# Everything started here is ended, by process id, when the test's shell exits.

session_pids=()
session_sids=()
session_dirs=()

end_everything() {
  local sid pid
  for sid in "${session_sids[@]}"; do
    for pid in $(ps -eo pid=,sid= | awk -v s="$sid" '$2 == s { print $1 }'); do kill -KILL "$pid" 2>/dev/null || true; done
  done
  for ((i = ${#session_pids[@]} - 1; i >= 0; i--)); do
    pid=${session_pids[i]}
    kill -TERM "$pid" 2>/dev/null || true
    for _ in 1 2 3 4 5 6 7 8 9 10; do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
    kill -KILL "$pid" 2>/dev/null || true
  done
  [ ${#session_dirs[@]} -eq 0 ] || rm -rf "${session_dirs[@]}"
}
trap end_everything EXIT

fail() {
  printf 'FAILED: %s\n' "$*"
  exit 1
}

start_display() {
  local number_file
  number_file=$(mktemp)
  # -noreset: the X resources a test sets (Xft.dpi) must outlive the moments when no client is connected.
  # Its output goes nowhere: a shared display outlives the test that starts it and must not keep its output open.
  Xvfb -displayfd 3 -screen 0 "${1:-1280x900}x24" -nolisten tcp -noreset 3>"$number_file" >/dev/null 2>&1 &
  session_pids+=($!)
  for _ in $(seq 1 100); do [ -s "$number_file" ] && break; sleep 0.1; done
  [ -s "$number_file" ] || fail "Xvfb did not start"
  export DISPLAY=":$(head -n 1 "$number_file")"
  rm -f "$number_file"
}

set_desktop_scale() {
  source "$(dirname "${BASH_SOURCE[0]}")/../support/desktop_scale.sh"
  announce_desktop_scale "$1"
  [ -z "${desktop_scale_daemon:-}" ] || session_pids+=("$desktop_scale_daemon")
}

start_jack() {
  export JACK_DEFAULT_SERVER=$1
  # JACK's shared registry does not survive two servers starting at the same moment (a client of either then fails
  # to connect): tests running side by side take turns here.
  local lock
  exec {lock}>"${TMPDIR:-/tmp}/ostrevane-jack-start.lock"
  flock "$lock"
  # (the server must not inherit the lock, or it would hold it for as long as it runs)
  jackd --no-realtime -d dummy -r 48000 -p 256 >"${JACK_LOG:-/dev/null}" 2>&1 {lock}>&- &
  session_pids+=($!)
  timeout 10 jack_wait -w >/dev/null 2>&1 || { exec {lock}>&-; fail "the JACK server $1 did not start"; }
  sleep 0.5
  jack_start_lock=$lock
  [ "${JACK_HOLD_START_LOCK:-0}" = 1 ] || release_jack_start
}

# With JACK_HOLD_START_LOCK=1, start_jack keeps other tests' servers from starting until this is called: for a
# client that connects some time after it is started (a DAW) and must not meet another server's start.
release_jack_start() {
  [ -z "${jack_start_lock:-}" ] || exec {jack_start_lock}>&-
  jack_start_lock=""
}

start_pipewire() {
  local program node
  for program in pipewire wireplumber pw-cli pw-jack jack_lsp; do
    command -v "$program" >/dev/null ||
      fail "no $program: install pipewire, pipewire-jack and wireplumber (scripts/setup.sh does)"
  done
  unset PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR JACK_DEFAULT_SERVER
  # A short path of its own: the server's socket lives there, and a socket's path is limited to 107 bytes.
  XDG_RUNTIME_DIR=$(mktemp -d)
  export XDG_RUNTIME_DIR
  session_dirs+=("$XDG_RUNTIME_DIR")
  pipewire >"${PIPEWIRE_LOG:-/dev/null}" 2>&1 &
  session_pids+=($!)
  for _ in $(seq 1 100); do [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break; sleep 0.1; done
  [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] || fail "PipeWire did not start"
  wireplumber >>"${PIPEWIRE_LOG:-/dev/null}" 2>&1 &
  session_pids+=($!)
  for node in "speakers media.class=Audio/Sink" "guitar media.class=Audio/Source"; do
    pw-cli create-node adapter "{ factory.name=support.null-audio-sink node.name=$node object.linger=true
      audio.position=[FL FR] }" >/dev/null || fail "PipeWire made no null device ${node%% *}"
  done
  # WirePlumber gives the devices their ports; until then a JACK client sees none.
  for _ in $(seq 1 100); do
    [ "$(pw-jack jack_lsp 2>/dev/null | grep -c '^guitar:\|^speakers:playback_')" -ge 3 ] && return 0
    sleep 0.1
  done
  fail "PipeWire's JACK shows no ports of the null devices: $(pw-jack jack_lsp 2>&1 | tr '\n' ' ')"
}

start_in_session() {
  local log=$1
  shift
  if [ -n "${jack_start_lock:-}" ]; then
    setsid "$@" >"$log" 2>&1 {jack_start_lock}>&- & # the program must not hold start_jack's lock
  else
    setsid "$@" >"$log" 2>&1 &
  fi
  SESSION=$!
  session_sids+=("$SESSION")
}

session_processes() {
  ps -eo pid=,sid=,stat=,args= | awk -v s="$1" '$2 == s && $3 !~ /^Z/ { $2 = ""; print substr($0, 1, 160) }'
}

wait_session_gone() {
  local tenths=$(($2 * 10))
  for _ in $(seq 1 "$tenths"); do
    [ -z "$(session_processes "$1")" ] && return 0
    sleep 0.1
  done
  return 1
}

# Screenshots are written with the fastest PNG compression: the default takes over 2 s for a 2400 x 1400 screen,
# about 0.4 s this way, and the tests take dozens.
screenshot() {
  mkdir -p "$(dirname "$1")"
  import -window root -quality 10 "$1"
}

desktop_probe() {
  "${OSTREVANE_DESKTOP_PROBE:?names the program ostrevane-desktop-probe (ctest sets it)}" "$@"
}

panel_drawn_in() { look=$(desktop_probe drawn "$@" 2>&1); }

wait_for_panel() {
  local deadline=$((SECONDS + $1)) shot=$2
  look=""
  while :; do
    read -r view editor <<<"$(web_view_window)"
    if [ -n "$editor" ]; then
      screenshot "$shot"
      panel_drawn_in "$shot" "$editor" && return 0
    fi
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 1
  done
}

web_view_window() { desktop_probe web-view-window 2>/dev/null || true; }
web_view_windows() { desktop_probe web-view-windows 2>/dev/null || true; }

window_area() {
  xwininfo -id "$1" 2>/dev/null | awk '/Absolute upper-left X:/ { x = $NF } /Absolute upper-left Y:/ { y = $NF }
    /^ *Width:/ { w = $NF } /^ *Height:/ { h = $NF } END { print w "x" h "+" x "+" y }'
}

parent_window() {
  xwininfo -id "$1" -children 2>/dev/null | awk '/Parent window id:/ { print $4 }'
}

whole_panel_problem() {
  local problem
  problem=$(desktop_probe whole "$@" 2>&1) || echo "${problem:-the probe gave no answer}"
}

panel_like_reference() { difference=$(desktop_probe difference "$@" 2>&1); }

panel_unlike_reference() {
  panel_like_reference "$@" || echo "root mean square difference ${difference:-unknown}"
}

jack_transport_state() {
  "$1" --transport 2>&1 || true
}
