#!/usr/bin/env bash
# The release packages as a user gets them (scripts/package.sh made them into DIST).
#
#   package_test.sh contents DIST SOURCE_DIR BUILD_DIR
#     The .deb's files and control fields (the paths, Depends from the binaries: the web engine, no build-only
#     package, each one available in this Debian release), lintian with no error and no warning, and no absolute
#     path of the checkout or the build folder in any file of the package. The licence: the copyright file gives
#     AGPL-3+ for our files with LICENSE's full text and names the source tarball and its commit; the renderer's
#     --version names the licence; LICENSE is in the tarball and in the source tarball, whose files are exactly
#     those of that commit (git ls-files), the checkout's HEAD.
#   package_test.sh installed DIST VST3_HOST LV2_HOST_TEST_SCRIPT LV2_HOST SCRATCH
#     The .deb unpacked into a folder: the VST3 host loads the plug-in from there and processes audio, and opens its
#     editor with the development links of the system's libraries hidden (as on a user's machine); the lilv host
#     runs the LV2 from there, against references written by the renderer from there.
#   package_test.sh tarball DIST SCRATCH
#     install.sh into a fresh home folder puts the bundles where hosts look, replaces an installed copy, leaves
#     other plug-ins alone, refuses an unknown option, and --uninstall removes what it installed.
set -euo pipefail

fail() {
  printf 'FAILED: %s\n' "$*"
  exit 1
}
ok() { printf 'ok: %s\n' "$*"; }

mode=$1 dist=$2
shift 2
deb=$(ls "$dist"/ostrevane_*_amd64.deb 2>/dev/null | head -n 1)
tarball=$(ls "$dist"/ostrevane-*-linux-x86_64.tar.gz 2>/dev/null | head -n 1)
source_tarball=$(ls "$dist"/ostrevane-*-source.tar.gz 2>/dev/null | head -n 1)
[ -f "$deb" ] && [ -f "$tarball" ] || fail "no packages in $dist (scripts/package.sh makes them)"

