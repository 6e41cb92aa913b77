#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang, AddressSanitizer and UndefinedBehaviorSanitizer (build-fuzz/)
# and runs them. A finding leaves a crash-* file in build-fuzz/findings/ and makes the script fail.
#
# Usage: scripts/fuzz.sh [seconds per harness, default 45] [harness ...]
#          Explores for a bounded time on the corpus in fuzz/corpus/<name>, which grows in place (kept
#          to the inputs that add coverage): commit what it adds. Once a finding is fixed, its input goes
#          to fuzz/regressions/<name>/ under a name that says what it broke; that folder is never merged.
#        scripts/fuzz.sh --check [runs per harness, default 20000] [harness ...]
#          The form for the test run: every corpus and regression input once, then a fixed number of
#          mutations from a fixed seed and a fixed order of inputs, so that a run on any machine does the
#          same bounded work from the same start (state that plug-ins keep between inputs can still move
#          the coverage feedback a little). The committed inputs are left as they are.
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
if [ "${1:-}" = "--check" ]; then
    check=1
    shift
fi
amount=${1:-}
[ -n "$amount" ] || { ((check)) && amount=20000 || amount=45; }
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
    max_len=1024
    [ "$harness" != patch ] || max_len=4096
    common=(-timeout=20 -rss_limit_mb=4096 -max_len="$max_len" -print_final_stats=1
            -artifact_prefix=build-fuzz/findings/"$harness"-)
    log=build-fuzz/findings/"$harness".log
    if ((check)); then
        regressions=fuzz/regressions/$harness
        mkdir -p "$regressions"
        echo "== fuzz_$harness: $(ls "$corpus" | wc -l) corpus and $(ls "$regressions" | wc -l) regression inputs," \
             "then $amount runs from seed 1"
        # The inputs go in by name, in one sorted list: read from folders they would come in the order
        # the file system lists them, which differs between machines and moves where mutation starts.
        # New inputs go to a scratch folder, so the committed inputs stay as they are.
        scratch=$(mktemp -d)
        find "$corpus" "$regressions" -type f | LC_ALL=C sort | paste -sd, - >"$scratch.list"
        run=(build-fuzz/fuzz/fuzz_"$harness" "$scratch" -seed=1 -runs="$amount" "${common[@]}")
        [ ! -s "$scratch.list" ] || run+=(-seed_inputs=@"$scratch.list")
    else
        echo "== fuzz_$harness for ${amount} s (corpus: $(ls "$corpus" | wc -l) inputs)"
        scratch=
        run=(build-fuzz/fuzz/fuzz_"$harness" "$corpus" -max_total_time="$amount" "${common[@]}")
    fi
    if ! "${run[@]}" 2>"$log"; then
        echo "fuzz_$harness found a fault:"
        tail -n 40 "$log"
        status=1
    else
        grep -E '^stat::number_of_executed_units|^stat::new_units_added' "$log" || true
        if ((!check)); then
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
    fi
    [ -z "$scratch" ] || rm -rf "$scratch" "$scratch.list"
done
exit $status
