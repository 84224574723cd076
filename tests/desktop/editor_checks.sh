# The checks of the editor in a DAW's own window, once the DAW has opened it. Source it after session.sh.
#
#   check_editor_panel HOST EDITOR_SCALE SCREENSHOT REFERENCE
#       waits until the page shows, then: the web view's window is exactly the area HOST gives the editor (the web
#       view's window sits in the JUCE component's, which sits in the editor's, which sits in the host's area),
#       that area shows the whole panel, like REFERENCE (the panel at 100 %), and it is EDITOR_SCALE times the
#       editor's size; sets editor_x, editor_y, editor_scale (the area's position and its size over the editor's)
#   check_space_reaches_host HOST PROBE
#       Space after a click on an empty spot of the panel (below the Mix knob) reaches HOST, whose transport
#       follows JACK's: JACK's transport rolls (read by ostrevane_jack_probe PROBE)
#   press_up_on_mix_knob
#       a click on the Mix knob, then Up
#   check_two_editor_panels HOST HOST_PID SCREENSHOT REFERENCE
#       two editors open at once in HOST (at a scale of 1): each web view's window shows the whole panel, like
#       REFERENCE, and both are views of one web-view helper with one web process among HOST_PID's processes; sets
#       editor_areas (the two areas)
#   check_space_reaches_host_from_each HOST PROBE
#       Space after a click on the first panel starts HOST's transport, after a click on the second stops it

check_editor_panel() {
  local host=$1 expected_scale=$2 shot=$3 reference=$4 view editor look plugin_window host_area problem
  wait_for_panel 60 "$shot" || fail "the editor in $host shows no panel in ${editor:-no web view window} ($look, see $shot)"
  # The page draws its text a moment after the panel's plate.
  sleep 2
  screenshot "$shot"
  plugin_window=$(parent_window "$(parent_window "$view")")
  host_area=$(window_area "$(parent_window "$plugin_window")")
  [ "$editor" = "$(window_area "$plugin_window")" ] && [ "$editor" = "$host_area" ] ||
    fail "the web view's window is $editor, the editor's $(window_area "$plugin_window"), $host's area $host_area"
  echo "ok: the web view's window is $host's area for the editor, $host_area [${SECONDS} s]"
  IFS='x+' read -r _ _ editor_x editor_y <<<"$editor"
  editor_scale=$((${editor%%x*} / 900))
  problem=$(whole_panel_problem "$shot" "$editor" "$((editor_scale > 0 ? editor_scale : 1))")
  [ -z "$problem" ] || fail "the panel in $editor is not whole: $problem (see $shot)"
  problem=$(panel_unlike_reference "$shot" "$editor" "$reference")
  [ -z "$problem" ] || fail "the panel in $editor is not the panel of $reference: $problem (see $shot)"
  echo "ok: the web view shows the whole panel in $editor ($shot) [${SECONDS} s]"
  [ "${editor%%+*}" = "$((900 * expected_scale))x$((406 * expected_scale))" ] ||
    fail "$host's area for the editor is ${editor%%+*}, not $((900 * expected_scale))x$((406 * expected_scale)) (see $shot)"
  echo "ok: the editor's area is ${editor%%+*}"
}


check_space_reaches_host() {
  local host=$1 probe=$2 state
  state=$(jack_transport_state "$probe")
  [ "$state" = Stopped ] || fail "JACK's transport is $state before Space"
  xdotool mousemove $((editor_x + 840 * editor_scale)) $((editor_y + 330 * editor_scale)) click 1
  sleep 0.5
  xdotool key space
  for _ in $(seq 1 20); do
    state=$(jack_transport_state "$probe")
    [ "$state" = Rolling ] && break
    sleep 0.25
  done
  [ "$state" = Rolling ] || fail "Space after a click on the panel did not reach $host: JACK's transport is $state"
  echo "ok: Space after a click on the panel starts $host's transport [${SECONDS} s]"
}

press_up_on_mix_knob() {
  xdotool mousemove $((editor_x + 787 * editor_scale)) $((editor_y + 158 * editor_scale)) click 1
  sleep 0.5
  xdotool key Up
  sleep 0.5
}

# The processes under PID (its descendants), one command line each.
descendant_commands() {
  ps -eo pid=,ppid=,args= | awk -v root="$1" '{ parent[$1] = $2; $2 = ""; line[$1] = $0 }
    END { for (p in parent) { q = p; while (q in parent && q != root) q = parent[q]; if (q == root && p != root) print line[p] } }'
}

check_two_editor_panels() {
  local host=$1 host_pid=$2 shot=$3 reference=$4 areas="" area drawn problem helpers web
  for _ in $(seq 1 60); do
    screenshot "$shot"
    areas=$(web_view_windows | awk '{ print $2 }')
    drawn=0
    for area in $areas; do
      panel_drawn_in "$shot" "$area" && drawn=$((drawn + 1))
    done
    [ "$drawn" = 2 ] && break
    sleep 1
  done
  [ "$drawn" = 2 ] || fail "$host shows $drawn drawn panels, not two, in the web views' windows: ${areas:-none} (see $shot)"
  sleep 2 # the page draws its text a moment after the panel's plate
  screenshot "$shot"
  editor_areas=()
  for area in $areas; do
    problem=$(whole_panel_problem "$shot" "$area" 1)
    [ -z "$problem" ] || fail "the panel in $area is not whole: $problem (see $shot)"
    problem=$(panel_unlike_reference "$shot" "$area" "$reference")
    [ -z "$problem" ] || fail "the panel in $area is not the panel of $reference: $problem (see $shot)"
    editor_areas+=("$area")
  done
  echo "ok: both editors show the whole panel, in ${editor_areas[*]} ($shot) [${SECONDS} s]"
  helpers=$(descendant_commands "$host_pid" | grep -c -- '--juce-gtkwebkitfork-child' || true)
  web=$(descendant_commands "$host_pid" | grep -c 'WebKitWebProcess' || true)
  [ "$helpers" = 1 ] && [ "$web" = 1 ] ||
    fail "the two editors run $helpers web-view helpers and $web web processes, not one each:" \
      "$(descendant_commands "$host_pid" | grep -i 'webkit\|juce' || true)"
  echo "ok: the two editors are views of one helper with one web process"
}

check_space_reaches_host_from_each() {
  local host=$1 probe=$2 area x y wanted state
  state=$(jack_transport_state "$probe")
  [ "$state" = Stopped ] || fail "JACK's transport is $state before Space"
  for area in "${editor_areas[0]}:Rolling" "${editor_areas[1]}:Stopped"; do
    wanted=${area#*:}
    IFS='x+' read -r _ _ x y <<<"${area%%:*}"
    xdotool mousemove $((x + 840)) $((y + 330)) click 1
    sleep 0.5
    xdotool key space
    for _ in $(seq 1 20); do
      state=$(jack_transport_state "$probe")
      [ "$state" = "$wanted" ] && break
      sleep 0.25
    done
    [ "$state" = "$wanted" ] ||
      fail "Space after a click on the panel in ${area%%:*} did not reach $host: JACK's transport is $state, not $wanted"
    echo "ok: Space after a click on the panel in ${area%%:*} reaches $host: its transport is $state [${SECONDS} s]"
  done
}