case $mode in
contents)
  source_dir=$1 build_dir=$2
  files=$(dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|')
  for path in /usr/lib/vst3/Ostrevane.vst3/Contents/x86_64-linux/Ostrevane.so \
    /usr/lib/vst3/Ostrevane.vst3/Contents/x86_64-linux/ostrevane-webview-helper \
    /usr/lib/lv2/Ostrevane.lv2/ostrevane-webview-helper \
    /usr/lib/vst3/Ostrevane.vst3/Contents/Resources/moduleinfo.json \
    /usr/lib/lv2/Ostrevane.lv2/libOstrevane.so /usr/lib/lv2/Ostrevane.lv2/manifest.ttl \
    /usr/lib/lv2/Ostrevane.lv2/dsp.ttl /usr/lib/lv2/Ostrevane.lv2/ui.ttl \
    /usr/bin/ostrevane /usr/bin/ostrevane-render \
    /usr/share/applications/ostrevane.desktop /usr/share/icons/hicolor/scalable/apps/ostrevane.svg \
    /usr/share/man/man1/ostrevane.1.gz /usr/share/man/man1/ostrevane-render.1.gz \
    /usr/share/doc/ostrevane/README.md /usr/share/doc/ostrevane/copyright /usr/share/doc/ostrevane/changelog.gz; do
    grep -qxF "$path" <<<"$files" || fail "the package has no $path"
  done
  ok "the package holds the bundles, the app, the renderer, desktop entry, icon, manual pages and documents"
  stray=$(grep -v -e '/$' -e '^/usr/lib/vst3/Ostrevane.vst3/' -e '^/usr/lib/lv2/Ostrevane.lv2/' -e '^/usr/bin/' \
    -e '^/usr/share/' <<<"$files" || true)
  [ -z "$stray" ] || fail "files outside the expected places: $stray"

  field() { dpkg-deb -f "$deb" "$1"; }
  [ "$(field Package)" = ostrevane ] && [ "$(field Architecture)" = amd64 ] && [ "$(field Section)" = sound ] ||
    fail "Package, Architecture or Section"
  [ "$(basename "$deb")" = "ostrevane_$(field Version)_amd64.deb" ] || fail "file name and Version differ"
  grep -q '^[^<>]* <[^@<>]\+@[^@<>]\+>$' <<<"$(field Maintainer)" || fail "Maintainer is no 'name <address>'"
  depends=$(field Depends)
  echo "Depends: $depends"
  names=$(tr ',' '\n' <<<"$depends" | sed 's/(.*//; s/ //g')
  for package in libc6 libstdc++6 libwebkit2gtk-4.1-0 libjavascriptcoregtk-4.1-0 libsoup-3.0-0 libgtk-3-0 \
    libx11-6 libasound2 libfreetype6 libflac12; do
    grep -qxF "$package" <<<"$names" || fail "Depends lacks $package"
  done
  ok "Depends holds the C++ run time, the web engine (WebKitGTK 4.1, GTK 3), X11, ALSA and the codecs"
  build_only=$(grep -E -e '-dev$' -e '^(cmake|ninja-build|gcc|g\+\+|clang|xvfb|xauth|lintian|nodejs|npm|chromium|jackd2|libjack)' <<<"$names" || true)
  [ -z "$build_only" ] || fail "Depends holds what only the build or the tests need: $build_only"
  # Each dependency, with its version bound, is installable from this machine's Debian release.
  while read -r entry; do
    [ -n "$entry" ] || continue
    package=${entry%% *}
    candidate=$(apt-cache policy "$package" 2>/dev/null | awk '/Candidate:/ { print $2 }')
    [ -n "$candidate" ] && [ "$candidate" != "(none)" ] || fail "$package is not available from this Debian release"
    if [[ $entry =~ \((..?)\ ([^\)]+)\) ]]; then
      relation=${BASH_REMATCH[1]} bound=${BASH_REMATCH[2]}
      case $relation in '>=') op=ge ;; '>>') op=gt ;; '=') op=eq ;; '<<') op=lt ;; '<=') op=le ;; *) fail "$entry" ;; esac
      dpkg --compare-versions "$candidate" "$op" "$bound" || fail "$package $candidate does not satisfy $entry"
    fi
  done < <(sed 's/, /\n/g' <<<"$depends")
  ok "no build-only package, and every dependency is available from this Debian release in a fitting version"

  report=$(lintian --pedantic "$deb" 2>&1 | grep -v '^running with root privileges' || true)
  printf '%s\n' "$report" | sed 's/^/  lintian: /'
  if grep -qE '^(E|W): ' <<<"$report"; then fail "lintian reports errors or warnings"; fi
  ok "lintian: no error, no warning"

  unpacked=$(mktemp -d)
  trap 'rm -rf "$unpacked"' EXIT
  dpkg-deb -x "$deb" "$unpacked"
  tar -xzf "$tarball" -C "$unpacked"
  for dir in "$source_dir" "$build_dir"; do
    dir=$(cd "$dir" && pwd -P)
    hits=$(find "$unpacked" -type f -exec grep -l -a -F "$dir" {} + || true)
    [ -z "$hits" ] || fail "the packages hold the path $dir in: ${hits//$unpacked/}"
  done
  ok "no file of either package holds the checkout's or the build folder's path"

  # The licence, as the package states it.
  copyright="$unpacked/usr/share/doc/ostrevane/copyright"
  version=$(field Version)
  license=$(awk -F"'" '$1 == "license=" { print $2 }' "$build_dir/package-identity.sh")
  [ "$license" = AGPL-3.0-or-later ] || fail "the build names the licence '$license', not AGPL-3.0-or-later"
  [ "$(awk '/^Files: \*$/ { getline; getline; print; exit }' "$copyright")" = "License: AGPL-3+" ] ||
    fail "the copyright file's first Files paragraph (ours) is not 'License: AGPL-3+'"
  ! grep -qi 'all rights reserved' "$copyright" || fail "the copyright file still reserves all rights"
  for kept in JUCE VST3_SDK LV2 'react react-dom' babel-standalone; do
    grep -qxF "Files: $kept" "$copyright" || fail "the copyright file lost the entry for $kept"
  done
  # The stand-alone paragraph (after an empty line, unlike the Files paragraph's field): the notice, then LICENSE's
  # text line for line.
  awk 'previous == "" && $0 == "License: AGPL-3+" { inside = 1 } { previous = $0 }
       inside && /^ / { print }' "$copyright" | sed -e 's/^ //' -e 's/^\.$//' | sed '1,/^$/d' \
    >"$unpacked/license-from-copyright"
  cmp -s "$unpacked/license-from-copyright" "$source_dir/LICENSE" ||
    fail "the copyright file's AGPL-3+ paragraph does not hold LICENSE's text"
  ok "copyright: our files under AGPL-3+ with LICENSE's full text, the entries for what is compiled in kept"
  [ "$("$unpacked/usr/bin/ostrevane-render" --version)" = "ostrevane-render $version (AGPL-3.0-or-later)" ] ||
    fail "ostrevane-render --version says '$("$unpacked/usr/bin/ostrevane-render" --version)'"
  ok "ostrevane-render --version: $("$unpacked/usr/bin/ostrevane-render" --version)"
  cmp -s "$(ls -d "$unpacked"/ostrevane-*-linux-x86_64)/LICENSE" "$source_dir/LICENSE" ||
    fail "the tarball has no LICENSE, or another text"
  ok "the tarball carries LICENSE"

  # The corresponding source: the commit's files, no more and no fewer, LICENSE among them. A tree unpacked from the
  # source tarball has no history to make it from (scripts/package.sh says so).
  if ! git -C "$source_dir" rev-parse --verify --quiet HEAD >/dev/null 2>&1; then
    echo "skipped: $source_dir is not a git checkout, so no source tarball is made or checked"
    exit 0
  fi
  [ -f "$source_tarball" ] || fail "no source tarball in $dist"
  [ "$(basename "$source_tarball")" = "ostrevane-$version-source.tar.gz" ] || fail "source tarball $source_tarball"
  # (git reads the archive's first header only, so gzip may end on a closed pipe)
  commit=$({ gzip -dc "$source_tarball" || true; } | git get-tar-commit-id) || fail "the source tarball records no commit"
  [ "$commit" = "$(git -C "$source_dir" rev-parse HEAD)" ] ||
    fail "the source tarball holds commit $commit, the checkout is at $(git -C "$source_dir" rev-parse HEAD)"
  grep -qF "$commit" "$copyright" || fail "the copyright file does not name commit $commit"
  grep -qF "ostrevane-$version-source.tar.gz" "$copyright" || fail "the copyright file does not name the source"
  tar -tzf "$source_tarball" | grep -v '/$' | sed "s|^ostrevane-$version-source/||" | LC_ALL=C sort \
    >"$unpacked/source-files"
  git -C "$source_dir" ls-tree -r --name-only "$commit" | LC_ALL=C sort >"$unpacked/commit-files"
  diff "$unpacked/commit-files" "$unpacked/source-files" >"$unpacked/source-diff" ||
    { head -n 20 "$unpacked/source-diff"; fail "the source tarball's files differ from commit $commit's"; }
  for file in LICENSE README.md package-lock.json cmake/juce-patches scripts/demo.sh scripts/test.sh; do
    grep -q "^$file" "$unpacked/source-files" || fail "the source tarball has no $file"
  done
  ok "source: $(basename "$source_tarball") holds the $(wc -l <"$unpacked/source-files") files of commit ${commit:0:12} (HEAD), LICENSE, the lockfile and the JUCE patches among them"
  ;;

