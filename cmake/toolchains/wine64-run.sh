#!/bin/sh
# Runs a Windows x64 program under wine64, quietly: the emulator of the mingw-x86_64 toolchain.
# WINEPREFIX chooses the Wine prefix (scripts/build-targets.sh makes a fresh one per build).
WINEDEBUG=${WINEDEBUG:--all}
WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEDEBUG WINEDLLOVERRIDES
for wine in wine64 /usr/lib/wine/wine64; do
    if command -v "$wine" >/dev/null 2>&1; then
        exec "$wine" "$@"
    fi
done
echo "wine64-run.sh: wine64 not found (apt-get install wine64)" >&2
exit 127
