#!/usr/bin/env bash
# One editor case of EditorCases.cmake: a host, on a desktop session desktop_session.sh has started, doing one action.
# In every case the web view's window is the area the host gives the editor, and that area, brought to 900 x 406, is
# the panel of the 100 % reference picture (panel_like_reference in session.sh): a panel drawn at half its size, a
# quarter of one, or one in a corner of its area all differ from it many times more than a sharp render at 2 or 1.5.
#
# usage: editor_case.sh SESSION HOST ACTION SHOTS SCRATCH
#   SESSION  the folder of the desktop session (its session.env)
#   HOST ACTION
#     jalv.gtk3 | jalv.qt5  panel-then-quit-key  the LV2 through suil's GTK or Qt wrapper: the panel fills jalv's area;
#                                                jalv's Ctrl+Q, typed after a click on the panel, quits it and leaves
#                                                nothing of it running
#     standalone            panel                the Standalone app: the panel fills the editor's area (the desktop's
#                                                scale times 900 x 406)
#     vst3-host             content-scale        the VST3 test host with no content scale, one of 2, and one changed
#                                                from 1 to 2 and back while the editor is open
#     lv2-host              ui-scale             an LV2 host of our own that changes ui:scaleFactor from 1 to 2 and
#                                                back while the editor is open
# The programs come from the environment, as ctest sets it: OSTREVANE_LV2_URI, OSTREVANE_STANDALONE,
# OSTREVANE_HOST_TEST, OSTREVANE_VST3, OSTREVANE_LV2_HOST_TEST, OSTREVANE_PANEL_REFERENCE (and session.sh's
# OSTREVANE_DESKTOP_PROBE).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/session.sh"

