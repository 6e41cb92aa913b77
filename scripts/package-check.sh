#!/usr/bin/env bash
# The framework as a module author gets it: installs it from a clean build into a temporary prefix,
# starts a module from the installed template with `plughost new`, and builds it out of tree against
# that prefix for 64-bit Linux and for
# 32-bit Windows (mingw-w64, checked with scripts/check-pe.sh and by ctest in the cross build), shows
# that a processing function without SE_CDECL does not compile there, and on Linux runs the template's
# tests: `plughost validate` with its contract, its in-process test on the installed test API
# (<sehost/testing.h>) and its pytest on the installed sehost. Also generates the framework's
# reference pages (the `docs` target), where a Doxygen warning is a failure. Prints how long each step
# took.
#
# Usage: scripts/package-check.sh [--jobs N] [--keep]
#   --keep leaves the build folder (build-package/) and the temporary prefix and module copies in place.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
jobs=2
keep=0
while (($#)); do
    case "$1" in
        --jobs) jobs="$2"; shift 2 ;;
        --keep) keep=1; shift ;;
        -h|--help) sed -n '2,9p' "$0"; exit 0 ;;
        *) echo "package-check.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
    esac
done

"$root/scripts/deps.sh" g++-mingw-w64-i686-posix binutils-mingw-w64-i686 doxygen

build="$root/build-package"
work=$(mktemp -d)
prefix="$work/prefix"
cleanup() {
    if ((keep)); then
        echo "== kept: $build, $work"
    else
        rm -rf "$work" "$build"
    fi
}
trap cleanup EXIT

now() { date +%s; }
times=()
record() { times+=("$(printf '%-34s %5ss' "$1" "$2")"); }
started=$(now)

# --- the package --------------------------------------------------------------------------------------
t=$(now)
rm -rf "$build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSE_BUILD_TESTS=OFF -DSE_BUILD_BENCH=OFF -DSE_WERROR=ON \
    >"$work/configure.log" || { cat "$work/configure.log"; exit 1; }
# Everything the install carries (plughost, the framework's objects, the Python module): tests and
# benchmarks are off in this build.
cmake --build "$build" -j "$jobs" >"$work/build.log" 2>&1 ||
    { tail -50 "$work/build.log"; exit 1; }
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
record "package: build plughost, install" $(($(now) - t))

# The reference pages: a Doxygen warning fails the target.
t=$(now)
cmake --build "$build" --target docs >"$work/docs.log" 2>&1 ||
    { cat "$work/docs.log" "$build/docs/doxygen-warnings.txt" 2>/dev/null; exit 1; }
record "package: reference pages" $(($(now) - t))
for file in include/se_sdk2/SEModule_base.h include/se_sdk2/abi/all.h lib/cmake/se_sdk2/se_sdk2Config.cmake \
    include/se_sdk2/output_status.h include/se_sdk2/midi.h include/se_sdk2/dsp.h include/sehost/testing.h \
    lib/se_sdk2/libsehost_testing.a lib/cmake/se_sdk2/SeTesting.cmake share/doc/se_sdk2/reference/index.html \
    share/doc/se_sdk2/writing-a-module.md \
    share/doc/se_sdk2/patch-format.md lib/cmake/se_sdk2/toolchains/mingw-i686.cmake bin/plughost \
    share/se_sdk2/templates/module/CMakeLists.txt; do
    [ -e "$prefix/$file" ] || { echo "package-check.sh: the install lacks $file" >&2; exit 1; }
done
if grep -rlI -- "$root" "$prefix" >/dev/null; then
    echo "package-check.sh: installed files name the source tree:" >&2
    grep -rlI -- "$root" "$prefix" >&2
    exit 1
fi

# The installed plughost names the installed documents, wherever the prefix is.
"$prefix/bin/plughost" render --help | grep -q -- "$prefix/share/doc/se_sdk2/patch-format.md" ||
    { echo "package-check.sh: render --help does not name the installed patch-format.md" >&2; exit 1; }

