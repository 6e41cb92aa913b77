#!/bin/sh
# Proves that the working tree computes what a reference revision computes, bit for bit: builds the
# revision's plug-ins and reference host together with the current fingerprint program (se_bit_exact),
# runs it against both builds and compares the fingerprints.
#
#   bench/bit_exact.sh [REVISION] [BUILD_DIR]
#
# REVISION defaults to HEAD (are the uncommitted changes bit-exact?). BUILD_DIR is the build of the
# working tree, build-bench by default (configured as bench/run.sh does if it does not exist yet).
#
#   BIT_EXACT_TOOLCHAIN=cmake/toolchains/linux-i386.cmake bench/bit_exact.sh REVISION build-bit-exact-i386
#
# builds both sides with that toolchain file (the 32-bit x87 build) and runs them under its emulator
# (qemu-i386); a toolchain's build has only the levels its processor target compiles.
# The working tree's fingerprints are taken once at every vector level the processor offers (SE_SIMD,
# RZ_BiQuad_Filter_Coeff/VectorLevel.h), so that each fallback is compared as well as the widest path;
# the reference runs with whatever SE_SIMD the caller set.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
revision=${1:-HEAD}
build=${2:-$root/build-bench}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/src"
git -C "$root" archive "$revision" | tar -x -C "$work/src"
rm -rf "$work/src/bench"
cp -R "$root/bench" "$work/src/bench"
# The pin indexes are fixed; revisions from before the plug-ins had a header of them get the present one.
for pins in "$root"/*/Pins.h; do
    folder=$work/src/$(basename "$(dirname "$pins")")
    if [ -d "$folder" ] && [ ! -f "$folder/Pins.h" ]; then
        cp "$pins" "$folder/"
    fi
done
options="-DCMAKE_BUILD_TYPE=Release -DSE_CHECKS=OFF -DSE_BUILD_TESTS=OFF -DSE_BUILD_PLUGHOST=OFF"
run=
if [ -n "$BIT_EXACT_TOOLCHAIN" ]; then
    toolchain=$(cd "$(dirname "$BIT_EXACT_TOOLCHAIN")" && pwd)/$(basename "$BIT_EXACT_TOOLCHAIN")
    options="$options -DCMAKE_TOOLCHAIN_FILE=$toolchain"
    case $toolchain in
        *i386*) run=qemu-i386 ;;
    esac
fi
cmake -S "$work/src" -B "$work/build" $options >/dev/null
cmake --build "$work/build" -j2 --target se_bit_exact >/dev/null
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" $options >/dev/null
fi
cmake --build "$build" -j2 --target se_bit_exact >/dev/null

$run "$work/build/bench/se_bit_exact" >"$work/reference.txt"
status=0
for level in widest avx512 avx2 sse2 scalar; do
    if [ $level = widest ]; then
        $run "$build/bench/se_bit_exact" >"$work/current.txt"
    else
        SE_SIMD=$level $run "$build/bench/se_bit_exact" >"$work/current.txt"
    fi
    if diff "$work/reference.txt" "$work/current.txt"; then
        echo "bit-exact with $revision ($level)"
    else
        echo "DIFFERENT from $revision ($level; lines above: <  $revision, > working tree)"
        status=1
    fi
done
exit $status