[ $# = 5 ] || fail "usage: editor_case.sh SESSION HOST ACTION SHOTS SCRATCH"
session=$1 host=$2 action=$3 shots=$4 scratch=$5
[ -f "$session/session.env" ] || fail "no desktop session in $session (its start failed, or it was not run)"
source "$session/session.env"
xdpyinfo >/dev/null 2>&1 || fail "the desktop session's display $DISPLAY is not running"
reference=${OSTREVANE_PANEL_REFERENCE:?names the reference picture of the panel}
rm -rf "$scratch" "$shots" && mkdir -p "$scratch" "$shots"

# Waits until the web view's window shows the reference panel in the area that `host_area` names, calling
# `while_waiting` (a case's own) each time round; sets view, editor (its geometry), area and difference.
while_waiting() { :; }
await_panel() { # NAME SHOT
  local name=$1 shot=$2
  local deadline=$((SECONDS + 90))
  view="" editor="" area="" difference=""
  while [ "$SECONDS" -lt "$deadline" ]; do
    while_waiting
    read -r view editor <<<"$(web_view_window)"
    if [ -n "$editor" ]; then
      area=$(host_area "$view")
      # Only the web view's window is captured while the page loads: the whole screen and the comparison cost the
      # page's own loading time on a busy machine.
      if [ "$editor" = "$area" ] && panel_drawn_in "window:$view"; then
        screenshot "$shot"
        panel_like_reference "$shot" "$editor" "$reference" && return 0
      fi
    fi
    sleep 1
  done
  xwininfo -root -tree >"$scratch/windows.txt" 2>&1 || true
  fail "$name: the web view's window is ${editor:-missing}, the host's area ${area:-unknown}, difference from the" \
    "panel ${difference:-unknown} (see $shot, and the windows in $scratch/windows.txt)"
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

compare_area_shots() { # HOST SHOT...: each screenshot of a host's whole area is the reference panel
  local host=$1 shot
  shift
  [ $# -gt 0 ] && [ -f "$1" ] || fail "$host left no screenshot of its editor's area"
  for shot in "$@"; do
    panel_like_reference "$shot" "$(identify -format '%wx%h+0+0' "$shot")" "$reference" ||
      fail "$host, $(basename "$shot" .png): difference from the panel $difference (see $shot)"
    echo "ok: $host, $(basename "$shot" .png): difference $difference"
  done
}

case "$host $action" in
  "jalv.gtk3 panel-then-quit-key" | "jalv.qt5 panel-then-quit-key")
    # The area is the window suil hands the plug-in as its parent (the web view's window sits in the XEmbed
    # component's, which sits in the editor's).
    host_area() { window_area "$(parent_window "$(parent_window "$(parent_window "$1")")")"; }
    start_in_session "$scratch/$host.log" "$host" "$OSTREVANE_LV2_URI"
    # A JACK client can still fail to connect while another test's server registers: jalv then quits at once, and is
    # started again, once, while the panel is awaited.
    restarted=""
    while_waiting() {
      if [ -z "$restarted" ] && ! kill -0 "$SESSION" 2>/dev/null &&
        grep -q 'Failed to connect to audio system' "$scratch/$host.log"; then
        restarted=1
        echo "note: $host could not connect to JACK at its start; started again"
        start_in_session "$scratch/$host.log" "$host" "$OSTREVANE_LV2_URI"
      fi
    }
    await_panel "$host" "$shots/$host.png"
    echo "ok: $host: the web view fills the area $area, difference $difference"
    # jalv's File > Quit shortcut, typed after a click on an empty spot of the panel (below the Mix knob): the page
    # has the keyboard then and hands on the keys it does not use (to a GTK 3 host through XTest, to a Qt host as a
    # sent key event). The keys are typed once the click has given the page the X focus, as a user types once the
    # click is seen: on a busy machine the click alone can take more than a second to reach the page.
    IFS='x+' read -r area_w area_h area_x area_y <<<"$area"
    xdotool mousemove $((area_x + area_w * 840 / 900)) $((area_y + area_h * 330 / 406)) click 1
    focused=""
    for _ in $(seq 1 100); do
      focused=$(xdotool getwindowfocus -f 2>/dev/null || true)
      [ -n "$focused" ] && [ "$((focused))" = "$((view))" ] && break
      sleep 0.1
    done
    [ -n "$focused" ] && [ "$((focused))" = "$((view))" ] ||
      fail "$host: a click on the panel did not give the page the keyboard within 10 s (X focus: ${focused:-none})"
    timeout 10 xdotool key ctrl+q || true
    for _ in $(seq 1 150); do kill -0 "$SESSION" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$SESSION" 2>/dev/null; then
      focused=$(xdotool getwindowfocus -f 2>/dev/null || true)
      fail "$host: still running 15 s after Ctrl+Q, typed after a click on the panel (X focus then:" \
        "$(window_chain "${focused:-0}"); the web view's window $((view)); see $scratch/$host.log)"
    fi
    wait_session_gone "$SESSION" 10 || fail "$host: left running after it quit: $(session_processes "$SESSION")"
    echo "ok: $host: Ctrl+Q after a click on the panel quit it, and nothing of it is left"
    ;;

  "standalone panel")
    # The editor's area is the desktop's scale times 900 x 406, inside the app's window (at a fractional scale JUCE
    # rounds the embedded window's size up, by a pixel at most).
    host_area() {
      local w h
      IFS='x+' read -r w h _ <<<"$editor"
      awk -v s="$desktop_scale" -v w="$w" -v h="$h" -v at="${editor#*+}" 'BEGIN {
        ew = 900 * s; eh = 406 * s
        if (w - ew >= 0 && w - ew <= 1 && h - eh >= 0 && h - eh <= 1) { ew = w; eh = h }
        printf "%.0fx%.0f+%s\n", ew, eh, at }'
    }
    start_in_session "$scratch/standalone.log" "$OSTREVANE_STANDALONE"
    await_panel "the Standalone" "$shots/standalone.png"
    echo "ok: the Standalone: the web view is the editor's $area, difference $difference"
    end_host "$SESSION"
    ;;

  "vst3-host content-scale")
    # The VST3 test host checks its own cases (the web view's window is the editor's area, the whole panel there)
    # and leaves a screenshot of each area, compared here with the reference.
    "$OSTREVANE_HOST_TEST" "$OSTREVANE_VST3" --scale-check "$shots" >"$scratch/vst3.log" 2>&1 ||
      { cat "$scratch/vst3.log"; fail "the VST3 host's scale cases"; }
    grep -E '^  host content scale' "$scratch/vst3.log"
    compare_area_shots "VST3 host" "$shots"/scale-content-*.png
    ;;

  "lv2-host ui-scale")
    # The LV2 host of our own checks each scale (the UI asks for its size at that scale, the web view's window is the
    # whole area at once and shows the panel) and leaves a screenshot of the area, compared here with the reference.
    "$OSTREVANE_LV2_HOST_TEST" --ui-scale "$OSTREVANE_LV2_URI" "$shots" >"$scratch/lv2-ui.log" 2>&1 ||
      { cat "$scratch/lv2-ui.log"; fail "the LV2 host's ui:scaleFactor cases"; }
    grep -E '^ok: ui:scaleFactor' "$scratch/lv2-ui.log"
    compare_area_shots "LV2 host" "$shots"/ui-scale-*.png
    ;;

  *) fail "no such editor case: $host $action" ;;
esac
