#!/usr/bin/env bash
# Signs an update installer for the shell: writes INSTALLER, then "KORVOSIG"
# and the Ed25519 signature of "korvo-update-v1" + SHA-256(INSTALLER), to OUT.
#
#   scripts/sign-installer.sh KEY.pem INSTALLER OUT
#   scripts/sign-installer.sh --public-key KEY.pem     the key's 64 hex digits
set -euo pipefail

if [ "${1:-}" = --public-key ]; then
  openssl pkey -in "$2" -pubout -outform DER | tail -c 32 | od -An -tx1 | tr -d ' \n'
  echo
  exit 0
fi
[ $# -eq 3 ] || { echo "usage: $0 KEY.pem INSTALLER OUT" >&2; exit 64; }
key=$1 installer=$2 out=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
{ printf 'korvo-update-v1'; openssl dgst -sha256 -binary "$installer"; } > "$work/message"
openssl pkeyutl -sign -inkey "$key" -rawin -in "$work/message" -out "$work/signature"
{ cat "$installer"; printf 'KORVOSIG'; cat "$work/signature"; } > "$work/signed"
mv "$work/signed" "$out"
