#!/usr/bin/env bash
# The Ostrevane LV2 in Audacity (Debian 12's 3.2.4), as a user meets it, on a virtual display with a home folder of the
# test's own. Audacity is driven through its scripting module (mod-script-pipe, enabled in the prepared
# configuration), which reads commands from /tmp/audacity_script_pipe.to.UID and answers on .from.UID: one pipe pair
# per user, so the Audacity tests never run side by side (CTest's resource lock "audacity").
#
# usage: audacity_test.sh scan LV2_FOLDER PREPARED
#          a first start with the bundle's folder in LV2_PATH: Audacity's scan lists the plug-in as valid and enabled
#          in its registry and reports no incompatible plug-in; PREPARED keeps the home folder for the other cases
#        audacity_test.sh apply PREPARED SCRATCH RENDERER WAVTOOL
#          Ostrevane applied (its scripting command, as Effect > Ostrevane with the settings last used) to a held note
#          on mono and stereo tracks at 44.1 and 48 kHz and exported: equal to ostrevane-render's output, within 1e-6;
#          then with a user preset of non-default settings and with a factory preset chosen by its scripting: equal to
#          ostrevane-render's output with those settings (--set) and that program (--program)
#        audacity_test.sh realtime PREPARED SCRATCH RENDERER WAVTOOL
#          Ostrevane put on a track from its Effects panel (Add effect), as a user does with the mouse: an export goes
#          through it as ostrevane-render's output; saved as a project (.aup3), reopened, it still does
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../desktop/session.sh"

uri=https://mirelska.example/plugins/ostrevane
script_module=/usr/lib/audacity/modules/mod-script-pipe.so
pipe_to=/tmp/audacity_script_pipe.to.$(id -u)
pipe_from=/tmp/audacity_script_pipe.from.$(id -u)

command -v audacity >/dev/null || fail "no audacity: install it (scripts/setup.sh does)"

use_home() {
  export HOME=$1 XDG_CONFIG_HOME=$1/.config XDG_CACHE_HOME=$1/.cache XDG_DATA_HOME=$1/.local/share
  mkdir -p "$XDG_CONFIG_HOME/audacity" "$HOME/tmp"
}

# Audacity's output (file 1) must be the renderer's (file 2) within float rounding; sets $difference.
expect_renderers_output() {
  difference=$("$wavtool" difference "$1" "$2")
  awk -v d="$difference" 'BEGIN { exit !(d <= 1e-6) }' || fail "$3 differs from ostrevane-render's by up to $difference"
}

# Saves settings as a user preset of the plug-in named $1, where Audacity keeps what "Presets & settings > Save
# Preset..." saves (pluginsettings.cfg, in the group of its settings identifier "Effect_LV2_<vendor>_<name>"): one line
# of every input control port, keyed by its lv2:name with spaces as underscores. Audacity loads such a line only whole,
# each value within its port's range. $2... are symbol=value pairs of the eleven parameters.
save_user_preset() {
  local name=$1 setting symbol words line='Enabled="1" Free_Wheeling="0"'
  shift
  for setting; do
    symbol=${setting%%=*}
    words=$(awk -v s="$symbol" 'BEGIN { n = split(s, w, "_"); for (i = 1; i <= n; i++)
      printf "%s%s", (i > 1 ? "_" : ""), toupper(substr(w[i], 1, 1)) substr(w[i], 2) }')
    line+=" $words=\"${setting#*=}\""
  done
  local group
  group=$(printf 'Effect_LV2_MIRELSKA_Ostrevane' | base64 | sed 's/=/\\=/g')
  printf '[pluginsettings/base64\\:%s/private/UserPresets/%s]\nParameters=%s\n' "$group" "$name" "$line" \
    >>"$XDG_CONFIG_HOME/audacity/pluginsettings.cfg"
}

# A fresh scratch folder with a copy of the scan's home (without its unsaved project, which Audacity would offer to
# recover) as the home, and the scripting module on.
scripted_home_from_scan() {
  rm -rf "$2" && mkdir -p "$2"
  cp -a "$1/home" "$2/home"
  rm -rf "$2/home/tmp"
  use_home "$2/home"
  write_config 1
}

