#!/usr/bin/env bash
# Builds Ostrevane's release packages:
#   ostrevane_<version>_amd64.deb            the plug-ins under /usr/lib/vst3 and /usr/lib/lv2, the Standalone app
#                                            (ostrevane) and ostrevane-render under /usr/bin, desktop entry, icon,
#                                            manual pages, README and copyright; Depends computed from the binaries
#   ostrevane-<version>-linux-x86_64.tar.gz  the two bundles, the app, the renderer, install.sh (puts the bundles
#                                            into ~/.vst3 and ~/.lv2; --uninstall removes them), LICENSE, COPYRIGHT
#   ostrevane-<version>-source.tar.gz        the corresponding source: the repository's files at the checkout's
#                                            commit (git archive of HEAD), the lockfile and JUCE patches included
#
#   scripts/package.sh [--out DIR]                               clean Release build in build-package/, then package
#   scripts/package.sh --build-dir DIR [--no-build] [--out DIR]  package an existing Release build (built first
#                                                                unless --no-build)
# The packages land in dist/ unless --out says otherwise. Version, vendor and description come from the build
# (CMakeLists.txt, written into the build folder as package-identity.sh). The source tarball holds the last commit,
# so a clean build refuses a checkout whose tracked files differ from it; packaging an existing build only warns
# (the test suite packages work in progress), and then the binaries may not match that source.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
data="$root/scripts/package"
jobs="${OSTREVANE_JOBS:-$(nproc)}"

fail() {
  echo "package.sh: $*" >&2
  exit 1
}
usage() {
  sed -n '2,17p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

build="" out="$root/dist" build_first=1
while [ $# -gt 0 ]; do
  case "$1" in
  --build-dir) [ $# -ge 2 ] || usage; build=$(cd "$2" 2>/dev/null && pwd) || fail "no build folder $2"; shift 2 ;;
  --out) [ $# -ge 2 ] || usage; out=$2; shift 2 ;;
  --no-build) build_first=0; shift ;;
  -h | --help) usage ;;
  *) echo "package.sh: unknown option '$1'" >&2; usage ;;
  esac
done
[ -n "$build" ] || [ "$build_first" = 1 ] || fail "--no-build needs --build-dir"
for tool in dpkg-deb dpkg-shlibdeps strip cc gzip tar ldconfig git; do
  command -v "$tool" >/dev/null || fail "'$tool' is missing (scripts/setup.sh installs it)"
done

# The commit whose files make the source tarball, and whether the checkout still matches it.
commit="" changed=""
if git -C "$root" rev-parse --verify --quiet HEAD >/dev/null 2>&1; then
  commit=$(git -C "$root" rev-parse HEAD)
  git -C "$root" diff --quiet HEAD -- || changed=$(git -C "$root" diff --name-only HEAD -- | head -n 5 | paste -sd ' ')
fi
if [ -z "$build" ] && [ -n "$changed" ]; then
  fail "tracked files differ from commit ${commit:0:12} ($changed): commit them first, so that the binaries and the source tarball come from the same sources"
fi

targets=(Ostrevane_VST3 Ostrevane_LV2 Ostrevane_Standalone ostrevane-render)
if [ -z "$build" ]; then
  build="$root/build-package"
  echo "[package] clean Release build in ${build#$root/}"
  rm -rf "$build"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
if [ "$build_first" = 1 ]; then
  cmake --build "$build" -j "$jobs" --target "${targets[@]}"
fi

identity="$build/package-identity.sh"
[ -f "$identity" ] || fail "$identity is missing: configure $build with this checkout's CMakeLists.txt"
# shellcheck source=/dev/null
source "$identity"
[ "$build_type" = Release ] || fail "$build is a '$build_type' build; packages come from a Release build"
for artefact in "$vst3_bundle" "$lv2_bundle"; do [ -d "$artefact" ] || fail "$artefact is missing (build it first)"; done
for artefact in "$standalone" "$renderer"; do [ -x "$artefact" ] || fail "$artefact is missing (build it first)"; done
[ -s "$lv2_bundle/ui.ttl" ] || fail "$lv2_bundle/ui.ttl is empty: the LV2 bundle is incomplete"

# One date for everything the packages hold: SOURCE_DATE_EPOCH, or the time of the checkout's last commit.
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)}
export SOURCE_DATE_EPOCH=$epoch

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$out"
out=$(cd "$out" && pwd)

