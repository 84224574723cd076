#!/usr/bin/env bash
# The .deb on a Debian 12 system that has never seen the build (run as root):
#
#   clean_root_test.sh DIST VST3_HOST RENDERER WAVTOOL ROOTS SHOTS
#
# ROOTS/base is a minimal Debian 12 (debootstrap --variant=minbase bookworm) from the mirror that this machine's
# apt sources name, made once and kept. Each run works in a throwaway overlay over it (ROOTS/run), so every run
# starts from that pristine system; the archive's package lists and downloaded packages are kept in ROOTS/lists and
# ROOTS/archives. Inside the root:
#   1. apt-get install ./ostrevane_<version>_amd64.deb, dependencies from the archive (recommended packages left out,
#      so that Depends alone must be enough);
#   2. with the package alone: no binary of ours (nor the VST3 test host, copied in) lacks a library; the renderer
#      prints its version and licence, renders the demo phrase and a FLAC file, sample for sample as the build's
#      renderer does;
#   3. then the test tools (lilv-utils, xvfb, xauth, xdotool): lv2info finds the plug-in in /usr/lib/lv2, the VST3
#      test host loads /usr/lib/vst3/Ostrevane.vst3 and processes audio, the Standalone app shows its editor with the
#      page on Xvfb (SHOTS/clean-root-standalone.png);
#   4. apt-get purge ostrevane leaves no file of ours.
# No mirror reachable, no root, no debootstrap: the test fails with one line saying why.
set -euo pipefail

fail() {
  printf 'FAILED: %s\n' "$*"
  exit 1
}
ok() { printf 'ok: %s\n' "$*"; }

[ $# -eq 6 ] || {
  echo "usage: clean_root_test.sh DIST VST3_HOST RENDERER WAVTOOL ROOTS SHOTS" >&2
  exit 2
}
dist=$1 vst3_host=$2 renderer=$3 wavtool=$4 roots=$5 shots=$6
: "${OSTREVANE_DESKTOP_PROBE:?names the program ostrevane-desktop-probe (ctest sets it)}"
deb=$(ls "$dist"/ostrevane_*_amd64.deb 2>/dev/null | head -n 1)
[ -f "$deb" ] || fail "no .deb in $dist (scripts/package.sh makes it)"
[ "$(id -u)" = 0 ] || fail "the clean-root test needs root (debootstrap, chroot, mounts)"
for tool in debootstrap unshare chroot flac convert; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done

# Everything mounted below lives in a mount namespace of the test's own and goes away with it.
if [ "${OSTREVANE_CLEAN_ROOT_NAMESPACE:-}" != "$$" ]; then
  export OSTREVANE_CLEAN_ROOT_NAMESPACE=$$
  exec unshare --mount --propagation private -- bash "$0" "$@"
fi
# (after exec the process id is the same, so the namespace check above holds for this shell)

mkdir -p "$roots" "$shots"
roots=$(cd "$roots" && pwd)
exec 9>"$roots/lock"
flock -n 9 || fail "another clean-root test is using $roots"

# --- the mirror, from this machine's apt sources (never written into the repository) -----------------------------
# One "URI SUITE" line per bookworm suite of Debian's main component (the release, its updates, its security fixes).
apt_suites() {
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk 'function flush() { if (deb && main) for (u in uris) for (s in suites) if (suites[s] ~ /^bookworm(-|$)/)
                              print uris[u], suites[s]
                            delete uris; delete suites; deb = main = 0 }
         /^[ \t]*$/ { flush(); next }
         /^Types:/ { deb = / deb( |$)/ }
         /^URIs:/ { for (i = 2; i <= NF; i++) uris[i] = $i }
         /^Suites:/ { for (i = 2; i <= NF; i++) suites[i] = $i }
         /^Components:/ { main = / main( |$)/ }
         /^Enabled: *no/ { deb = 0 }
         END { flush() }' "$file"
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    awk '$1 == "deb" { i = 2; if ($2 ~ /^\[/) while (i <= NF && $i !~ /\]$/) i++; if ($2 ~ /^\[/) i++
                       if ($(i + 1) ~ /^bookworm(-|$)/ && / main( |$)/) print $i, $(i + 1) }' "$file"
  done
}
suites=$(apt_suites | awk '!seen[$0]++')
mirror=$(awk '$2 == "bookworm" { print $1; exit }' <<<"$suites")
[ -n "$mirror" ] || fail "no Debian 12 mirror: this machine's apt sources name no bookworm main entry"
probe=$(mktemp)
timeout 60 /usr/lib/apt/apt-helper download-file "${mirror%/}/dists/bookworm/Release" "$probe" >/dev/null 2>&1 ||
  { rm -f "$probe"; fail "no Debian mirror reachable: ${mirror%/}/dists/bookworm/Release could not be fetched"; }
