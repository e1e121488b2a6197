#!/usr/bin/env bash
# Makes a release of an installed application folder: a gzip tar archive of the folder's
# contents, its minisign signature, and the update manifest that offers it.
# Usage: tools/make-release.sh APP_FOLDER VERSION SECRET_KEY BASE_URL OUT_DIR [NOTES]
#   APP_FOLDER  an installed folder, e.g. ~/.local/lib/tarnix (see tools/install.sh)
#   SECRET_KEY  the minisign secret key that signs updates (asked for its password if it has
#               one); it never belongs in the repository
#   BASE_URL    where OUT_DIR's files will be served from; the manifest names BASE_URL/<archive>
#   PLATFORM    from the environment, default linux-<machine> (linux-x86_64, linux-aarch64)
set -euo pipefail
[ $# -ge 5 ] || { sed -n '2,9p' "$0" >&2; exit 2; }
folder="$1" version="${2#v}" secret_key="$3" base_url="${4%/}" out="$5" notes="${6:-}"
platform="${PLATFORM:-linux-$(uname -m)}"
[ -x "$folder/tarnix" ] || { echo "$folder holds no program tarnix" >&2; exit 1; }
# Without its web module the program would start with a tray and no windows.
[ -f "$folder/tarnix-web.so" ] || { echo "$folder holds no tarnix-web.so" >&2; exit 1; }
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+([-+][0-9A-Za-z.+-]+)?$ ]] ||
  { echo "not a semantic version: $version" >&2; exit 1; }

mkdir -p "$out"
archive="tarnix-$version-$platform.tar.gz"
# Entries as the updater unpacks them: relative, owned by nobody in particular, sorted.
tar -C "$folder" --sort=name --owner=0 --group=0 --numeric-owner -czf "$out/$archive" .
minisign -S -s "$secret_key" -m "$out/$archive" -x "$out/$archive.minisig" \
  -t "tarnix $version $platform" >/dev/null

json_text() {  # a JSON string literal of $1
  local s="$1"
  s="${s//\\/\\\\}"; s="${s//\"/\\\"}"; s="${s//$'\n'/\\n}"; s="${s//$'\t'/\\t}"; s="${s//$'\r'/\\r}"
  printf '"%s"' "$s"
}
signature="$(base64 -w0 "$out/$archive.minisig")"
{
  printf '{\n  "version": %s,\n' "$(json_text "$version")"
  [ -n "$notes" ] && printf '  "notes": %s,\n' "$(json_text "$notes")"
  printf '  "pub_date": "%s",\n' "$(date -u +%Y-%m-%dT%H:%M:%SZ)"
  printf '  "platforms": {\n    %s: {\n' "$(json_text "$platform")"
  printf '      "url": %s,\n' "$(json_text "$base_url/$archive")"
  printf '      "signature": "%s"\n    }\n  }\n}\n' "$signature"
} >"$out/latest.json"
echo "$out/latest.json offers $out/$archive"
