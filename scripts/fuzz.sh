#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang, AddressSanitizer and UndefinedBehaviorSanitizer (build-fuzz/)
# and runs each for a bounded time on its corpus in fuzz/corpus/<name>, which grows in place: commit what
# it adds. A finding leaves a crash-* file in build-fuzz/findings/ and makes the script fail.
# Usage: scripts/fuzz.sh [seconds per harness, default 45] [harness ...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-45}
shift || true
harnesses=("$@")
[ ${#harnesses[@]} -gt 0 ] || harnesses=(events midi gui patch)

command -v clang++ >/dev/null || scripts/deps.sh clang
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSE_FUZZ=ON \
    -DSE_SANITIZE=address,undefined,fuzzer-no-link -DSE_BUILD_TESTS=OFF -DSE_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j 2 --target "${harnesses[@]/#/fuzz_}"

mkdir -p build-fuzz/findings
status=0
for harness in "${harnesses[@]}"; do
    corpus=fuzz/corpus/$harness
    mkdir -p "$corpus"
    echo "== fuzz_$harness for ${seconds} s (corpus: $(ls "$corpus" | wc -l) inputs)"
    max_len=1024
    [ "$harness" != patch ] || max_len=4096
    if ! build-fuzz/fuzz/fuzz_"$harness" "$corpus" \
        -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -max_len="$max_len" -print_final_stats=1 \
        -artifact_prefix=build-fuzz/findings/"$harness"- 2>build-fuzz/findings/"$harness".log; then
        echo "fuzz_$harness found a fault:"
        tail -n 40 build-fuzz/findings/"$harness".log
        status=1
    else
        grep -E '^stat::number_of_executed_units|^stat::new_units_added' build-fuzz/findings/"$harness".log || true
        # Keep the corpus small: only the inputs that reach coverage no other input reaches.
        merged=$(mktemp -d)
        if build-fuzz/fuzz/fuzz_"$harness" -merge=1 -max_len="$max_len" "$merged" "$corpus" >/dev/null 2>&1; then
            rm -rf "$corpus"
            mv "$merged" "$corpus"
            echo "corpus kept: $(ls "$corpus" | wc -l) inputs"
        else
            rm -rf "$merged"
        fi
    fi
done
exit $status
