#!/usr/bin/env bash
# Fails when a C++ file of the project differs from what clang-format makes of it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
files=$(git ls-files '*.cpp' '*.hpp' '*.mm' '*.h')
if ! clang-format --dry-run -Werror $files; then
    echo "Formatting differs: run clang-format -i on the files above." >&2
    exit 1
fi
echo "formatting ok"
