#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour sanitizers) in
# build-fuzz and runs each for a bounded time. Exits non-zero when a target fails to build,
# crashes, leaks, hangs or trips a sanitizer; the input that did it is kept in
# build-fuzz/artifacts/.
#
#   scripts/run-fuzz.sh [seconds per target, default 30]
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${TANDREL_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${1:-30}
targets=(fuzz_control_line fuzz_datagram)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTANDREL_BUILD_FUZZ=ON -DTANDREL_BUILD_TESTS=OFF \
    >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j2 --target "${targets[@]}" || exit 1

# A few well-formed inputs to start from; the fuzzer mutates them.
seed() {
    local dir=$1 name=$2
    shift 2
    printf '%s' "$*" >"$dir/seed-$name"
}
mkdir -p "$build/corpus/fuzz_control_line" "$build/corpus/fuzz_datagram" "$build/artifacts"
c=$build/corpus/fuzz_control_line
seed "$c" ping '{"type": "ping"}'
seed "$c" pair '{"type": "pair", "code": "123456", "device_name": "Phone"}'
seed "$c" auth '{"type": "auth", "token": "abc"}'
seed "$c" hotkey '{"type": "hotkey", "keys": ["cmd", "c"]}'
seed "$c" click '{"type": "click", "button": "right", "count": "2"}'
seed "$c" type '{"type": "type", "text": "h\u00e9llo"}'
seed "$c" media '{"type": "media", "action": "mute"}'
seed "$c" cursor '{"type": "cursor", "settings": {"size": 2}}'
seed "$c" two-lines $'{"type": "key", "key": "enter"}\n[1, 2]'
d=$build/corpus/fuzz_datagram
seed "$d" move 'M:s:1.5:-0.75'
seed "$d" scroll 'S:s:0:-3'
seed "$d" discover 'TANDREL_DISCOVER'
seed "$d" exponent 'M:s:1e3:+.5'
seed "$d" padded $' M:s:4096:nan \n'

status=0
for target in "${targets[@]}"; do
    echo "== $target: ${seconds}s"
    "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -dict="$root/fuzz/$target.dict" -artifact_prefix="$build/artifacts/$target-" \
        "$build/corpus/$target" 2>"$build/$target.log"
    result=$?
    grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::peak_rss_mb)' "$build/$target.log"
    if [ $result -ne 0 ]; then
        echo "FAILED: $target exited with $result; see $build/$target.log"
        tail -40 "$build/$target.log"
        status=1
    else
        echo "ok: $target"
    fi
done
exit $status
