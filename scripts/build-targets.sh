#!/usr/bin/env bash
# Builds the four plug-ins for every target and leaves the distributable files in dist/:
#   dist/linux-x86_64/*.sem   64-bit Linux
#   dist/linux-i386/*.sem     32-bit Linux (g++ -m32)
#   dist/win32/*.sem          32-bit Windows (i686 mingw-w64), the plug-ins' real target
#   dist/win64/*.sem          64-bit Windows (x86_64 mingw-w64)
# Distributed files are Release builds without the contract checks. The Windows files are checked with
# scripts/check-pe.sh (machine, exports, DllMain, imports; on win32 the cdecl entry points), and again
# by `ctest` in their build folders, where se_add_plugin registers check_pe_<plug-in> for each.
#
# With --test each leg also runs its tests:
#   linux  the end-to-end runner (tests/e2e) against the distributed files;
#   i386   the whole test suite built with -m32 (checks on) under qemu-i386, then the end-to-end
#          runner against dist/linux-i386;
#   win32  check-pe.sh on a cdecl and a thiscall stand-in, to show that the check tells them apart
#          (32-bit Wine does not run here, so nothing 32-bit Windows is executed);
#   win64  the end-to-end runner built for Windows x64, run under wine64 in a fresh Wine prefix.
#
# Usage: scripts/build-targets.sh [--leg linux|i386|win32|win64]... [--test] [--jobs N]
#   Without --leg, all four legs. Missing Debian packages are installed first (apt-get, as root or
#   with sudo). Build folders: build-targets/<leg>. Each leg's configure, build and test times are
#   printed at the end and written to build-targets/times.txt.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
legs=()
run_tests=0
jobs=2
while (($#)); do
    case "$1" in
        --leg) IFS=, read -r -a more <<<"$2"; legs+=("${more[@]}"); shift 2 ;;
        --leg=*) IFS=, read -r -a more <<<"${1#--leg=}"; legs+=("${more[@]}"); shift ;;
        --test) run_tests=1; shift ;;
        --jobs) jobs="$2"; shift 2 ;;
        -h|--help) sed -n '2,23p' "$0"; exit 0 ;;
        *) echo "build-targets.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
    esac
done
((${#legs[@]})) || legs=(linux i386 win32 win64)
for leg in "${legs[@]}"; do
    case "$leg" in
        linux|i386|win32|win64) ;;
        *) echo "build-targets.sh: unknown leg '$leg' (linux, i386, win32, win64)" >&2; exit 2 ;;
    esac
done

plugins=(RZ_Glide kt_MidiHold RZ_BiQuad_Filter_Coeff kt_7seg)
builds="$root/build-targets"
dist="$root/dist"
mkdir -p "$builds"
times_file="$builds/times.txt"
: >"$times_file"

# --- packages ----------------------------------------------------------------------------------------

packages=(cmake ninja-build googletest)
for leg in "${legs[@]}"; do
    case "$leg" in
        linux) packages+=(g++ libgtest-dev) ;;
        i386) packages+=(g++ g++-multilib qemu-user) ;;
        win32) packages+=(g++-mingw-w64-i686-posix binutils-mingw-w64-i686) ;;
        win64) packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64) ;;
    esac
done
"$root/scripts/deps.sh" "${packages[@]}"

# --- helpers -----------------------------------------------------------------------------------------

now() { date +%s; }

# record LEG STEP SECONDS
record() { printf '%-7s %-10s %5ss\n' "$1" "$2" "$3" | tee -a "$times_file"; }

# configure LEG DIR ARGS...: a fresh build folder every time, so that nothing is carried over.
configure() {
    local leg=$1 dir=$2
    shift 2
    rm -rf "$dir"
    cmake -S "$root" -B "$dir" -G Ninja -DSE_BUILD_PLUGHOST=OFF "$@" >"$dir.configure.log" 2>&1 ||
        { cat "$dir.configure.log"; echo "build-targets.sh: $leg: configure failed" >&2; return 1; }
}