rm -f "$probe"

base="$roots/base" run="$roots/run" archives="$roots/archives" lists="$roots/lists"
root="$run/merged"

# Runs a command inside the root, with a plain environment.
in_root() {
  chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/tmp/home LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}
# apt inside the root: this machine's transport settings (proxy, validity checks), no fsync on every file.
apt_in_root() {
  in_root apt-get -q -y -o Dpkg::Options::=--force-unsafe-io -o Dpkg::Use-Pty=0 "$@"
}

# --- the base system, made once (and again after 30 days, or when a run found it damaged) -------------------------
started=$SECONDS
if [ ! -f "$base/.complete" ] || [ -n "$(find "$base/.complete" -mtime +30)" ]; then
  echo "clean root: making a minimal Debian 12 in ${base} (kept for later runs)"
  rm -rf "$base" "$run"
  debootstrap --variant=minbase bookworm "$base" "$mirror" >"$roots/debootstrap.log" 2>&1 ||
    fail "debootstrap --variant=minbase bookworm failed (log: $roots/debootstrap.log: $(tail -n 1 "$roots/debootstrap.log"))"
  rm -f "$base"/var/cache/apt/archives/*.deb
  awk '{ print "deb", $1, $2, "main" }' <<<"$suites" >"$base/etc/apt/sources.list"
  date -u '+%F %T' >"$base/.complete"
  ok "debootstrap: a minimal Debian 12 in $((SECONDS - started)) s"
fi

# --- this run's root: an overlay over the base, the package lists and archives kept between runs -----------------
end_root() {
  local pid link
  # Processes still running inside the root (the app, Xvfb, the web view's helper): ended by id.
  for link in /proc/[0-9]*/root; do
    [ "$(readlink "$link" 2>/dev/null)" = "$root" ] || continue
    pid=${link#/proc/}
    pid=${pid%/root}
    kill -KILL "$pid" 2>/dev/null || true
  done
  umount -R -l "$root" 2>/dev/null || true
  # Never into a mount that is still there (/dev, the kept archives): the folder stays until the next run.
  if grep -qF " $root" /proc/self/mounts; then
    echo "clean root: $root is still mounted; left in place" >&2
  else
    rm -rf --one-file-system "$run"
  fi
}
trap end_root EXIT
end_root
mkdir -p "$run/upper" "$run/work" "$root" "$archives/partial" "$lists/partial"
mount -t overlay overlay -o "lowerdir=$base,upperdir=$run/upper,workdir=$run/work" "$root"
mount -t proc proc "$root/proc"
mount -t sysfs -o ro sysfs "$root/sys"
mount --bind /dev "$root/dev"
mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
mount --bind "$archives" "$root/var/cache/apt/archives"
mount --bind "$lists" "$root/var/lib/apt/lists"
cp /etc/resolv.conf "$root/etc/resolv.conf"
apt-config dump Acquire >"$root/etc/apt/apt.conf.d/00this-machine"
# No service starts inside the root.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 0755 "$root/usr/sbin/policy-rc.d"
mkdir -p "$root/tmp/home" "$root/tmp/test"
apt_in_root update >"$run/apt-update.log" 2>&1 ||
  fail "apt-get update in the root: $(grep -E '^(E|W):' "$run/apt-update.log" | head -n 1)"

# --- 1. the package, as a user installs it ------------------------------------------------------------------------
cp "$deb" "$root/tmp/test/"
chmod 0644 "$root/tmp/test/$(basename "$deb")"
installed_at=$SECONDS
apt_in_root install --no-install-recommends "./tmp/test/$(basename "$deb")" >"$roots/install.log" 2>&1 ||
  { tail -n 20 "$roots/install.log"; fail "apt-get install ./$(basename "$deb") in the root"; }
