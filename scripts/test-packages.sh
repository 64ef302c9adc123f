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

"$root/scripts/package.sh" "$@"
version="$(sed -n 's/^project(tandrel VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
wanted="${*:-deb windows}"

if [[ " $wanted " == *" deb "* ]]; then
    echo "Debian package: install, run, purge"
    python3 "$root/tests/packaging/packages_test.py" deb "$dist/tandrel_${version}_$(dpkg --print-architecture).deb"
fi

if [[ " $wanted " == *" windows "* ]]; then
    echo "Windows installer under wine: install, run, uninstall"
    . "$root/scripts/wine-session.sh"
    wine_session_open
    python3 "$root/tests/packaging/packages_test.py" windows \
        "$dist/tandrel-$version-windows-x64-setup.exe" "$dist/tandrel-$version-windows-x64.zip"
fi