# publish DIR TARGET: copies the built plug-ins to dist/TARGET, replacing what was there.
publish() {
    local dir=$1 target=$2 plugin
    rm -rf "${dist:?}/$target"
    mkdir -p "$dist/$target"
    for plugin in "${plugins[@]}"; do
        cp "$dir/plugins/$plugin.sem" "$dist/$target/"
    done
    echo "== $target: $(cd "$dist/$target" && ls | tr '\n' ' ')"
}

# check_elf DIR CLASS MACHINE: each .sem is a shared object for the machine that exports exactly the
# two entry points.
check_elf() {
    local dir=$1 class=$2 machine=$3 file exports failed=0
    for file in "$dir"/*.sem; do
        exports=$(nm -D --defined-only "$file" | awk '{ print $3 }' | sort | tr '\n' ' ')
        if readelf -h "$file" | grep -q "Class:[[:space:]]*$class" &&
            readelf -h "$file" | grep -q "Machine:[[:space:]]*$machine" &&
            [ "$exports" = "getModuleProperties makeModule " ]; then
            echo "  ok    $file: $class $machine, exports $exports"
        else
            echo "  FAIL  $file: want $class $machine exporting getModuleProperties makeModule, got exports '$exports'"
            failed=1
        fi
    done
    return $failed
}

# --- legs --------------------------------------------------------------------------------------------

leg_linux() {
    local dir="$builds/linux" t targets=("${plugins[@]}")
    ((run_tests)) && targets+=(se_e2e)
    t=$(now)
    configure linux "$dir" -DCMAKE_BUILD_TYPE=Release -DSE_CHECKS=OFF -DSE_BUILD_TESTS=$((run_tests ? 1 : 0))
    record linux configure $(($(now) - t))
    t=$(now)
    cmake --build "$dir" -j "$jobs" --target "${targets[@]}"
    publish "$dir" linux-x86_64
    check_elf "$dist/linux-x86_64" ELF64 "Advanced Micro Devices X86-64"
    record linux build $(($(now) - t))
    if ((run_tests)); then
        t=$(now)
        (cd "$dir" && ctest -L e2e --output-on-failure -j "$jobs")
        record linux test $(($(now) - t))
    fi
}

leg_i386() {
    local dir="$builds/linux-i386" suite="$builds/linux-i386-suite" t
    local toolchain="$root/cmake/toolchains/linux-i386.cmake"
    t=$(now)
    configure i386 "$dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DSE_CHECKS=OFF \
        -DSE_BUILD_TESTS=OFF
    record i386 configure $(($(now) - t))
    t=$(now)
    cmake --build "$dir" -j "$jobs" --target "${plugins[@]}"
    publish "$dir" linux-i386
    check_elf "$dist/linux-i386" ELF32 "Intel 80386"
    record i386 build $(($(now) - t))
    ((run_tests)) || return 0

    # The whole suite, the way developers build it natively (contract checks on), for 32-bit x86.
    t=$(now)
    configure i386 "$suite" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DSE_CHECKS=ON -DSE_BUILD_TESTS=ON
    record i386 configure $(($(now) - t))
    t=$(now)
    cmake --build "$suite" -j "$jobs"
    record i386 build $(($(now) - t))
    t=$(now)
    # qemu-i386 runs every test program; a death test that re-executes its own program cannot start a
    # 32-bit program from inside the emulator, and guest core dumps would litter the build folder.
    (
        ulimit -c 0
        cd "$suite"
        GTEST_DEATH_TEST_STYLE=fast ctest --output-on-failure -j "$jobs" --timeout 600
    )
    echo "== i386: the end-to-end runner against dist/linux-i386"
    SE_E2E_PLUGIN_DIR="$dist/linux-i386" qemu-i386 "$suite/tests/e2e/se_e2e"
    record i386 test $(($(now) - t))
}

leg_win32() {
    local dir="$builds/win32" t
    t=$(now)
    # The host library is built too: it must compile for 32-bit Windows (LoadLibrary).
    configure win32 "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-i686.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DSE_CHECKS=OFF -DSE_BUILD_TESTS=OFF
    record win32 configure $(($(now) - t))
    t=$(now)
    cmake --build "$dir" -j "$jobs" --target "${plugins[@]}" sehost
    publish "$dir" win32
    "$root/scripts/check-pe.sh" --machine i386 "$dist"/win32/*.sem
    # The tests a cross build registers for itself (se_add_plugin): check_pe_<plug-in>.
    (cd "$dir" && ctest --output-on-failure -j "$jobs")
    record win32 build $(($(now) - t))
    ((run_tests)) || return 0

    t=$(now)
    local fixture="$root/tests/framework/check_pe/convention_fixture.cpp" convention
    for convention in cdecl thiscall; do
        local defines=()
        [ "$convention" = cdecl ] && defines=(-DFIXTURE_CDECL)
        i686-w64-mingw32-g++-posix -std=c++17 -O2 -Wall -Wextra "${defines[@]}" -shared -static \
            -o "$dir/fixture_$convention.sem" "$fixture"
    done
    echo "== win32: check-pe.sh must accept the cdecl stand-in and reject the thiscall one"
    "$root/scripts/check-pe.sh" --machine i386 "$dir/fixture_cdecl.sem"
    if "$root/scripts/check-pe.sh" --machine i386 "$dir/fixture_thiscall.sem" >"$dir/fixture_thiscall.log"; then
        cat "$dir/fixture_thiscall.log"
        echo "build-targets.sh: win32: check-pe.sh accepted a thiscall processing function" >&2
        return 1
    fi
    grep -q 'FAIL  cdecl: Gain::sub_process_gain' "$dir/fixture_thiscall.log" ||
        { cat "$dir/fixture_thiscall.log"; echo "build-targets.sh: win32: wrong failure" >&2; return 1; }
    grep 'FAIL' "$dir/fixture_thiscall.log"
    record win32 test $(($(now) - t))
}

wine_prefix=""
stop_wine() {
    if [ -n "$wine_prefix" ]; then
        WINEPREFIX="$wine_prefix" wineserver -k 2>/dev/null || true
        wine_prefix=""
    fi
}

leg_win64() {
    local dir="$builds/win64" t targets=("${plugins[@]}")
    # With tests on, the framework's test plug-ins are registered for the PE checks too.
    ((run_tests)) && targets+=(se_e2e se_test_module se_test_lowpass)
    t=$(now)
    configure win64 "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DSE_CHECKS=OFF -DSE_BUILD_TESTS=$((run_tests ? 1 : 0))
    record win64 configure $(($(now) - t))
    t=$(now)
    cmake --build "$dir" -j "$jobs" --target "${targets[@]}"
    publish "$dir" win64
    "$root/scripts/check-pe.sh" --machine x86-64 "$dist"/win64/*.sem
    (cd "$dir" && ctest -L check_pe --output-on-failure -j "$jobs")
    record win64 build $(($(now) - t))
    ((run_tests)) || return 0

    t=$(now)
    # A fresh prefix. One persistent wineserver with Wine's own services started up front (their
    # output to /dev/null, not into ctest's pipes), so that each test starts in about a second.
    export WINEPREFIX="$dir/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    wine_prefix=$WINEPREFIX
    trap stop_wine EXIT
    PATH="/usr/lib/wine:$PATH"
    mkdir -p "$WINEPREFIX"
    wineserver -p </dev/null >/dev/null 2>&1
    wine64 wineboot --init </dev/null >/dev/null 2>&1
    record win64 wineprefix $(($(now) - t))
    t=$(now)
    (cd "$dir" && ctest -L e2e --output-on-failure --timeout 300)
    stop_wine
    record win64 test $(($(now) - t))
}

# Every leg runs, in a subshell of its own, even when an earlier one failed.
total=$(now)
failed=()
for leg in "${legs[@]}"; do
    echo "== leg $leg"
    start=$(now)
    set +e
    (
        set -e
        "leg_$leg"
    )
    status=$?
    set -e
    if ((status == 0)); then
        record "$leg" total $(($(now) - start))
    else
        record "$leg" FAILED $(($(now) - start))
        failed+=("$leg")
    fi
done
echo "== all legs: $(($(now) - total))s; dist/: $(ls "$dist" 2>/dev/null | tr '\n' ' ')"
echo "== times (also in ${times_file#"$root"/}):"
cat "$times_file"
if ((${#failed[@]})); then
    echo "build-targets.sh: failed: ${failed[*]}" >&2
    exit 1
fi
