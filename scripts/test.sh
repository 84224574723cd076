#!/usr/bin/env bash
# Runs every test: sets up, builds everything, then runs the whole suite with CTest (unit tests, the
# renderer, the VST3 host tests, the page in Chromium and the editor in its real web view under Xvfb).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${OSTREVANE_BUILD_DIR:-$root/build}"

"$root/scripts/setup.sh"
"$root/scripts/build.sh"
cd "$build"
ctest --output-on-failure --timeout 600 -j "${OSTREVANE_TEST_JOBS:-2}" "$@"