# --- the template, as an author starts from it: `plughost new` from the install, nothing else ---------
author_path=/usr/bin:/bin
author_start=$(now)
module="$work/my_vca"
"$prefix/bin/plughost" new my_vca -o "$module" >/dev/null

t=$(now)
PATH="$author_path" cmake -S "$module" -B "$module/build-linux" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$work/linux.log"
PATH="$author_path" cmake --build "$module/build-linux" -j "$jobs" >>"$work/linux.log" 2>&1 ||
    { tail -50 "$work/linux.log"; exit 1; }
# What se::sdk2 carries reaches the author's own sources.
for flag in -ffp-contract=off -fvisibility=hidden -std=c++17 -DSE_CHECKS=1; do
    grep '"command".*/MyVca.cpp' "$module/build-linux/compile_commands.json" | grep -q -- "$flag" ||
        { echo "package-check.sh: the module's sources are compiled without $flag" >&2; exit 1; }
done
record "template: Linux x86-64 build" $(($(now) - t))
t=$(now)
(cd "$module/build-linux" && PATH="$author_path" ctest --output-on-failure)
grep -q "contract: .*my_vca.contract.json" "$module/build-linux/Testing/Temporary/LastTest.log" ||
    { echo "package-check.sh: the validate run did not use the template's contract" >&2; exit 1; }
# ctest passed every test it has; these must be among them.
registered=$(cd "$module/build-linux" && PATH="$author_path" ctest -N)
for test in validate_my_vca my_vca_test my_vca_python; do
    grep -q ": $test\$" <<<"$registered" || { echo "package-check.sh: the template has no test $test" >&2; exit 1; }
done
record "template: validate + test API + pytest" $(($(now) - t))
record "template: plughost new to validated" $(($(now) - author_start))

t=$(now)
PATH="$author_path" cmake -S "$module" -B "$module/build-win32" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/se_sdk2/toolchains/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DSE_CHECKS=OFF -DBUILD_TESTING=OFF >"$work/win32.log"
PATH="$author_path" cmake --build "$module/build-win32" -j "$jobs" >>"$work/win32.log" 2>&1 ||
    { tail -50 "$work/win32.log"; exit 1; }
"$prefix/share/se_sdk2/check-pe.sh" --machine i386 "$module/build-win32/plugins/my_vca.sem"
[ -f "$module/build-win32/plugins/my_vca.contract.json" ] ||
    { echo "package-check.sh: no contract beside the Windows plug-in" >&2; exit 1; }
# The cross build's own tests: se_add_plugin registered the PE check of the plug-in.
(cd "$module/build-win32" && PATH="$author_path" ctest --output-on-failure) >"$work/win32-ctest.log" 2>&1 ||
    { cat "$work/win32-ctest.log"; exit 1; }
grep -q "check_pe_my_vca .*Passed" "$work/win32-ctest.log" ||
    { cat "$work/win32-ctest.log"; echo "package-check.sh: ctest in the cross build ran no PE check" >&2; exit 1; }
record "template: 32-bit Windows build + PE" $(($(now) - t))

# An author's slip: a processing function without SE_CDECL does not compile for 32-bit Windows.
t=$(now)
sed -i 's/void SE_CDECL sub_process_static/void sub_process_static/' "$module/MyVca.h"
if PATH="$author_path" cmake --build "$module/build-win32" >"$work/slip.log" 2>&1; then
    echo "package-check.sh: a processing function without SE_CDECL compiled for 32-bit Windows" >&2
    exit 1
fi
grep -q "declare it SE_CDECL" "$work/slip.log" ||
    { tail -20 "$work/slip.log"; echo "package-check.sh: the refusal does not name SE_CDECL" >&2; exit 1; }
record "template: missing SE_CDECL refused" $(($(now) - t))

echo "== package check passed after $(($(now) - started)) s"
printf '%s\n' "${times[@]}"
