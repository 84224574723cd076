#!/usr/bin/env bash
# The main job: set up, build the plug-in and the renderer, and render the built-in demo phrase.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${OSTREVANE_BUILD_DIR:-$root/build}"

"$root/scripts/setup.sh"
"$root/scripts/build.sh" --target Ostrevane_VST3 Ostrevane_LV2 Ostrevane_Standalone ostrevane-render
mkdir -p "$root/out"
"$build/tools/render/ostrevane-render" --out "$root/out/demo.wav" --trace "$root/out/demo-trace.csv" \
  --plot "$root/out/demo-plot.svg"
echo "demo:       out/demo.wav (trace: out/demo-trace.csv, plot: out/demo-plot.svg)"
echo "VST3:       ${build#$root/}/Ostrevane_artefacts/Release/VST3/Ostrevane.vst3 (copy it to ~/.vst3 to install)"
echo "LV2:        ${build#$root/}/Ostrevane_artefacts/Release/LV2/Ostrevane.lv2 (copy it to ~/.lv2 to install)"
echo "Standalone: ${build#$root/}/Ostrevane_artefacts/Release/Standalone/Ostrevane"