# Files as Debian installs them: directories and executables 0755, everything else 0644; binaries stripped.
strip_binary() { # file, shared|executable
  if [ "$2" = shared ]; then
    strip --remove-section=.comment --remove-section=.note --strip-unneeded "$1"
  else
    strip --remove-section=.comment --remove-section=.note "$1"
  fi
}
put() { # mode, source, destination
  install -D -m "$1" "$2" "$3"
}
put_bundle() { # source bundle, destination folder
  mkdir -p "$(dirname "$2")"
  cp -R "$1" "$2"
  find "$2" -type d -exec chmod 0755 {} +
  find "$2" -type f -exec chmod 0644 {} +
  find "$2" -type f -name '*.so' | while read -r library; do strip_binary "$library" shared; done
  # The web view's helper program, run from beside the module.
  find "$2" -type f -name ostrevane-webview-helper | while read -r helper; do
    chmod 0755 "$helper"
    strip_binary "$helper" executable
  done
}
man_page() { # source, destination (gzipped)
  local month
  month=$(LC_ALL=C date -u -d "@$epoch" '+%B %Y')
  mkdir -p "$(dirname "$2")"
  sed -e "s/@VERSION@/$version/g" -e "s/@DATE@/$month/g" "$1" | gzip -9n >"$2"
  chmod 0644 "$2"
}

# --- the Debian package -------------------------------------------------------------------------------------------
deb="$stage/deb"
doc="$deb/usr/share/doc/ostrevane"
put_bundle "$vst3_bundle" "$deb/usr/lib/vst3/Ostrevane.vst3"
put_bundle "$lv2_bundle" "$deb/usr/lib/lv2/Ostrevane.lv2"
put 0755 "$standalone" "$deb/usr/bin/ostrevane"
put 0755 "$renderer" "$deb/usr/bin/ostrevane-render"
strip_binary "$deb/usr/bin/ostrevane" executable
strip_binary "$deb/usr/bin/ostrevane-render" executable
put 0644 "$data/ostrevane.desktop" "$deb/usr/share/applications/ostrevane.desktop"
put 0644 "$data/ostrevane.svg" "$deb/usr/share/icons/hicolor/scalable/apps/ostrevane.svg"
man_page "$data/ostrevane.1" "$deb/usr/share/man/man1/ostrevane.1.gz"
man_page "$data/ostrevane-render.1" "$deb/usr/share/man/man1/ostrevane-render.1.gz"
put 0644 "$root/README.md" "$doc/README.md"
# The copyright file, machine-readable: the template with the version and the commit filled in, then the full text of
# our licence (LICENSE) as its stand-alone paragraph.
copyright="$stage/copyright"
{
  sed -e "s/@VERSION@/$version/g" -e "s/@COMMIT@/${commit:-(none: packaged outside a git checkout)}/g" "$data/copyright"
  printf '\nLicense: AGPL-3+\n'
  printf ' %s\n' "Ostrevane is free software: you can redistribute it and/or modify it under the terms of" \
    "the GNU Affero General Public License as published by the Free Software Foundation," \
    "either version 3 of the License, or (at your option) any later version." .
  sed -e 's/^$/./' -e 's/^/ /' "$root/LICENSE"
} >"$copyright"
put 0644 "$copyright" "$doc/copyright"
mkdir -p "$doc"
{
  printf 'ostrevane (%s) unstable; urgency=medium\n\n  * Release %s.\n\n' "$version" "$version"
  printf ' -- %s  %s\n' "$maintainer" "$(LC_ALL=C date -u -R -d "@$epoch")"
} | gzip -9n >"$doc/changelog.gz"
chmod 0644 "$doc/changelog.gz"

# Depends, from the binaries' own needs and from the libraries JUCE loads while running (the web engine for the
# editor, the X11 libraries for every window, XTest for handing keys to GTK 3 hosts): dpkg-shlibdeps reads them from a
# small program linked against those.
runtime_loaded=(libwebkit2gtk-4.1.so.0 libjavascriptcoregtk-4.1.so.0 libsoup-3.0.so.0 libgtk-3.so.0
  libglib-2.0.so.0 libX11.so.6 libXext.so.6 libXcursor.so.1 libXinerama.so.1 libXrandr.so.2 libXrender.so.1
  libXtst.so.6)
libraries=()
loader_cache=$(ldconfig -p)
for soname in "${runtime_loaded[@]}"; do
  path=$(awk -v n="$soname" '$1 == n && /x86-64/ && !found { print $NF; found = 1 }' <<<"$loader_cache")
  [ -n "$path" ] || fail "$soname is not installed on this machine (scripts/setup.sh installs it)"
  libraries+=("$path")
