#!/usr/bin/env bash
# The main job: set up, build the plug-in and the renderer, and render the built-in demo phrase.
# The build's own output (compiler progress and notes, the LV2 Turtle step's GTK messages) goes to out/build.log;
# only its warnings are shown here, and on failure its last lines.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${OSTREVANE_BUILD_DIR:-$root/build}"

"$root/scripts/setup.sh"
mkdir -p "$root/out"
log="$root/out/build.log"
echo "[demo] building the plug-ins, the Standalone app and the renderer (output in out/build.log)"
if ! "$root/scripts/build.sh" --target Ostrevane_VST3 Ostrevane_LV2 Ostrevane_Standalone ostrevane-render \
  >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "[demo] FAILED: the build (its whole output is in out/build.log)" >&2
  exit 1
fi
grep -E '(^|: )warning: ' "$log" | sort -u >&2 || true
"$build/tools/render/ostrevane-render" --out "$root/out/demo.wav" --trace "$root/out/demo-trace.csv" \
  --plot "$root/out/demo-plot.svg"
echo "demo:       out/demo.wav (trace: out/demo-trace.csv, plot: out/demo-plot.svg)"
echo "VST3:       ${build#$root/}/Ostrevane_artefacts/Release/VST3/Ostrevane.vst3 (copy it to ~/.vst3 to install)"
echo "LV2:        ${build#$root/}/Ostrevane_artefacts/Release/LV2/Ostrevane.lv2 (copy it to ~/.lv2 to install)"
echo "Standalone: ${build#$root/}/Ostrevane_artefacts/Release/Standalone/Ostrevane"
