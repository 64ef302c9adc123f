#!/usr/bin/env bash
# Cross-builds tandrel.exe and its console twin tandrel-cli.exe for 64-bit Windows into build-windows/ with MinGW-w64; with
# TANDREL_WINDOWS_TESTS=ON also its tests and the probe that scripts/test-windows.sh runs.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TANDREL_WINDOWS_BUILD_DIR:-$root/build-windows}"

# The toolchain needs the POSIX-thread-model compiler; the package brings both variants.
if ! command -v x86_64-w64-mingw32-g++ >/dev/null || ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
    apt-get install -y g++-mingw-w64-x86-64 || { apt-get update && apt-get install -y g++-mingw-w64-x86-64; }
fi

# Boost (header-only) from the host's package, through a folder holding only a `boost` link:
# the cross compiler must not see the rest of /usr/include.
if [ ! -d /usr/include/boost ]; then
    apt-get install -y libboost1.81-dev || { apt-get update && apt-get install -y libboost1.81-dev; }
fi
mkdir -p "$build/boost-include"
ln -sfn /usr/include/boost "$build/boost-include/boost"

# The QR encoder from its checked upstream source: Debian ships it only built for the host.
qrcodegen="$("$root/scripts/fetch-qrcodegen.sh")"

cmake -S "$root" -B "$build" -G Ninja \
    -DTANDREL_BOOST_INCLUDE_DIR="$build/boost-include" \
    -DTANDREL_QRCODEGEN_SOURCE_DIR="$qrcodegen" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DTANDREL_BUILD_TESTS="${TANDREL_WINDOWS_TESTS:-OFF}" \
    -DTANDREL_WERROR=ON
targets=(tandrel tandrel-cli tandrel-firewall)
if [ "${TANDREL_WINDOWS_TESTS:-OFF}" = "ON" ]; then
    targets+=(tandrel_unit_tests tandrel_wine_probe tandrel_wine_menu_hook tandrel_wine_netsh)
fi
cmake --build "$build" --target "${targets[@]}" -j "${TANDREL_JOBS:-2}"
echo "built $build/src/tandrel.exe and $build/src/tandrel-cli.exe"