# Audacity's configuration: this version's (or it starts afresh), no welcome box, the scripting module on (1) or off
# (0) without asking, projects' scratch files in the home folder, and WAV exported as 32-bit float.
write_config() {
  cat >"$XDG_CONFIG_HOME/audacity/audacity.cfg" <<EOF
PrefsVersion=1.1.1r1
[Version]
Major=3
Minor=2
Micro=4
[GUI]
ShowSplashScreen=0
[Directories]
TempDir=$HOME/tmp
[Module]
mod-script-pipe=$1
[ModulePath]
mod-script-pipe=$script_module
[ModuleDateTime]
mod-script-pipe=$(date -r "$script_module" +%Y-%m-%dT%H:%M:%S)
[FileFormats]
ExportFormat_SF1=65536
[FileFormats/ExportFormat_SF1_Type]
WAV_10000=6
EOF
}

visible_windows() {
  xdotool search --onlyvisible --name . 2>/dev/null | while read -r window; do
    xdotool getwindowname "$window" 2>/dev/null || true
  done | sort -u | paste -sd ';' || true
}

wait_for_main_window() {
  for _ in $(seq 1 120); do
    xdotool search --onlyvisible --name '^Audacity$' >/dev/null 2>&1 && return 0
    kill -0 "$audacity" 2>/dev/null || { tail -n 20 "$1"; fail "Audacity ended"; }
    sleep 0.25
  done
  screenshot "$2"
  fail "no Audacity window after 30 s (windows: $(visible_windows); see $2)"
}

# Starts Audacity with the scripting module and opens its pipes.
start_scripted_audacity() {
  local log=$1 shot=$2
  # A pipe left by an earlier Audacity would take the first command and never answer.
  rm -f "$pipe_to" "$pipe_from"
  start_in_session "$log" audacity
  audacity=$SESSION
  for _ in $(seq 1 120); do [ -p "$pipe_to" ] && [ -p "$pipe_from" ] && break; sleep 0.25; done
  [ -p "$pipe_to" ] || fail "Audacity's scripting module made no pipe (see $log)"
  wait_for_main_window "$log" "$shot"
  exec {to_audacity}>"$pipe_to" {from_audacity}<"$pipe_from"
}

# Runs one scripting command; its answer (without the closing line) is in $reply.
audacity_command() {
  local line status=""
  printf '%s\n' "$1" >&"$to_audacity"
  reply=""
  while IFS= read -r -t 60 line <&"$from_audacity"; do
    case $line in
      "BatchCommand finished: "*) status=${line#BatchCommand finished: } && break ;;
      *) reply+="$line"$'\n' ;;
    esac
  done
  [ "$status" = OK ] || fail "Audacity's '$1' ended '${status:-without an answer in 60 s}': $reply (windows: $(visible_windows))"
}