done
mkdir -p "$stage/shlibs/debian"
printf 'Source: ostrevane\n\nPackage: ostrevane\nArchitecture: amd64\n' >"$stage/shlibs/debian/control"
echo 'int main(void) { return 0; }' | cc -x c -o "$stage/shlibs/runtime-loaded" - -x none -Wl,--no-as-needed "${libraries[@]}"
binaries=("$stage/shlibs/runtime-loaded" "$deb/usr/bin/ostrevane" "$deb/usr/bin/ostrevane-render")
while read -r library; do binaries+=("$library"); done < <(find "$deb/usr/lib" -type f \( -name '*.so' -o -name ostrevane-webview-helper \) | sort)
depends=$(cd "$stage/shlibs" && dpkg-shlibdeps -O "${binaries[@]}" 2>"$stage/shlibdeps.log") ||
  { cat "$stage/shlibdeps.log" >&2; fail "dpkg-shlibdeps"; }
depends=${depends#shlibs:Depends=}
[ -n "$depends" ] || fail "dpkg-shlibdeps found no dependencies"

mkdir -p "$deb/DEBIAN"
{
  echo "Package: ostrevane"
  echo "Version: $version"
  echo "Architecture: amd64"
  echo "Maintainer: $maintainer"
  echo "Installed-Size: $(du -sk --apparent-size "$deb/usr" | cut -f1)"
  echo "Depends: $depends"
  # JUCE loads libjack when the app looks for audio devices; without it the app plays through ALSA.
  echo "Suggests: jackd2 | pipewire-jack"
  echo "Section: sound"
  echo "Priority: optional"
  echo "Homepage: $homepage"
  echo "Description: $summary"
  sed -e 's/^/ /' "$data/description.txt"
} >"$deb/DEBIAN/control"
(cd "$deb" && find usr -type f | LC_ALL=C sort | xargs md5sum) >"$deb/DEBIAN/md5sums"
chmod 0644 "$deb/DEBIAN/control" "$deb/DEBIAN/md5sums"
find "$deb" -exec touch -h -d "@$epoch" {} +

deb_name="ostrevane_${version}_amd64.deb"
dpkg-deb --root-owner-group -Zxz --build "$deb" "$stage/$deb_name" >/dev/null
mv "$stage/$deb_name" "$out/$deb_name"
echo "[package] $out/$deb_name"

# --- the tarball --------------------------------------------------------------------------------------------------
tar_dir="ostrevane-${version}-linux-x86_64"
tarball="$stage/tar/$tar_dir"
mkdir -p "$tarball"
cp -R "$deb/usr/lib/vst3/Ostrevane.vst3" "$deb/usr/lib/lv2/Ostrevane.lv2" "$tarball/"
cp "$deb/usr/bin/ostrevane" "$deb/usr/bin/ostrevane-render" "$tarball/"
put 0755 "$data/install.sh" "$tarball/install.sh"
put 0644 "$root/README.md" "$tarball/README.md"
put 0644 "$root/LICENSE" "$tarball/LICENSE"
put 0644 "$copyright" "$tarball/COPYRIGHT"
tar -C "$stage/tar" --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" -cf - "$tar_dir" |
  gzip -9n >"$stage/$tar_dir.tar.gz"
mv "$stage/$tar_dir.tar.gz" "$out/$tar_dir.tar.gz"
echo "[package] $out/$tar_dir.tar.gz"

# --- the source tarball -------------------------------------------------------------------------------------------
# The repository's files at the commit (nothing generated, nothing untracked); git records the commit in the archive.
source_name="ostrevane-${version}-source"
if [ -z "$commit" ]; then
  rm -f "$out/$source_name.tar.gz"
  echo "package.sh: warning: $root is not a git checkout: no $source_name.tar.gz (package from a clone)" >&2
  exit 0
fi
[ -z "$changed" ] || echo "package.sh: warning: tracked files differ from commit ${commit:0:12} ($changed):" \
  "$source_name.tar.gz holds the commit, not the sources these binaries were built from" >&2
git -C "$root" archive --format=tar --prefix="$source_name/" "$commit" | gzip -9n >"$stage/$source_name.tar.gz"
mv "$stage/$source_name.tar.gz" "$out/$source_name.tar.gz"
echo "[package] $out/$source_name.tar.gz (commit ${commit:0:12})"
