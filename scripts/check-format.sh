#!/usr/bin/env bash
# Checks that every C++ source of the repository is formatted as .clang-format says; no build needed.
# Prints each file that differs and exits with 1 if there is one.
# Usage: scripts/check-format.sh [--fix]   --fix rewrites the files that differ instead.
set -euo pipefail
cd "$(dirname "$0")/.."

format=clang-format-14
command -v "$format" >/dev/null || scripts/deps.sh clang-format-14

fix=0
[ "${1:-}" = "--fix" ] && fix=1

# Every tracked C++ file; a folder that is not a checkout (an unpacked archive) is searched instead.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h' '*.c' '*.cc' '*.hpp')
else
    mapfile -d '' files < <(find . -path ./build\* -prune -o -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \
        -o -name '*.cc' -o -name '*.hpp' \) -print0)
fi

if ((fix)); then
    printf '%s\0' "${files[@]}" | xargs -0 "$format" -i
    exit 0
fi

# One run over all files; each place that differs is reported as "FILE:LINE:COLUMN: error: ...".
mapfile -t differing < <(printf '%s\0' "${files[@]}" | xargs -0 "$format" --dry-run --Werror 2>&1 |
    sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: .*/\1/p' | sort -u)
if ((${#differing[@]})); then
    echo "check-format: ${#differing[@]} file(s) not formatted as .clang-format says (scripts/check-format.sh --fix rewrites them):"
    printf '  %s\n' "${differing[@]}"
    exit 1
fi
echo "check-format: ${#files[@]} files formatted as .clang-format says"
