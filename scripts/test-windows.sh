#!/usr/bin/env bash
# Cross-builds the Windows executable with its tests and runs them under wine, on a private X
# server and in a fresh wine prefix that are removed afterwards: the unit tests, then the
# end-to-end test of tandrel.exe with real input (tests/wine/end_to_end.py).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TANDREL_WINDOWS_BUILD_DIR:-$root/build-windows}"

TANDREL_WINDOWS_TESTS=ON TANDREL_WINDOWS_BUILD_DIR="$build" "$root/scripts/build-windows.sh"

work="$(mktemp -d)"
xvfb_pid=""
cleanup() {
    WINEPREFIX="$work/prefix" wineserver -k >/dev/null 2>&1 || true
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

# The X server picks a free display number and writes it to descriptor 3.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do
    if [ -s "$work/display" ]; then break; fi
    sleep 0.1
done
export DISPLAY=":$(head -n 1 "$work/display")"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

echo "wine prefix on $DISPLAY"
mkdir -p "$WINEPREFIX"
wineserver -p  # one server for every step below, ended by cleanup
wineboot --init >/dev/null 2>&1

echo "unit tests under wine"
wine "$build/tests/wine/tandrel_unit_tests.exe" --gtest_brief=1

echo "end-to-end test under wine"
mkdir -p "$work/e2e"
python3 "$root/tests/wine/end_to_end.py" "$build/src/tandrel.exe" \
    "$build/tests/wine/tandrel_wine_probe.exe" "$work/e2e"
