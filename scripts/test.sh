#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds, and runs every test:
#   0. every C++ source formatted as .clang-format says (scripts/check-format.sh; no build);
#   1. the native suite (build/): framework, host, the four plug-ins through the reference host, the
#      coefficient generator against scipy, the command-line host end to end, the validator on every
#      plug-in;
#      then the release and framework presets built as the README names them (warnings as errors), and
#      the package check (install, the template built and validated against it);
#   2. the same suite built with AddressSanitizer and UndefinedBehaviorSanitizer (build-sanitize/);
#   3. the libFuzzer harnesses: every corpus input, then a fixed number of mutations from a fixed seed
#      (build-fuzz/; exploring for longer is scripts/fuzz.sh without --check);
#   4. the real targets: Linux i386 under qemu-i386, 32-bit Windows files checked with objdump, Windows
#      x64 under wine64 (build-targets/, dist/).
# Usage: scripts/test.sh [--quick]   --quick stops after the native suite (the format check and step 1 without
# the package check).
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
[ "${1:-}" = "--quick" ] && quick=1
jobs=$(nproc)
started=$(date +%s)
lap() { echo "== $1 done after $(($(date +%s) - started)) s"; }

scripts/deps.sh
scripts/check-format.sh
lap "format check"
cmake --preset default
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"
lap "native suite"
((quick)) && exit 0

# Every preset the README names builds. Warnings are errors here (SE_WERROR), as in the default and
# sanitize presets; a user's `cmake --preset release` leaves them warnings. The release build compiles
# everything but tests and benchmarks once more, mostly from ccache where one is set.
cmake --preset release -DSE_WERROR=ON
cmake --build --preset release -j "$jobs"
cmake --preset framework -DSE_WERROR=ON
cmake --build --preset framework -j "$jobs"
lap "release and framework presets"

scripts/package-check.sh --jobs "$jobs"
lap "package check"

scripts/deps.sh clang libclang-rt-14-dev
cmake --preset sanitize
cmake --build --preset sanitize -j "$jobs"
ctest --preset sanitize -j "$jobs"
lap "sanitizer suite"

scripts/fuzz.sh --check
lap "fuzzing"

scripts/build-targets.sh --test --jobs "$jobs"
lap "real targets"
