#!/bin/sh
# scripts/check-pe.sh on three stand-in plug-ins built for 32-bit Windows: a cdecl processing function
# and one that ends in a tail call pass; a thiscall one fails with a line that names the function, the
# cause and the fix.
# Usage: check_pe_cases.sh MINGW_CXX CHECK_PE FIXTURE WORK_DIR
set -u
cxx=$1 check_pe=$2 fixture=$3 work=$4
mkdir -p "$work"
failed=0

build() {
    "$cxx" -std=c++17 -O2 -Wall -Wextra "$@" -shared -static -o "$work/$variant.sem" "$fixture" ||
        { echo "FAIL $variant: does not build"; failed=1; }
}

for variant in cdecl tail_call thiscall; do
    case $variant in
        cdecl) build -DFIXTURE_CDECL ;;
        tail_call) build -DFIXTURE_TAIL_CALL ;;
        thiscall) build ;;
    esac
    bash "$check_pe" --machine i386 "$work/$variant.sem" >"$work/$variant.log" 2>&1
    status=$?
    case $variant in
        thiscall)
            if [ "$status" -eq 1 ] &&
                grep -q 'FAIL  cdecl: Gain::sub_process_gain(int, int): reads ECX before writing it .*declare it SE_CDECL' \
                    "$work/$variant.log"; then
                echo "ok   $variant refused, with the cause and the fix"
            else
                echo "FAIL $variant: want status 1 and a line naming ECX and SE_CDECL, got $status:"
                sed 's/^/    /' "$work/$variant.log"
                failed=1
            fi ;;
        *)
            if [ "$status" -eq 0 ]; then
                echo "ok   $variant accepted"
            else
                echo "FAIL $variant: want status 0, got $status:"
                sed 's/^/    /' "$work/$variant.log"
                failed=1
            fi ;;
    esac
done
exit $failed