[ "$(in_root dpkg-query -W -f='${Status}' ostrevane)" = "install ok installed" ] || fail "ostrevane is not installed"
count=$(grep -c '^Setting up ' "$roots/install.log" || true)
ok "apt-get install ./$(basename "$deb"): $count packages set up in $((SECONDS - installed_at)) s (log: $roots/install.log)"

# --- 2. what needs the package alone ------------------------------------------------------------------------------
cp "$vst3_host" "$root/tmp/test/ostrevane-host-test"
binaries=(/usr/bin/ostrevane /usr/bin/ostrevane-render /usr/lib/vst3/Ostrevane.vst3/Contents/x86_64-linux/Ostrevane.so
  /usr/lib/lv2/Ostrevane.lv2/libOstrevane.so /tmp/test/ostrevane-host-test)
for binary in "${binaries[@]}"; do
  missing=$(in_root ldd "$binary" | grep 'not found' || true)
  [ -z "$missing" ] || fail "$binary lacks libraries in the root: $missing"
done
# The libraries JUCE opens at run time (the web engine, X11) are there by their run-time names.
loader_cache=$(in_root ldconfig -p)
for soname in libwebkit2gtk-4.1.so.0 libgtk-3.so.0 libX11.so.6 libXext.so.6 libXcursor.so.1 libXinerama.so.1 \
  libXrandr.so.2 libXtst.so.6; do
  grep -q "^[[:space:]]*$soname " <<<"$loader_cache" || fail "$soname is not installed in the root"
done
ok "no binary of the package, nor the VST3 test host, lacks a library; the web engine and X11 libraries are there"

version=$(dpkg-deb -f "$deb" Version)
line=$(in_root ostrevane-render --version) || fail "ostrevane-render --version in the root"
[ "$line" = "ostrevane-render $version (AGPL-3.0-or-later)" ] || fail "ostrevane-render --version says '$line'"
ok "$line"

scratch="$roots/scratch"
rm -rf "$scratch" && mkdir -p "$scratch"
"$wavtool" write "$scratch/note.wav" pcm16 1 44100 3 >/dev/null
flac --silent --force -o "$root/tmp/test/note.flac" "$scratch/note.wav"
in_root ostrevane-render --out /tmp/test/demo.wav >"$scratch/render-demo.log" 2>&1 ||
  { cat "$scratch/render-demo.log"; fail "ostrevane-render in the root (demo phrase)"; }
in_root ostrevane-render --in /tmp/test/note.flac --out /tmp/test/note.wav >"$scratch/render-flac.log" 2>&1 ||
  { cat "$scratch/render-flac.log"; fail "ostrevane-render in the root (FLAC input)"; }
"$renderer" --out "$scratch/demo.wav" >/dev/null
"$renderer" --in "$root/tmp/test/note.flac" --out "$scratch/note.wav" >/dev/null
cmp -s "$scratch/demo.wav" "$root/tmp/test/demo.wav" && cmp -s "$scratch/note.wav" "$root/tmp/test/note.wav" ||
  fail "the installed renderer's output differs from the build's"
ok "the installed renderer renders the demo phrase and a FLAC file, sample for sample as the build's renderer"

# --- 3. the plug-ins and the app, with the test tools added -------------------------------------------------------
tools_at=$SECONDS
apt_in_root install --no-install-recommends lilv-utils xvfb xauth xdotool >"$roots/tools.log" 2>&1 ||
  { tail -n 20 "$roots/tools.log"; fail "installing the test tools in the root"; }
ok "test tools (lilv-utils, xvfb, xauth, xdotool) installed in $((SECONDS - tools_at)) s"

uri=https://mirelska.example/plugins/ostrevane
in_root lv2info "$uri" >"$scratch/lv2info.txt" 2>&1 || { cat "$scratch/lv2info.txt"; fail "lv2info $uri"; }
grep -q 'file:///usr/lib/lv2/Ostrevane.lv2/' "$scratch/lv2info.txt" ||
  { head -n 20 "$scratch/lv2info.txt"; fail "lv2info does not find the plug-in in /usr/lib/lv2"; }
ok "lv2info lists $uri from /usr/lib/lv2/Ostrevane.lv2"