# The "Valid" and "Enabled" of the plug-in's entry in Audacity's registry ("Valid=1 Enabled=1"), empty when absent.
registry_entry() {
  awk -v path="Path=$uri" '
    /^\[/ { if (mine) exit; valid = enabled = "" }
    $0 == path { mine = 1 }
    /^Valid=/ { valid = $0 } /^Enabled=/ { enabled = $0 }
    mine && valid != "" && enabled != "" { print valid " " enabled; exit }
  ' "$XDG_CONFIG_HOME/audacity/pluginregistry.cfg" 2>/dev/null || true
}

case $1 in
  scan)
    folder=$2 prepared=$3
    rm -rf "$prepared" && mkdir -p "$prepared"
    use_home "$prepared/home"
    write_config 0
    printf '%s\n' "$folder" >"$prepared/lv2-folder"
    export LV2_PATH="$folder:/usr/lib/lv2"
    SECONDS=0
    start_display
    start_in_session "$prepared/audacity-scan.log" audacity
    audacity=$SESSION
    # The registry is written when the scan ends, before Audacity reports what it could not load.
    entry=""
    for _ in $(seq 1 240); do
      entry=$(registry_entry)
      [ -n "$entry" ] && break
      kill -0 "$audacity" 2>/dev/null || { tail -n 20 "$prepared/audacity-scan.log"; fail "Audacity ended during its scan"; }
      sleep 0.25
    done
    [ -n "$entry" ] || fail "Audacity's scan did not list $uri in its registry within 60 s"
    wait_for_main_window "$prepared/audacity-scan.log" "$prepared/scan.png"
    sleep 1
    screenshot "$prepared/scan.png"
    windows=$(visible_windows)
    [ "$entry" = "Valid=1 Enabled=1" ] ||
      fail "Audacity's scan lists $uri with $entry (windows: $windows; see $prepared/scan.png)"
    case ";$windows;" in *";New Plugins;"*) fail "Audacity reports incompatible plug-ins (see $prepared/scan.png)" ;; esac
    echo "ok: Audacity's scan lists the plug-in as valid and enabled ($entry) [${SECONDS} s]"
    ;;
  apply)
    prepared=$2 scratch=$3 renderer=$4 wavtool=$5
    scripted_home_from_scan "$prepared" "$scratch"
    # Audacity 3.2 drops the named settings of an LV2 effect's scripting command (a line such as "Ostrevane: Mix=1"
    # applies the settings last used, even with a value out of range), so settings reach it as a user saves them: a
    # user preset, chosen by the command's Use_Preset.
    settings=(feedback_amount=0.7 sensitivity=0.6 attack=0.2 release=1.2 harmonic_mode=2 mix=1 output_gain=-3
      gate_threshold=-50 stability=0.5 growl=0.35 wander=0.35)
    save_user_preset "Test Settings" "${settings[@]}"
    export LV2_PATH="$(cat "$prepared/lv2-folder"):/usr/lib/lv2"
    # Audacity runs an LV2 effect in blocks of its LV2 buffer size (8192 by default), and over a stereo track runs
    # the mono effect over the left channel, then on over the right with the same instance. Fixtures of whole
    # blocks (24 of 8192) let one mono render with that block size, of the channels one after the other, stand for
    # both.
    frames=196608
    cases=()
    for rate in 44100 48000; do
      for channels in 1 2; do
        name=$rate-$channels
        "$wavtool" write "$scratch/in-$name.wav" float32 "$channels" "$rate" \
          "$(awk -v f=$frames -v r=$rate 'BEGIN { printf "%.9f", (f + 0.5) / r }')"
        cases+=("$name")
      done
    done
    SECONDS=0
    start_display
    start_scripted_audacity "$scratch/audacity.log" "$scratch/apply.png"
    audacity_command "GetInfo: Type=Commands Format=Brief"
    grep -q '"Ostrevane"' <<<"$reply" || fail "Audacity has no Ostrevane command (its effects: $(grep -c . <<<"$reply"))"
    for name in "${cases[@]}"; do
      audacity_command "Import2: Filename=$scratch/in-$name.wav"
      audacity_command "SelectAll:"
      audacity_command "Ostrevane:"
      audacity_command "Export2: Filename=$scratch/audacity-$name.wav NumChannels=${name#*-}"
      audacity_command "RemoveTracks:"
    done
    echo "ok: Audacity applied Ostrevane to ${#cases[@]} tracks and exported them [${SECONDS} s]"
    for name in "${cases[@]}"; do
      "$wavtool" in-turn "$scratch/in-$name.wav" "$scratch/in-turn-$name.wav"
      "$wavtool" in-turn "$scratch/audacity-$name.wav" "$scratch/audacity-turn-$name.wav"
      "$renderer" --in "$scratch/in-turn-$name.wav" --out "$scratch/render-$name.wav" --block 8192 >/dev/null
      changed=$("$wavtool" difference "$scratch/in-turn-$name.wav" "$scratch/render-$name.wav")
      awk -v d="$changed" 'BEGIN { exit !(d > 0.05) }' || fail "the fixture $name barely engages the effect ($changed)"
      expect_renderers_output "$scratch/audacity-turn-$name.wav" "$scratch/render-$name.wav" "Audacity's output for $name"
      echo "ok: $name (Hz-channels): Audacity's output is ostrevane-render's (largest difference $difference)"
    done

    # After the defaults above (the settings last used are the defaults until then), on the mono 48 kHz fixture:
    # the user preset and the third factory preset, "Octave Squeal" (the LV2 preset <URI>:preset3, program 2).
    set_arguments=()
    for setting in "${settings[@]}"; do set_arguments+=(--set "$setting"); done
    chosen=("User Preset:Test Settings|${set_arguments[*]}" "Factory Preset:Octave Squeal|--program 2")
    for index in "${!chosen[@]}"; do
      choice=${chosen[index]}
      preset=${choice%%|*} name=preset-$index
      read -r -a render_arguments <<<"${choice#*|}"
      audacity_command "Import2: Filename=$scratch/in-48000-1.wav"
      audacity_command "SelectAll:"
      audacity_command "Ostrevane: Use_Preset=\"$preset\""
      audacity_command "Export2: Filename=$scratch/audacity-$name.wav NumChannels=1"
      audacity_command "RemoveTracks:"
      "$renderer" --in "$scratch/in-48000-1.wav" --out "$scratch/render-$name.wav" --block 8192 \
        "${render_arguments[@]}" >/dev/null
      changed=$("$wavtool" difference "$scratch/render-48000-1.wav" "$scratch/render-$name.wav")
      awk -v d="$changed" 'BEGIN { exit !(d > 0.05) }' || fail "$preset barely changes the output ($changed)"
      expect_renderers_output "$scratch/audacity-$name.wav" "$scratch/render-$name.wav" "Audacity's output with $preset"
      echo "ok: with \"$preset\" Audacity's output is ostrevane-render's with ${choice#*|}" \
        "(largest difference $difference; $changed from the defaults)"
    done
    ;;
  realtime)
    prepared=$2 scratch=$3 renderer=$4 wavtool=$5
    scripted_home_from_scan "$prepared" "$scratch"
    # Only Ostrevane among the realtime effects, so that the Effects panel's menu holds one publisher, ours.
    registry=$XDG_CONFIG_HOME/audacity/pluginregistry.cfg
    awk -v path="Path=$uri" '
      function flush() {
        for (i = 1; i <= n; i++) { if (effect && !mine && lines[i] == "Enabled=1") lines[i] = "Enabled=0"; print lines[i] }
        n = mine = effect = 0
      }
      /^\[/ { flush(); effect = /^\[pluginregistry\/Effect\// } $0 == path { mine = 1 } { lines[++n] = $0 }
      END { flush() }
    ' "$registry" >"$registry.new" && mv "$registry.new" "$registry"
    export LV2_PATH="$(cat "$prepared/lv2-folder"):/usr/lib/lv2"
    frames=196608
    "$wavtool" write "$scratch/in.wav" float32 1 48000 "$(awk -v f=$frames 'BEGIN { printf "%.9f", (f + 0.5) / 48000 }')"
    "$renderer" --in "$scratch/in.wav" --out "$scratch/render.wav" --block 8192 >/dev/null
    SECONDS=0
    start_display
    start_scripted_audacity "$scratch/audacity.log" "$scratch/realtime.png"
    audacity_command "Import2: Filename=$scratch/in.wav"
    # The track's Effects button, the panel's Add effect, its one publisher's submenu, its one effect.
    IFS=' ' read -r x y < <(xdotool search --onlyvisible --name '^in$' getwindowgeometry --shell 2>/dev/null |
      awk -F= '/^X=/ { x = $2 } /^Y=/ { y = $2 } END { print x, y }')
    xdotool mousemove $((x + 51)) $((y + 166)) click 1
    sleep 1.5
    xdotool mousemove $((x + 127)) $((y + 146)) click 1
    sleep 1
    xdotool mousemove $((x + 84)) $((y + 173))
    sleep 0.5
    xdotool key Right
    sleep 0.5
    xdotool key Return
    sleep 2
    screenshot "$scratch/realtime.png"
    audacity_command "SelectAll:"
    audacity_command "Export2: Filename=$scratch/realtime.wav NumChannels=1"
    changed=$("$wavtool" difference "$scratch/in.wav" "$scratch/realtime.wav")
    awk -v d="$changed" 'BEGIN { exit !(d > 0.05) }' ||
      fail "the export did not go through Ostrevane in the Effects panel (see $scratch/realtime.png)"
    expect_renderers_output "$scratch/realtime.wav" "$scratch/render.wav" "the export through the Effects panel"
    echo "ok: an export through Ostrevane in the Effects panel is ostrevane-render's output [${SECONDS} s]"

    audacity_command "SaveProject2: Filename=$scratch/project.aup3"
    kill -KILL -- -"$audacity" 2>/dev/null || true
    wait_session_gone "$audacity" 10 || fail "Audacity did not end"
    write_config 1 # (without the project just left open, which Audacity would offer to recover)
    rm -rf "$HOME/tmp" && mkdir -p "$HOME/tmp"
    rm -f "$pipe_to" "$pipe_from"
    exec {to_audacity}>&- {from_audacity}<&-
    start_in_session "$scratch/audacity-reopened.log" audacity "$scratch/project.aup3"
    audacity=$SESSION
    for _ in $(seq 1 120); do [ -p "$pipe_to" ] && [ -p "$pipe_from" ] && break; sleep 0.25; done
    for _ in $(seq 1 120); do xdotool search --onlyvisible --name '^project$' >/dev/null 2>&1 && break; sleep 0.25; done
    exec {to_audacity}>"$pipe_to" {from_audacity}<"$pipe_from"
    audacity_command "SelectAll:"
    audacity_command "Export2: Filename=$scratch/reopened.wav NumChannels=1"
    expect_renderers_output "$scratch/reopened.wav" "$scratch/render.wav" "after reopening the project, its export"
    echo "ok: the project saved and reopened still exports through Ostrevane [${SECONDS} s]"
    ;;
  *)
    fail "unknown case '$1'"
    ;;
esac
