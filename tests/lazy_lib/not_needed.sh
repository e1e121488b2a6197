#!/bin/sh
# not_needed.sh READELF PROGRAM NAME...
# Fails when PROGRAM's dynamic section lists a library whose file name starts with a NAME.
set -eu
readelf=$1 program=$2
shift 2
needed=$("$readelf" -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || { echo "no NEEDED entries read from $program" >&2; exit 1; }
status=0
for name in "$@"; do
  for lib in $needed; do
    case $lib in
      "$name".so*) echo "$program needs $lib at start" >&2; status=1 ;;
    esac
  done
done
exit $status
