#!/usr/bin/env bash
# Runs the full-disk tests of $2 with HOME on a 1 MiB memory file system mounted at $1, in a
# mount namespace of their own. Root needs nothing more (a chroot or a container allows no
# user namespace); any other user gets the mount inside a user namespace mapped to root.
set -euo pipefail
as_root=()
[ "$(id -u)" = 0 ] || as_root=(--map-root-user)
exec unshare "${as_root[@]}" --mount sh -c \
  'mkdir -p "$0" && mount -t tmpfs -o size=1m tarnix-full "$0" && TARNIX_FULL_DISK="$0" exec "$1" --gtest_filter=FullDisk.*' \
  "$@"
