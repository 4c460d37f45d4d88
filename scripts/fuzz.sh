#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for SECONDS (default 20).
#   bash scripts/fuzz.sh 600     # ten minutes each
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-20}"
build="$here/build-fuzz"

bash "$here/scripts/setup.sh" clang libclang-rt-14-dev
CXX=clang++ cmake -S "$here/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for target in list_reader password split import; do
    mkdir -p "$work/$target"
    echo "== fuzz_$target for ${seconds}s"
    "$build/fuzz_$target" -max_total_time="$seconds" -max_len=65536 -print_final_stats=1 \
        -artifact_prefix="$work/$target-" "$work/$target" "$here/fuzz/corpus/$target" 2>&1 \
        | grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|==[0-9]+==ERROR|SUMMARY|Done)' || true
    if ls "$work/$target-"* >/dev/null 2>&1; then
        echo "fuzz_$target found a failing input:"; ls "$work/$target-"*
        cp "$work/$target-"* "$here/" 2>/dev/null || true
        exit 1
    fi
done
