#!/usr/bin/env bash
# The README's test command on a fresh Debian 12: debootstrap lays a new system down in
# FOLDER/system (outside the checkout), a clone of this checkout's branch goes in, and
# tools/test.sh runs there with nothing else set up, as root in a chroot and then as a user
# without sudo (after root's run has installed the packages) in a container of its own: a
# mount namespace whose root is the new system, since a chroot allows no user namespace and a
# user's display tests run in one. Prints each run's ctest summary and time; the whole output
# of a run is in FOLDER/<run>.log. Run by hand as root; needs debootstrap and the network to
# deb.debian.org and the npm registry. The folder's old system, if any, is replaced.
# Usage: tests/fresh/debian12.sh FOLDER [root|user|both]
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 FOLDER [root|user|both]" >&2; exit 2; }
folder="$(realpath -m "$1")" runs="${2:-both}"
checkout="$(cd "$(dirname "$0")/../.." && pwd)"
system="$folder/system"
user=tester

# The mounts the new system needs live in a mount namespace of this script's own and go with it.
if [ -z "${TARNIX_FRESH_INSIDE:-}" ]; then
  [ "$(id -u)" = 0 ] || { echo "$0: run it as root" >&2; exit 1; }
  command -v debootstrap >/dev/null || { echo "$0: needs debootstrap" >&2; exit 1; }
  case "$folder/" in "$checkout"/*)
    echo "$0: FOLDER must lie outside the checkout" >&2; exit 1 ;;
  esac
  TARNIX_FRESH_INSIDE=1 exec unshare --mount --propagation private -- "$0" "$@"
fi

lay_down_system() {
  rm -rf --one-file-system "$system"
  mkdir -p "$folder"
  echo "debootstrap bookworm into $system"
  debootstrap bookworm "$system" http://deb.debian.org/debian >"$folder/debootstrap.log" 2>&1 || {
    tail -20 "$folder/debootstrap.log" >&2
    exit 1
  }
  cat >"$system/etc/apt/sources.list" <<'EOF'
deb http://deb.debian.org/debian bookworm main
deb http://deb.debian.org/debian bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
EOF
  cp /etc/resolv.conf "$system/etc/resolv.conf"
  grep -q localhost "$system/etc/hosts" 2>/dev/null || echo "127.0.0.1 localhost" >>"$system/etc/hosts"
  chroot "$system" useradd --create-home --shell /bin/bash "$user"
  local branch
  branch="$(git -C "$checkout" rev-parse --abbrev-ref HEAD)"
  for home in root "home/$user"; do
    git clone --quiet --no-hardlinks --branch "$branch" "$checkout" "$system/$home/tarnix"
  done
  chroot "$system" chown -R "$user:$user" "/home/$user/tarnix"
  echo "clones of $branch at $(git -C "$system/root/tarnix" log -1 --format='%h %s')"
}

mount_system() {
  mount --rbind /dev "$system/dev"
  mount -t proc proc "$system/proc"
  mount --rbind /sys "$system/sys"
  mount -t tmpfs -o mode=1777 tmpfs "$system/dev/shm"
}

# What a login shell gives: nothing from this script's environment.
command_line='cd ~/tarnix && tools/test.sh'

run_as_root() {
  chroot "$system" /usr/bin/env -i HOME=/root TERM=dumb /bin/bash -lc "$command_line"
}

# pivot_root makes the new system the namespace's root: the tests may make user namespaces.
run_as_user() {
  unshare --mount --propagation private -- /bin/bash -c '
    set -e
    mount --rbind "$1" "$1"
    cd "$1"
    mkdir -p .host
    pivot_root . .host
    umount -l /.host
    rmdir /.host
    exec runuser -u "$2" -- /usr/bin/env -i HOME="/home/$2" TERM=dumb /bin/bash -lc "$3"
  ' run "$system" "$user" "$command_line"
}

report() {
  local run="$1" status="$2" seconds="$3" log="$folder/$1.log"
  echo "== $run: exit status $status, $((seconds / 60)) min $((seconds % 60)) s"
  grep -E '^[0-9]+% tests passed|^Total Test time|^[[:space:]]+[0-9]+ - .*\((Failed|Timeout|Not Run|SEGFAULT|Subprocess aborted)\)' \
    "$log" || tail -15 "$log"
}

lay_down_system
mount_system
for run in root user; do
  [ "$runs" = both ] || [ "$runs" = "$run" ] || continue
  start=$SECONDS status=0
  echo "running tools/test.sh as $run"
  "run_as_$run" >"$folder/$run.log" 2>&1 || status=$?
  report "$run" "$status" $((SECONDS - start))
done
