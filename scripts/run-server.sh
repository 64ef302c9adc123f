#!/usr/bin/env bash
# Installs what is missing, builds the server and runs it. Arguments go to the server.
# Without a display the server cannot inject input, so it starts with --fake-input instead:
# phones can still find it, pair and connect.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TANDREL_BUILD_DIR:-$root/build-release}"

"$root/scripts/install-deps.sh" run
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTANDREL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target tandrel -j "${TANDREL_JOBS:-2}"

args=("$@")
if [ -z "${DISPLAY:-}" ] && [[ " ${args[*]} " != *" --fake-input "* ]]; then
    echo "No display found (DISPLAY is not set): starting with --fake-input, so phones can pair and" \
         "connect but no real pointer or keyboard input is injected." >&2
    args+=(--fake-input)
fi
exec "$build/src/tandrel" "${args[@]}"