installed)
  vst3_host=$1 lv2_test=$2 lv2_host=$3 scratch=$4
  rm -rf "$scratch" && mkdir -p "$scratch"
  root="$scratch/root"
  dpkg-deb -x "$deb" "$root"
  bundle="$root/usr/lib/vst3/Ostrevane.vst3"

  xvfb-run -a -s "-screen 0 1280x800x24" "$vst3_host" "$bundle" >"$scratch/vst3-host.log" 2>&1 ||
    { cat "$scratch/vst3-host.log"; fail "the VST3 host with the installed plug-in"; }
  tail -n 1 "$scratch/vst3-host.log"
  ok "the VST3 host loads the installed plug-in and processes audio"

  # A user's machine has the libraries' run-time packages only: hide the links that their development packages
  # add (libwebkit2gtk-4.1.so and the like) in a mount namespace of the test's own, then open the editor.
  export XDG_DATA_HOME="$scratch/webview/data" XDG_CACHE_HOME="$scratch/webview/cache"
  unshare --mount --propagation private "$(dirname "${BASH_SOURCE[0]}")/without_dev_links.sh" \
    xvfb-run -a -s "-screen 0 1280x900x24" "$vst3_host" "$bundle" --editor 120 \
    --screenshot "$scratch/installed-editor.png" >"$scratch/vst3-editor.log" 2>&1 ||
    { cat "$scratch/vst3-editor.log"; fail "the installed plug-in's editor without development links"; }
  grep -E 'page showed|passed' "$scratch/vst3-editor.log" | tail -n 2
  ok "the installed plug-in's editor shows its page with the development links hidden ($scratch/installed-editor.png)"

  LV2_PATH="$root/usr/lib/lv2:/usr/lib/lv2" bash "$lv2_test" host https://mirelska.example/plugins/ostrevane \
    "$lv2_host" "$root/usr/bin/ostrevane-render" "$scratch/lv2" >"$scratch/lv2-host.log" 2>&1 ||
    { cat "$scratch/lv2-host.log"; fail "the lilv host with the installed LV2 and renderer"; }
  grep -v '^ok: [a-z_]*:' "$scratch/lv2-host.log" | tail -n 4
  grep -q "file://$root/usr/lib/lv2/Ostrevane.lv2/" <(LV2_PATH="$root/usr/lib/lv2:/usr/lib/lv2" lv2info \
    https://mirelska.example/plugins/ostrevane) || fail "lv2info does not find the installed bundle"
  ok "the lilv host runs the installed LV2, and the installed renderer renders its references"
  ;;

tarball)
  scratch=$1
  rm -rf "$scratch" && mkdir -p "$scratch/home/.vst3/Other.vst3" "$scratch/unpacked"
  tar -xzf "$tarball" -C "$scratch/unpacked"
  folder=$(ls -d "$scratch"/unpacked/ostrevane-*-linux-x86_64)
  for item in Ostrevane.vst3 Ostrevane.lv2 ostrevane ostrevane-render install.sh README.md LICENSE COPYRIGHT; do
    [ -e "$folder/$item" ] || fail "the tarball has no $item"
  done
  [ -x "$folder/ostrevane" ] && [ -x "$folder/ostrevane-render" ] && [ -x "$folder/install.sh" ] ||
    fail "the app, the renderer and install.sh are not executable"
  ok "the tarball holds both bundles, the app, the renderer, install.sh, README, LICENSE and COPYRIGHT"
  "$folder/ostrevane-render" --out "$scratch/demo.wav" >/dev/null || fail "the renderer from the tarball"
  ok "the renderer runs from the unpacked tarball"

  export HOME="$scratch/home"
  "$folder/install.sh" >"$scratch/install.log" || { cat "$scratch/install.log"; fail "install.sh"; }
  cat "$scratch/install.log"
  diff -r "$folder/Ostrevane.vst3" "$HOME/.vst3/Ostrevane.vst3" >/dev/null &&
    diff -r "$folder/Ostrevane.lv2" "$HOME/.lv2/Ostrevane.lv2" >/dev/null || fail "the installed bundles differ"
  LV2_PATH="$HOME/.lv2:/usr/lib/lv2" lv2ls | grep -qx https://mirelska.example/plugins/ostrevane ||
    fail "an LV2 host looking in ~/.lv2 does not find the plug-in"
  ok "install.sh puts Ostrevane.vst3 into ~/.vst3 and Ostrevane.lv2 into ~/.lv2, where hosts find them"

  echo stale >"$HOME/.vst3/Ostrevane.vst3/stale-file"
  "$folder/install.sh" >/dev/null || fail "install.sh over an installed copy"
  [ ! -e "$HOME/.vst3/Ostrevane.vst3/stale-file" ] || fail "installing again kept a file of the old copy"
  ok "installing again replaces the installed copy"

  status=0
  "$folder/install.sh" --remove >/dev/null 2>&1 || status=$?
  [ "$status" = 2 ] || fail "an unknown option gave exit status $status, not 2"
  [ -d "$HOME/.vst3/Ostrevane.vst3" ] || fail "an unknown option removed something"
  ok "an unknown option changes nothing and exits with 2"

  "$folder/install.sh" --uninstall >"$scratch/uninstall.log" || fail "install.sh --uninstall"
  cat "$scratch/uninstall.log"
  [ ! -e "$HOME/.vst3/Ostrevane.vst3" ] && [ ! -e "$HOME/.lv2/Ostrevane.lv2" ] || fail "--uninstall left a bundle"
  [ -d "$HOME/.vst3/Other.vst3" ] || fail "--uninstall removed another plug-in"
  "$folder/install.sh" --uninstall >/dev/null || fail "--uninstall with nothing installed"
  ok "--uninstall removes both bundles, leaves other plug-ins, and may run again"
  ;;
*)
  echo "usage: package_test.sh contents|installed|tarball DIST ..." >&2
  exit 2
  ;;
esac