in_root xvfb-run -a -s "-screen 0 1280x800x24" /tmp/test/ostrevane-host-test /usr/lib/vst3/Ostrevane.vst3 \
  >"$scratch/vst3-host.log" 2>&1 || { tail -n 30 "$scratch/vst3-host.log"; fail "the VST3 test host in the root"; }
ok "the VST3 test host loads /usr/lib/vst3/Ostrevane.vst3 and processes audio: $(tail -n 1 "$scratch/vst3-host.log")"

# The Standalone app on a virtual display whose frame buffer is a file (XWD) that this side turns into a PNG.
mkdir -p "$root/tmp/fb"
in_root Xvfb :7 -screen 0 1280x900x24 -nolisten tcp -fbdir /tmp/fb >"$scratch/xvfb.log" 2>&1 &
for _ in $(seq 1 100); do [ -e "$root/tmp/.X11-unix/X7" ] && break; sleep 0.1; done
[ -e "$root/tmp/.X11-unix/X7" ] || { cat "$scratch/xvfb.log"; fail "Xvfb did not start in the root"; }
# Started by its bare name from the home folder, as a desktop entry or a terminal starts it.
in_root DISPLAY=:7 XDG_RUNTIME_DIR=/tmp/home sh -c 'cd /tmp/home && exec ostrevane' >"$scratch/standalone.log" 2>&1 &
app=$!
window=""
for _ in $(seq 1 300); do
  window=$(in_root DISPLAY=:7 xdotool search --onlyvisible --name '^Ostrevane$' 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] && break
  kill -0 "$app" 2>/dev/null || { cat "$scratch/standalone.log"; fail "the Standalone app ended in the root"; }
  sleep 0.1
done
[ -n "$window" ] || { tail -n 20 "$scratch/standalone.log"; fail "the Standalone app shows no window in the root"; }
eval "$(in_root DISPLAY=:7 xdotool getwindowgeometry --shell "$window")"
# The editor fills the window above the 30-row banner that says the input is muted (the default).
editor_area="900x406+$((X + 1))+$((Y + HEIGHT - 1 - 30 - 406))"
shot="$shots/clean-root-standalone.png"
shown=0 look=""
for _ in $(seq 1 60); do
  convert "xwd:$root/tmp/fb/Xvfb_screen0" "$shot" 2>/dev/null || true
  # The window first shows the panel's flat colour, and a line of text if the web view fails; then the page's
  # brushed plate.
  if look=$("$OSTREVANE_DESKTOP_PROBE" drawn "$shot" "$editor_area" 2>&1); then
    shown=1
    break
  fi
  sleep 0.5
done
[ "$shown" = 1 ] || { tail -n 20 "$scratch/standalone.log"; fail "the Standalone app shows no page in its editor ($look; $shot)"; }
ok "the Standalone app, started as 'ostrevane' from /tmp/home, shows its editor with the page ($look; $shot)"
kill -INT "$app" 2>/dev/null || true
for _ in $(seq 1 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done

# --- 4. purge -----------------------------------------------------------------------------------------------------
end_root_processes() {
  local link
  for link in /proc/[0-9]*/root; do
    [ "$(readlink "$link" 2>/dev/null)" = "$root" ] || continue
    link=${link#/proc/}
    kill -KILL "${link%/root}" 2>/dev/null || true
  done
}
end_root_processes
ours=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./|/|')
apt_in_root purge ostrevane >"$scratch/purge.log" 2>&1 || { tail -n 20 "$scratch/purge.log"; fail "apt-get purge ostrevane"; }
left=""
while read -r path; do
  [ ! -e "$root$path" ] && [ ! -L "$root$path" ] || left+=" $path"
done <<<"$ours"
# Nothing named after us anywhere the run wrote (the overlay's upper layer), dpkg's records included.
strays=$(cd "$run/upper" && find . -iname '*ostrevane*' | sed 's|^\.||')
[ -z "$left$strays" ] || fail "apt-get purge ostrevane left:$left $strays"
in_root dpkg-query -W ostrevane >/dev/null 2>&1 && fail "dpkg still knows ostrevane after the purge"
ok "apt-get purge ostrevane leaves no file of ours"

echo "clean root: this run took $((SECONDS - started)) s"
