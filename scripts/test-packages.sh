#!/usr/bin/env bash
# Builds the packages (scripts/package.sh) and installs each for real: the Debian package on
# this machine (as root; it is purged again), the Windows installer silently under wine in a
# fresh prefix on a private X server (uninstalled again). tests/packaging/packages_test.py
# checks the installed program and that nothing is left behind.
#
#   test-packages.sh [deb] [windows]      (both when none is named)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dist="${TANDREL_DIST_DIR:-$root/dist}"
export TANDREL_DIST_DIR="$dist"
windows_build="${TANDREL_WINDOWS_BUILD_DIR:-$root/build-windows}"
# The Windows build carries the test programs too: the installer's test needs the stand-in for
# netsh (tests/wine/netsh_recorder.cpp).
export TANDREL_WINDOWS_TESTS=ON TANDREL_WINDOWS_BUILD_DIR="$windows_build"

# The Windows programs are signed with a throw-away self-signed certificate made here, unless
# a real one is given (TANDREL_SIGN_PKCS12); the signatures are checked with osslsigncode.
signing="$(mktemp -d)"
trap 'rm -rf "$signing"' EXIT
if [[ " ${*:-deb windows} " == *" windows "* ]] && [ -z "${TANDREL_SIGN_PKCS12:-}" ]; then
    openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -subj "/CN=Tandrel test signing" \
        -addext "extendedKeyUsage=codeSigning" -keyout "$signing/key.pem" \
        -out "$signing/cert.pem" 2>/dev/null
    export TANDREL_SIGN_PASSWORD="test-$RANDOM$RANDOM"
    openssl pkcs12 -export -inkey "$signing/key.pem" -in "$signing/cert.pem" \
        -passout env:TANDREL_SIGN_PASSWORD -out "$signing/test.p12"
    export TANDREL_SIGN_PKCS12="$signing/test.p12" TANDREL_SIGN_CA="$signing/cert.pem"
fi

"$root/scripts/package.sh" "$@"
version="$(sed -n 's/^project(tandrel VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
wanted="${*:-deb windows}"

if [[ " $wanted " == *" deb "* ]]; then
    echo "Debian package: install, run, purge"
    python3 "$root/tests/packaging/packages_test.py" deb "$dist/tandrel_${version}_$(dpkg --print-architecture).deb"
fi

if [[ " $wanted " == *" windows "* ]]; then
    if [ -n "${TANDREL_SIGN_CA:-}" ]; then
        echo "Windows signatures"
        unpacked="$signing/zip"
        unzip -q "$dist/tandrel-$version-windows-x64.zip" -d "$unpacked"
        for file in "$dist/tandrel-$version-windows-x64-setup.exe" "$unpacked"/*/tandrel.exe; do
            osslsigncode verify -CAfile "$TANDREL_SIGN_CA" -in "$file" >/dev/null
            echo "signed: $(basename "$file")"
        done
    fi
    echo "Windows installer under wine: install, run, uninstall"
    . "$root/scripts/wine-session.sh"
    wine_session_open
    python3 "$root/tests/packaging/packages_test.py" windows \
        "$dist/tandrel-$version-windows-x64-setup.exe" "$dist/tandrel-$version-windows-x64.zip" \
        "$windows_build/tests/wine/tandrel_wine_netsh.exe"
fi
