#!/bin/sh
# Installs Ostrevane's plug-ins for the current user, from the folder this script is in:
#   Ostrevane.vst3 into ~/.vst3 and Ostrevane.lv2 into ~/.lv2, where VST3 and LV2 hosts look.
#
#   ./install.sh              install (an installed copy is replaced)
#   ./install.sh --uninstall  remove both bundles
#
# The Standalone app (./ostrevane) and the renderer (./ostrevane-render) run from this folder as they are.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
home=${HOME:?HOME is not set}
bundles="Ostrevane.vst3:$home/.vst3 Ostrevane.lv2:$home/.lv2"

fail() {
  echo "install.sh: $*" >&2
  exit 1
}

install_bundles() {
  for entry in $bundles; do
    [ -d "$here/${entry%%:*}" ] || fail "$here/${entry%%:*} is missing: run install.sh from the unpacked folder"
  done
  for entry in $bundles; do
    name=${entry%%:*} folder=${entry#*:}
    mkdir -p "$folder" || fail "cannot create $folder"
    # Copied beside the old one first, so that a failed copy leaves the installed bundle as it was.
    rm -rf "$folder/.$name.new"
    cp -R "$here/$name" "$folder/.$name.new" || { rm -rf "$folder/.$name.new"; fail "cannot copy $name into $folder"; }
    rm -rf "$folder/$name"
    mv "$folder/.$name.new" "$folder/$name"
    echo "installed $folder/$name"
  done
}

uninstall_bundles() {
  for entry in $bundles; do
    name=${entry%%:*} folder=${entry#*:}
    if [ -e "$folder/$name" ]; then
      rm -rf "$folder/$name" || fail "cannot remove $folder/$name"
      echo "removed $folder/$name"
    fi
  done
}

[ $# -le 1 ] || {
  echo "install.sh: one option at most (--uninstall)" >&2
  exit 2
}
case "${1:-}" in
"") install_bundles ;;
--uninstall) uninstall_bundles ;;
-h | --help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//' ;;
*)
  echo "install.sh: unknown option '$1' (use --uninstall to remove, or no option to install)" >&2
  exit 2
  ;;
esac
