#!/usr/bin/env bash
# Signs Windows programs in place with Authenticode (osslsigncode), when a certificate is given:
#   TANDREL_SIGN_PKCS12          a PKCS#12 file (.p12/.pfx) with the certificate and its key
#   TANDREL_SIGN_PASSWORD        its password (handed to osslsigncode in a private file, never
#                                on a command line other programs can read)
#   TANDREL_SIGN_TIMESTAMP_URL   an RFC 3161 timestamp server (optional): signatures stay valid
#                                after the certificate expires
#
#   sign-windows.sh FILE...      exits 0 without signing when TANDREL_SIGN_PKCS12 is unset
# scripts/package.sh and the installer build (makensis !finalize, !uninstfinalize) call it.
set -euo pipefail

if [ -z "${TANDREL_SIGN_PKCS12:-}" ]; then
    exit 0
fi
command -v osslsigncode >/dev/null || { echo "osslsigncode not found: install osslsigncode" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
umask 077
printf '%s' "${TANDREL_SIGN_PASSWORD:-}" >"$work/password"

for file in "$@"; do
    settings=(-pkcs12 "$TANDREL_SIGN_PKCS12" -readpass "$work/password" -h sha256
              -n "Tandrel" -in "$file" -out "$work/signed")
    if [ -n "${TANDREL_SIGN_TIMESTAMP_URL:-}" ]; then
        settings+=(-ts "$TANDREL_SIGN_TIMESTAMP_URL")
    fi
    osslsigncode sign "${settings[@]}" >/dev/null
    cat "$work/signed" >"$file"
    rm -f "$work/signed"
done
