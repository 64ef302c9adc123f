#!/bin/sh
# Writes the browser page's home-screen icons (src/web/page/icon-192.png and icon-512.png)
# from the program's own icon picture, through the build's tandrel_gen_package_files. Run it
# after the picture changes; the browser tests check that the page serves the current ones.
#
#   scripts/make-page-icons.sh [BUILD_DIR]     (default: build)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja
fi
cmake --build "$build" --target tandrel_gen_package_files -j 3
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$build/tools/tandrel_gen_package_files" "$out" /usr/bin/tandrel
for size in 192 512; do
    cp "$out/web/icon-$size.png" "$root/src/web/page/icon-$size.png"
done
echo "wrote src/web/page/icon-192.png and icon-512.png"
