#!/bin/sh
# Runs a command as on a machine with the libraries' run-time packages only: the links named lib*.so that the
# development packages add (libwebkit2gtk-4.1.so -> libwebkit2gtk-4.1.so.0, ...) are hidden under an overlay of the
# system's library folder. Run it in a mount namespace of its own (unshare --mount --propagation private), as root.
set -eu

libraries=/usr/lib/$(gcc -print-multiarch)
overlay=$(mktemp -d)
mkdir "$overlay/upper" "$overlay/work"
for link in "$libraries"/lib*.so; do
  # an overlay "whiteout" (a 0/0 character device) hides the file below it
  [ -L "$link" ] && mknod "$overlay/upper/$(basename "$link")" c 0 0
done
mount -t overlay overlay -o "lowerdir=$libraries,upperdir=$overlay/upper,workdir=$overlay/work" "$libraries" || {
  echo "without_dev_links.sh: cannot hide the development links (needs root and a mount namespace)" >&2
  exit 1
}
[ ! -e "$libraries/libwebkit2gtk-4.1.so" ] || {
  echo "without_dev_links.sh: libwebkit2gtk-4.1.so is still there" >&2
  exit 1
}
status=0
"$@" || status=$?
# Detached, since a process the command started may still be on its way out; the namespace ends with its last one.
umount --lazy "$libraries" || true
rm -rf "$overlay"
exit $status
