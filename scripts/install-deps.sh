#!/usr/bin/env bash
# Installs the Debian packages the project needs, and nothing when all are there.
#   install-deps.sh run    what building and running the server needs
#   install-deps.sh test   that, plus what the tests, the Windows cross-build, the fuzzers and
#                          the packages (scripts/package.sh) need
set -euo pipefail

run_packages=(
    cmake ninja-build g++ pkg-config
    libx11-dev libxtst-dev libxkbcommon-dev
    libsystemd-dev libwayland-dev
    libboost1.81-dev libqrcodegencpp-dev
)
test_packages=(
    libgtest-dev libgmock-dev googletest libbenchmark-dev libutf8proc-dev
    clang libclang-rt-14-dev clang-format
    g++-mingw-w64-x86-64 wine wine64 fonts-wine python3
    xvfb x11-xkb-utils xkb-data x11-utils xdotool zenity libnotify-bin xclip
    xterm python3-gi gir1.2-gtk-3.0 python3-pyqt5
    dbus-daemon dbus-bin xfce4-panel
    mutter xdg-desktop-portal xdg-desktop-portal-gnome wev gir1.2-atspi-2.0
    kwin-wayland xdg-desktop-portal-kde qtwayland5 qml-module-org-kde-kirigami2
    sway wtype util-linux
    gobjc++ libgnustep-gui-dev gnustep-back0.29-cairo
    iproute2
    dpkg-dev nsis zip unzip desktop-file-utils imagemagick zlib1g-dev
    osslsigncode openssl
    chromium zbar-tools fonts-noto-cjk
)

packages=("${run_packages[@]}")
if [ "${1:-run}" = "test" ]; then
    packages+=("${test_packages[@]}")
fi

# The browser tests also need Node.js 20 or later with npm (playwright-core is installed from
# tests/browser/package-lock.json by the tests' setup): Debian 12's own nodejs is 18, so a
# newer one (the machine image's, or NodeSource's) is expected and only checked here.
if [ "${1:-run}" = "test" ]; then
    node_major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
    if [ "$node_major" -lt 20 ] || ! command -v npm >/dev/null; then
        echo "warning: Node.js 20 or later with npm not found: the browser tests (ctest -L browser) are left out" >&2
    fi
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
