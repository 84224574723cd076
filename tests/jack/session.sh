# Helpers for tests that run a program on a virtual display with a JACK server of their own. Source it, then:
#
#   start_display                 Xvfb on a free display number; sets DISPLAY
#   start_jack NAME               a JACK server on the dummy driver (48 kHz, 256 frames) named NAME; sets
#                                 JACK_DEFAULT_SERVER, so that parallel tests and a user's own server never meet
#   start_in_session LOG CMD...   runs CMD in a session of its own; sets SESSION (its process id)
#   session_processes SID         the live processes of a session, one "pid state command" line each
#   wait_session_gone SID SECS    waits until no process of the session is left; false if some stay
#   screenshot FILE               the whole screen as a PNG
#   panel_look FILE GEOMETRY      "MEAN DEVIATION" of the grey level (0..255) of WxH+X+Y in the PNG
#
# Everything started here is ended, by process id, when the test's shell exits.

session_pids=()
session_sids=()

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
}
trap end_everything EXIT

fail() {
  printf 'FAILED: %s\n' "$*"
  exit 1
}

start_display() {
  local number_file
  number_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$number_file" 2>/dev/null &
  session_pids+=($!)
  for _ in $(seq 1 100); do [ -s "$number_file" ] && break; sleep 0.1; done
  [ -s "$number_file" ] || fail "Xvfb did not start"
  export DISPLAY=":$(head -n 1 "$number_file")"
  rm -f "$number_file"
}

start_jack() {
  export JACK_DEFAULT_SERVER=$1
  jackd --no-realtime -d dummy -r 48000 -p 256 >"${JACK_LOG:-/dev/null}" 2>&1 &
  session_pids+=($!)
  timeout 10 jack_wait -w >/dev/null 2>&1 || fail "the JACK server $1 did not start"
}

start_in_session() {
  local log=$1
  shift
  setsid "$@" >"$log" 2>&1 &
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

screenshot() {
  mkdir -p "$(dirname "$1")"
  import -window root "$1"
}

panel_look() {
  convert "$1" -crop "$2" +repage -colorspace Gray -format '%[fx:mean*255] %[fx:standard_deviation*255]' info:
}
