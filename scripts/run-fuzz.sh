#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour sanitizers) in
# build-fuzz, or in TANDREL_FUZZ_BUILD_DIR, and runs each for a bounded time. Exits non-zero
# when a target fails to build, crashes, leaks, hangs or trips a sanitizer; the input that did
# it is kept in <build folder>/artifacts/.
#
#   scripts/run-fuzz.sh [seconds per target, default 30]
#
# Seeds are committed in fuzz/corpus/<target>/, dictionaries in fuzz/<target>.dict.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${TANDREL_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${1:-30}
targets=(fuzz_control_line fuzz_datagram fuzz_json fuzz_state_file fuzz_command_line fuzz_web_message)

# A build folder configured with the fuzz targets already (the test command's sanitizer build)
# is used as it is; any other is configured here.
if ! grep -qs '^TANDREL_BUILD_FUZZ:BOOL=ON$' "$build/CMakeCache.txt"; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTANDREL_BUILD_FUZZ=ON -DTANDREL_BUILD_TESTS=OFF \
        >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
fi
cmake --build "$build" -j2 --target "${targets[@]}" || exit 1

# The committed seeds in fuzz/corpus/<target> are read; what the fuzzer finds goes to
# build-fuzz/corpus/<target>, so the working tree stays clean.
mkdir -p "$build/artifacts"
for target in "${targets[@]}"; do
    mkdir -p "$build/corpus/$target"
done

status=0
for target in "${targets[@]}"; do
    echo "== $target: ${seconds}s"
    "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -dict="$root/fuzz/$target.dict" -artifact_prefix="$build/artifacts/$target-" \
        "$build/corpus/$target" "$root/fuzz/corpus/$target" 2>"$build/$target.log"
    result=$?
    grep -E '^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::peak_rss_mb)' "$build/$target.log"
    if [ $result -ne 0 ]; then
        echo "FAILED: $target exited with $result; see $build/$target.log"
        tail -40 "$build/$target.log"
        status=1
    else
        echo "ok: $target"
    fi
done
exit $status
