#!/bin/sh
# Builds and runs the benchmark suite, then prints the ratio tables (bench/README.md explains them).
#
#   bench/run.sh [BUILD_DIR] [se_bench options ...]
#
# BUILD_DIR defaults to build-bench in the source tree; if it does not exist yet it is configured like
# the release preset (Release, contract checks off), which is what ships. Options go to se_bench, e.g.
# --benchmark_filter=coeff/ or --benchmark_repetitions=9. The JSON results are kept in
# BUILD_DIR/bench/results.json, se_bench's own messages in BUILD_DIR/bench/results.log;
# RATIO_TABLE_OPTIONS=--markdown prints the tables as Markdown. The exit status is se_bench's: 1 when a
# processing call allocated or allocations could not be counted.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
    build=$1
    shift
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSE_CHECKS=OFF -DSE_BUILD_TESTS=OFF \
        -DSE_BUILD_PLUGHOST=OFF >/dev/null
fi
cmake --build "$build" -j2 --target se_bench >/dev/null
results=$build/bench/results.json
status=0
"$build/bench/se_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_out="$results" --benchmark_out_format=json "$@" >/dev/null 2>"$build/bench/results.log" ||
    status=$?
/usr/bin/python3 "$root/bench/ratio_table.py" "$results" ${RATIO_TABLE_OPTIONS:-}
grep -i "allocated\|not available\|error" "$build/bench/results.log" >&2 || true
exit $status
