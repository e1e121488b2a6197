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
folder="$1" version="$2" secret_key="$3" base_url="${4%/}" out="$5" notes="${6:-}"
platform="${PLATFORM:-linux-$(uname -m)}"
while [[ "$version" == v* ]]; do version="${version#v}"; done  # as the program reads it
[ -x "$folder/tarnix" ] || { echo "$folder holds no program tarnix" >&2; exit 1; }
# Without its web module the program would start with a tray and no windows.
[ -f "$folder/tarnix-web.so" ] || { echo "$folder holds no tarnix-web.so" >&2; exit 1; }
# Only what the program reads as a version and can order: numbers without leading zeros and
# within 64 bits, identifiers of letters, digits and "-".
number='(0|[1-9][0-9]{0,18})'
word='[0-9A-Za-z-]*[A-Za-z-][0-9A-Za-z-]*'
pre="($number|$word)(\.($number|$word))*"
build='[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*'
[[ "$version" =~ ^$number\.$number\.$number(-$pre)?(\+$build)?$ ]] ||
  { echo "not a semantic version: $version" >&2; exit 1; }
# It goes into the signature's trusted comment, one line of plain words.
[[ "$platform" =~ ^[A-Za-z0-9_-]+$ ]] || { echo "not a platform name: $platform" >&2; exit 1; }

mkdir -p "$out"
archive="tarnix-$version-$platform.tar.gz"
# Entries as the updater unpacks them: relative, owned by nobody in particular, sorted.
tar -C "$folder" --sort=name --owner=0 --group=0 --numeric-owner -czf "$out/$archive" .
# The program installs a download only when this names the manifest's version and its platform.
minisign -S -s "$secret_key" -m "$out/$archive" -x "$out/$archive.minisig" \
  -t "tarnix $version $platform" >/dev/null

# jq writes every control character of the notes escaped, as JSON requires.
jq -n --arg version "$version" --arg notes "$notes" --arg platform "$platform" \
  --arg pub_date "$(date -u +%Y-%m-%dT%H:%M:%SZ)" --arg url "$base_url/$archive" \
  --arg signature "$(base64 -w0 "$out/$archive.minisig")" \
  '{version: $version} + (if $notes == "" then {} else {notes: $notes} end) +
   {pub_date: $pub_date, platforms: {($platform): {url: $url, signature: $signature}}}' \
  >"$out/latest.json"
echo "$out/latest.json offers $out/$archive"
