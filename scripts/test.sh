#!/usr/bin/env bash
# Installs what is missing, builds the plug-ins, the reference host and the tests (build/), and runs
# every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake --preset default
cmake --build --preset default -j "$(nproc)"
ctest --preset default -j "$(nproc)"
