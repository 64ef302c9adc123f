#!/usr/bin/env bash
# Cross-builds the Windows executable with its tests and runs them under wine, on a private X
# server and in a fresh wine prefix that are removed afterwards: the resources read back from
# tandrel.exe (manifest, icon, version information), the unit tests, then the
# end-to-end test of tandrel.exe with real input (tests/wine/end_to_end.py), the browser page
# over a WebSocket (tests/integration/web_end_to_end.py), then the tray test (CTest label
# tray: the icon in xfce4-panel's tray on a desktop and wine prefix of its own).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TANDREL_WINDOWS_BUILD_DIR:-$root/build-windows}"

TANDREL_WINDOWS_TESTS=ON TANDREL_WINDOWS_BUILD_DIR="$build" "$root/scripts/build-windows.sh"

echo "resources of tandrel.exe"
ctest --test-dir "$build" -L resources --output-on-failure

. "$root/scripts/wine-session.sh"
wine_session_open

echo "unit tests under wine"
wine "$build/tests/wine/tandrel_unit_tests.exe" --gtest_brief=1

echo "end-to-end test under wine"
mkdir -p "$wine_session_work/e2e"
python3 "$root/tests/wine/end_to_end.py" "$build/src/tandrel.exe" \
    "$build/tests/wine/tandrel_wine_probe.exe" "$wine_session_work/e2e"

echo "browser page end-to-end test under wine"
python3 "$root/tests/integration/web_end_to_end.py" "$build/src/tandrel.exe" \
    "$wine_session_work/web"

echo "tray test under wine"
ctest --test-dir "$build" -L tray --output-on-failure --timeout 400
