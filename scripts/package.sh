#!/usr/bin/env bash
# Builds the packages into dist/:
#   tandrel_<version>_<arch>.deb               Debian package (CPack; dependencies from the binary)
#   tandrel-<version>-windows-x64-setup.exe    Windows installer (NSIS), per user, no administrator
#   tandrel-<version>-windows-x64.zip          tandrel.exe, its console twin tandrel-cli.exe and the README
#
#   package.sh [deb] [windows]      (both when none is named)
#
# The Linux build goes to build-package/ (TANDREL_PACKAGE_BUILD_DIR; an existing build folder
# such as build/ is reused and only pointed at /usr), the Windows build to build-windows/.
# Needs dpkg-dev, nsis and zip (scripts/install-deps.sh test installs them).
#
# Signing (optional): with TANDREL_SIGN_PKCS12 and TANDREL_SIGN_PASSWORD set (and
# TANDREL_SIGN_TIMESTAMP_URL for a timestamp), tandrel.exe, the uninstaller and the installer
# are signed by scripts/sign-windows.sh with osslsigncode; without them signing is skipped.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TANDREL_PACKAGE_BUILD_DIR:-$root/build-package}"
windows_build="${TANDREL_WINDOWS_BUILD_DIR:-$root/build-windows}"
dist="${TANDREL_DIST_DIR:-$root/dist}"
jobs="${TANDREL_JOBS:-2}"

want_deb=0
want_windows=0
for what in "${@:-deb windows}"; do
    for word in $what; do
        case "$word" in
            deb) want_deb=1 ;;
            windows) want_windows=1 ;;
            *) echo "usage: package.sh [deb] [windows]" >&2; exit 2 ;;
        esac
    done
done

# The host build: the Linux executable and the files written by our own tool (icons, unit).
configure_host() {
    local settings=(-DCMAKE_INSTALL_PREFIX=/usr -DTANDREL_WERROR=ON)
    if [ ! -f "$build/CMakeCache.txt" ]; then
        settings+=(-DCMAKE_BUILD_TYPE=Release -DTANDREL_BUILD_TESTS=OFF)
    fi
    cmake -S "$root" -B "$build" -G Ninja "${settings[@]}" >/dev/null
}

project_version() {
    sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt"
}

mkdir -p "$dist"
configure_host
version="$(project_version)"

if [ $want_deb -eq 1 ]; then
    cmake --build "$build" --target tandrel tandrel_package_files tandrel_man_page -j "$jobs"
    staging="$(mktemp -d)"
    trap 'rm -rf "$staging"' EXIT
    (cd "$staging" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$staging" >/dev/null)
    mv "$staging"/*.deb "$dist/"
    rm -rf "$staging"
    echo "built $(ls "$dist"/tandrel_"$version"_*.deb)"
fi

if [ $want_windows -eq 1 ]; then
    command -v makensis >/dev/null || { echo "makensis not found: install nsis" >&2; exit 1; }
    command -v zip >/dev/null || { echo "zip not found: install zip" >&2; exit 1; }
    cmake --build "$build" --target tandrel_package_files -j "$jobs"
    TANDREL_WINDOWS_BUILD_DIR="$windows_build" "$root/scripts/build-windows.sh"
    signing="$(mktemp -d)"
    exe="$signing/tandrel.exe"
    cli="$signing/tandrel-cli.exe"
    helper="$signing/tandrel-firewall.exe"
    # The shipped copies carry no debug information and no symbol table (the build's own
    # copies keep them).
    for program in tandrel tandrel-cli tandrel-firewall; do
        x86_64-w64-mingw32-strip --strip-all -o "$signing/$program.exe" \
            "$windows_build/src/$program.exe"
    done
    sign=()
    if [ -n "${TANDREL_SIGN_PKCS12:-}" ]; then
        for program in "$exe" "$cli" "$helper"; do
            "$root/scripts/sign-windows.sh" "$program"
        done
        sign=(-DSIGN="$root/scripts/sign-windows.sh")
    else
        echo "not signing: TANDREL_SIGN_PKCS12 is not set"
    fi
    setup="$dist/tandrel-$version-windows-x64-setup.exe"
    makensis -V2 -WX -DVERSION="$version" -DEXE="$exe" -DCLI_EXE="$cli" \
        -DFIREWALL_EXE="$helper" -DREADME="$root/README.md" \
        -DICON="$build/packaging/generated/tandrel.ico" -DOUTFILE="$setup" "${sign[@]}" \
        "$root/packaging/windows/tandrel.nsi"
    echo "built $setup"

    archive="$dist/tandrel-$version-windows-x64.zip"
    folder="$(mktemp -d)"
    mkdir "$folder/Tandrel-$version"
    cp "$exe" "$cli" "$root/README.md" "$folder/Tandrel-$version/"
    rm -f "$archive"
    (cd "$folder" && zip -q -X -r "$archive" "Tandrel-$version")
    rm -rf "$folder" "$signing"
    echo "built $archive"
fi
