#!/usr/bin/env bash
# Signs an update manifest with the maker's Ed25519 key, which is kept outside this repository.
#
#   tools/sign-update.sh --new-key KEY.pem          makes an Ed25519 key pair in KEY.pem (mode 600) and prints
#                                                   its public half (64 hexadecimal characters) for updateKey in
#                                                   host/core/release_table.cpp
#   tools/sign-update.sh --public KEY.pem           prints the public half again
#   tools/sign-update.sh KEY.pem glimmerkin.json    writes glimmerkin.json.sig (a detached Ed25519 signature of the
#                                                   file's exact bytes) beside the manifest and checks it; publish
#                                                   both unchanged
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
# The public key's DER form ends in its 32 raw bytes.
public_hex() {
  openssl pkey -in "$1" -pubout -outform DER | tail -c 32 | od -An -tx1 -v | tr -d ' \n'
  echo
}

case "${1:-}" in
  --new-key)
    key="${2:?name the key file to make}"
    refuse_key_in_repo "$key"
    [ -e "$key" ] && { echo "$key exists; not replaced." >&2; exit 2; }
    (umask 077 && openssl genpkey -algorithm ED25519 -out "$key")
    public_hex "$key"
    ;;
  --public)
    key="${2:?name the key file}"
    public_hex "$key"
    ;;
  "" | -h | --help)
    sed -n '2,12p' "$0"
    ;;
  *)
    key="$1"
    manifest="${2:?name the manifest to sign}"
    refuse_key_in_repo "$key"
    openssl pkeyutl -sign -rawin -inkey "$key" -in "$manifest" -out "$manifest.sig"
    openssl pkeyutl -verify -rawin -inkey "$key" -in "$manifest" -sigfile "$manifest.sig" >/dev/null
    echo "Signed: $manifest.sig (publish it beside $manifest, both unchanged)"
    ;;
esac
