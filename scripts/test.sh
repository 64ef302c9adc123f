#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors and runs every test:
# formatting, unit and integration tests (also under AddressSanitizer and
# UndefinedBehaviorSanitizer), the concurrency test under ThreadSanitizer, the fuzzers for a
# bounded time, the Windows cross-build with its tests under wine, and the AppKit layers on
# GNUstep.
#
# scripts/test.sh --quick is the edit-test loop: formatting, the build and the unit tests
# (the tandrel_unit_tests binary); it installs nothing and runs no sanitizers, fuzzers,
# packages or Windows build.
set -euo pipefail

quick=0
case "${1:-}" in
    --quick) quick=1 ;;
    "") ;;
    *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
esac

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${TANDREL_JOBS:-2}"
cd "$root"

step() { printf '\n=== %s (at %d s)\n' "$*" "$SECONDS"; }

if [ $quick -eq 0 ]; then
    step "Dependencies"
    scripts/install-deps.sh test
fi

step "Formatting"
scripts/check-format.sh

step "Build (warnings as errors)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTANDREL_WERROR=ON >/dev/null
cmake --build build -j "$jobs"

if [ $quick -eq 1 ]; then
    step "Unit tests"
    build/tests/tandrel_unit_tests
    exit 0
fi

step "Windows cross-build, tests under wine"
scripts/test-windows.sh

step "Packages: build, install, run, remove (Debian package; Windows installer under wine)"
TANDREL_PACKAGE_BUILD_DIR="$root/build" TANDREL_WINDOWS_TESTS=ON scripts/test-packages.sh

step "Concurrency under ThreadSanitizer"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTANDREL_SANITIZE=thread \
    -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-tsan --target tandrel_concurrency_tests -j "$jobs"
# The X11 typing tests run the keyboard's keymap-restore thread next to the callers.
TSAN_OPTIONS="halt_on_error=1" build-tsan/tests/tandrel_concurrency_tests --gtest_filter='*Concurren*:*Stress*:Waker.*:ConnectionLifecycle.*:X11BackendTest.*Typ*:X11BackendTest.*Missing*'

step "Unit and integration tests under AddressSanitizer and UndefinedBehaviorSanitizer"
# Every report, also from a server the tests start, lands in a file; any report fails the
# step, even when a retried test passed the second time. Headless sway (wlroots) runs here too,
# with the sanitized server. The real desktops (wayland-real) run in the last step only: their approval dialogs, answered over accessibility, are not found in
# time when the sanitized server starts this slowly.
reports="$root/build-asan/sanitizer-reports"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DTANDREL_SANITIZE=address,undefined -DCMAKE_CXX_COMPILER=clang++ -DTANDREL_BUILD_FUZZ=ON \
    "-DCMAKE_CXX_FLAGS=-O1 -fno-sanitize-recover=all" >/dev/null
cmake --build build-asan -j "$jobs"
rm -rf "$reports" && mkdir -p "$reports"
sanitized=0
(cd build-asan &&
    ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:log_path=$reports/asan" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan" \
    ctest --output-on-failure -j "$jobs" --timeout 300 --repeat until-pass:2 -LE wayland-real) ||
    sanitized=1
if [ -n "$(ls -A "$reports")" ]; then
    cat "$reports"/*
    echo "sanitizer reports in $reports" >&2
    sanitized=1
fi
[ $sanitized -eq 0 ]

step "Fuzzing (bounded)"
# The fuzz targets were built with the sanitized build above, on the same instrumented library.
TANDREL_FUZZ_BUILD_DIR="$root/build-asan" scripts/run-fuzz.sh

step "macOS code against the stand-in frameworks, also under ThreadSanitizer"
ctest --test-dir build -L macos --output-on-failure
cmake --build build-tsan --target tandrel_macos_tests -j "$jobs"
TSAN_OPTIONS="halt_on_error=1" build-tsan/tests/tandrel_macos_tests

step "Unit and integration tests"
cd build
# Tests that drive a private X server depend on its timing; one that fails under load gets
# one more try, and the output still shows the failed attempt. This run includes the real
# GNOME and KDE desktops (label wayland-real, each desktop started once, about 10-15 s each),
# which CTest runs alone (RUN_SERIAL).
ctest --output-on-failure -j "$jobs" --timeout 300 --repeat until-pass:2 -LE appkit

step "AppKit layers on GNUstep under Xvfb"
ctest --output-on-failure --timeout 300 --repeat until-pass:2 -L appkit
printf '\nAll steps passed in %d s.\n' "$SECONDS"
