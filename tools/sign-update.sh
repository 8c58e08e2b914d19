#!/usr/bin/env bash
# Signs an update manifest with the maker's key, which is kept outside this repository.
#
#   tools/sign-update.sh --new-key KEY.pem          makes an ECDSA P-256 key pair in KEY.pem (mode 600) and prints
#                                                   its public half for updateKey in host/downloads/site.cpp
#   tools/sign-update.sh --public KEY.pem           prints the public half again
#   tools/sign-update.sh KEY.pem glimmerkin.json    writes glimmerkin.json.sig (DER, ECDSA with SHA-256) beside
#                                                   the manifest and checks it; publish both unchanged
#
# The program reads nothing of the manifest before this signature checks out against the key built into it.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"

inside_repo() {
  local dir
  dir="$(cd "$(dirname "$1")" 2>/dev/null && pwd)" || return 1
  case "$dir/" in "$repo"/*) return 0 ;; *) return 1 ;; esac
}
refuse_key_in_repo() {
  if inside_repo "$1"; then
    echo "The key file must be kept outside the repository ($repo)." >&2
    exit 2
  fi
}

case "${1:-}" in
  --new-key)
    key="${2:?name the key file to make}"
    refuse_key_in_repo "$key"
    [ -e "$key" ] && { echo "$key exists; not replaced." >&2; exit 2; }
    (umask 077 && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$key")
    openssl pkey -in "$key" -pubout
    ;;
  --public)
    key="${2:?name the key file}"
    openssl pkey -in "$key" -pubout
    ;;
  "" | -h | --help)
    sed -n '2,12p' "$0"
    ;;
  *)
    key="$1"
    manifest="${2:?name the manifest to sign}"
    refuse_key_in_repo "$key"
    openssl dgst -sha256 -sign "$key" -out "$manifest.sig" "$manifest"
    openssl dgst -sha256 -verify <(openssl pkey -in "$key" -pubout) -signature "$manifest.sig" "$manifest" >/dev/null
    echo "Signed: $manifest.sig (publish it beside $manifest, both unchanged)"
    ;;
esac
