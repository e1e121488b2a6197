#!/usr/bin/env bash
# Runs a command in a network namespace of its own with only loopback up: nothing it starts
# can reach another host (the settings page checks for updates as it opens, for one), and its
# loopback ports are its own. Root needs only the namespace; any other user gets it inside a
# user namespace that maps back to themselves, so that the command still runs as that user.
# Nested runs stay in the namespace of the outermost one, where its loopback servers listen.
set -euo pipefail
if [ -n "${TARNIX_LOOPBACK_ONLY:-}" ]; then exec "$@"; fi
case "${1:-}" in
  --inside)
    shift
    ip link set lo up
    export TARNIX_LOOPBACK_ONLY=1
    exec "$@" ;;
  --inside-as)
    uid="$2" gid="$3"
    shift 3
    ip link set lo up
    export TARNIX_LOOPBACK_ONLY=1
    exec unshare --user --map-user="$uid" --map-group="$gid" -- "$@" ;;
esac
if [ "$(id -u)" = 0 ]; then exec unshare --net -- "$0" --inside "$@"; fi
unshare --user --map-root-user --net true 2>/dev/null || {
  echo "loopback-only.sh: cannot make a network namespace (run as root, or allow user" \
    "namespaces: sysctl kernel.unprivileged_userns_clone=1)" >&2
  exit 1
}
exec unshare --user --map-root-user --net -- "$0" --inside-as "$(id -u)" "$(id -g)" "$@"
