#!/usr/bin/env bash
# Prints the folder holding qrcodegen.cpp and qrcodegen.hpp, the QR encoder that builds without
# Debian's library (the Windows cross-build; a macOS build without Homebrew's). The source is
# the upstream release that Debian's libqrcodegencpp is built from, taken from Debian's archive
# and checked against the SHA-256 of Debian's signed source description before it is unpacked.
#   fetch-qrcodegen.sh [CACHE_DIR]     (default: .cache/ of the project)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cache="${1:-$root/.cache}"
version=1.8.0
sha256=2ec0a4d33d6f521c942eeaf473d42d5fe139abcfa57d2beffe10c5cf7d34ae60
tarball="qr-code-generator_$version.orig.tar.gz"
url="http://deb.debian.org/debian/pool/main/q/qr-code-generator/$tarball"
folder="$cache/QR-Code-generator-$version/cpp"

if [ -f "$folder/qrcodegen.cpp" ] && [ -f "$cache/$tarball.verified" ]; then
    echo "$folder"
    exit 0
fi
mkdir -p "$cache"
if ! command -v curl >/dev/null; then
    apt-get install -y curl >&2 || { apt-get update >&2 && apt-get install -y curl >&2; }
fi
partial="$cache/$tarball.partial"
curl --fail --silent --show-error --location --retry 3 -o "$partial" "$url" >&2
sum=(sha256sum)
command -v sha256sum >/dev/null || sum=(shasum -a 256)  # macOS
if [ "$("${sum[@]}" "$partial" | cut -d' ' -f1)" != "$sha256" ]; then
    rm -f "$partial"
    echo "fetch-qrcodegen: $tarball does not have the expected SHA-256; not used" >&2
    exit 1
fi
mv "$partial" "$cache/$tarball"
rm -rf "$cache/QR-Code-generator-$version"
tar -xzf "$cache/$tarball" -C "$cache" "QR-Code-generator-$version/cpp/qrcodegen.cpp" \
    "QR-Code-generator-$version/cpp/qrcodegen.hpp" "QR-Code-generator-$version/Readme.markdown"
touch "$cache/$tarball.verified"
echo "$folder"
