#!/usr/bin/env bash
# Installs everything the build, the tests and the demo need on a Debian 12 x86-64 machine (run as root).
# Idempotent: a second run finds everything in place and does no work.
#
#   OSTREVANE_JUCE_DIR=/path/to/JUCE   use an existing JUCE 8 checkout (its modules/ and extras/Build/CMake)
#                                      instead of fetching Debian's JUCE 8.0.6 packages
#   OSTREVANE_SKIP_APT=1               do not install Debian packages (another system, or no root)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
deps="$root/.deps"
juce_version=8.0.6

step() { printf '[setup] %s\n' "$*"; }
fail() { printf '[setup] FAILED: %s\n' "$*" >&2; exit 1; }

debian_packages=(
  build-essential cmake ninja-build pkg-config ccache git patch
  libwebkit2gtk-4.1-dev libgtk-3-dev libasound2-dev libfreetype-dev libfontconfig1-dev libcurl4-openssl-dev
  libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libgl-dev
  libpng-dev libjpeg-dev zlib1g-dev libflac-dev libvorbis-dev libogg-dev
  libjack-jackd2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev lld
  xvfb xauth xdotool x11-utils x11-xserver-utils xsettingsd libxtst6 imagemagick flac
  chromium nodejs npm
  valgrind
  lv2-dev sordi lilv-utils liblilv-dev jalv libqt5x11extras5 jackd2 lv2file guitarix
  pipewire pipewire-jack wireplumber dbus
  ardour audacity
  zam-plugins
  dpkg-dev lintian debootstrap
)

install_debian_packages() {
  if [ "${OSTREVANE_SKIP_APT:-0}" = 1 ]; then step "Debian packages: skipped (OSTREVANE_SKIP_APT=1)"; return; fi
  local missing=() p
  for p in "${debian_packages[@]}"; do
    # node may come from elsewhere (nodesource, nvm); npm likewise
    if [ "$p" = nodejs ] && command -v node >/dev/null; then continue; fi
    if [ "$p" = npm ] && command -v npm >/dev/null; then continue; fi
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -eq 0 ]; then step "Debian packages: all ${#debian_packages[@]} present"; return; fi
  step "Debian packages: installing ${missing[*]}"
  [ "$(id -u)" = 0 ] || fail "Debian packages: installing needs root (missing: ${missing[*]})"
  apt-get update -qq >/dev/null || fail "Debian packages: apt-get update"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >"$deps/apt-install.log" 2>&1 \
    || { tail -n 20 "$deps/apt-install.log" >&2; fail "Debian packages: apt-get install of ${missing[*]}"; }
}

# The mirror of this machine's own bookworm entry, read from its apt configuration (never written anywhere).
debian_mirror() {
  local uri=""
  if compgen -G "/etc/apt/sources.list.d/*.sources" >/dev/null; then
    uri=$(awk '/^URIs:/{u=$2} /^Suites:/{ if ($0 ~ /bookworm( |$)/ && u != "") { print u; exit } }' /etc/apt/sources.list.d/*.sources)
  fi
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(awk '$1=="deb" && $0 ~ / bookworm / {for(i=2;i<=NF;i++) if ($i ~ /^https?:/) {print $i; exit}}' /etc/apt/sources.list)
  fi
  printf '%s' "$uri"
}

fetch_juce() {
  if [ -n "${OSTREVANE_JUCE_DIR:-}" ]; then
    [ -f "$OSTREVANE_JUCE_DIR/modules/juce_core/juce_core.h" ] || fail "JUCE: OSTREVANE_JUCE_DIR has no modules/juce_core"
    step "JUCE: using $OSTREVANE_JUCE_DIR"; return
  fi
  local dest="$deps/juce-$juce_version"
  if [ -f "$dest/.complete" ]; then step "JUCE $juce_version: present"; return; fi
  step "JUCE $juce_version: fetching Debian's juce-modules-source-data and juce-modules-source (trixie)"
  local apt="$deps/apt-trixie" mirror
  mirror=$(debian_mirror)
  [ -n "$mirror" ] || fail "JUCE: no bookworm entry found in this machine's apt sources"
  rm -rf "$apt" "$dest"
  mkdir -p "$apt/lists/partial" "$apt/archives/partial" "$apt/cache" "$apt/parts" "$apt/debs" "$dest"
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror trixie main" >"$apt/sources.list"
  local opts=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/parts"
              -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o "Dir::Cache::Archives=$apt/archives"
              -o "APT::Get::List-Cleanup=0")
  apt-get "${opts[@]}" update -qq >"$apt/update.log" 2>&1 || { tail -n 5 "$apt/update.log" >&2; fail "JUCE: apt-get update of the trixie lists"; }
  local pkg
  for pkg in juce-modules-source-data juce-modules-source; do
    (cd "$apt/debs" && apt-get "${opts[@]}" download "$pkg=$juce_version*" >"$apt/download-$pkg.log" 2>&1) \
      || { tail -n 5 "$apt/download-$pkg.log" >&2; fail "JUCE: download of $pkg $juce_version"; }
  done
  for deb in "$apt"/debs/*.deb; do dpkg-deb -x "$deb" "$dest/root" || fail "JUCE: unpacking $(basename "$deb")"; done
  [ -f "$dest/root/usr/share/juce/modules/juce_core/juce_core.h" ] || fail "JUCE: modules missing after unpacking"
  ls -d "$dest"/root/usr/lib/*/cmake/JUCE-$juce_version >/dev/null 2>&1 || fail "JUCE: CMake helpers missing after unpacking"
  touch "$dest/.complete"
  rm -rf "$apt"
  step "JUCE $juce_version: unpacked"
}

install_npm_packages() {
  command -v npm >/dev/null || fail "npm: not found"
  local stamp="$root/node_modules/.lock-stamp" want
  want=$(sha256sum "$root/package-lock.json" | cut -d' ' -f1)
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then step "npm packages: up to date"; return; fi
  step "npm packages: installing from package-lock.json"
  (cd "$root" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error >"$deps/npm.log" 2>&1) \
    || { tail -n 20 "$deps/npm.log" >&2; fail "npm packages: npm ci"; }
  echo "$want" >"$stamp"
}

mkdir -p "$deps"
steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(debian juce npm)
for s in "${steps[@]}"; do
  case "$s" in
    debian) install_debian_packages ;;
    juce) fetch_juce ;;
    npm) install_npm_packages ;;
    *) fail "unknown step '$s' (steps: debian juce npm)" ;;
  esac
done
step "done"
