#!/bin/sh
# noexec_tmp.sh COMMAND [ARGUMENT...]: runs the command with TMPDIR on an empty folder of its own, mounted noexec as
# hardened systems mount /tmp, in a mount namespace of its own so that no mount outlives it. Where mounting is not
# allowed (not root, no unshare), the folder is a plain one. OSTREVANE_TMP_NOEXEC tells the command which it got.
set -eu
folder=$(mktemp -d)
trap 'rmdir "$folder" 2>/dev/null || true' EXIT
export TMPDIR="$folder"
if [ "$(id -u)" = 0 ] && unshare --mount --propagation private true 2>/dev/null; then
  OSTREVANE_TMP_NOEXEC=1 unshare --mount --propagation private \
    sh -c 'mount -t tmpfs -o noexec,nosuid,nodev,size=64m ostrevane-tmp "$TMPDIR" && exec "$@"' noexec_tmp "$@"
else
  OSTREVANE_TMP_NOEXEC=0 "$@"
fi
