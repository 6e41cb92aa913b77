#!/usr/bin/env bash
# The main job: installs what is missing, builds the four plug-ins and the command-line host, lists each
# plug-in's modules and pins as the reference host sees them, and renders the example patches into
# demo-out/ (audio, MIDI, CSV and SVG pictures).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target RZ_Glide kt_MidiHold RZ_BiQuad_Filter_Coeff kt_7seg plughost

plughost=build/bin/plughost
for plugin in RZ_Glide kt_MidiHold RZ_BiQuad_Filter_Coeff kt_7seg; do
    echo "=== $plugin.sem"
    "$plughost" info "build/plugins/$plugin.sem"
    echo
done

mkdir -p demo-out
for example in glide filter midihold display; do
    echo "=== examples/$example.json"
    "$plughost" render "examples/$example.json" -o demo-out
done
echo
echo "Rendered into $(pwd)/demo-out:"
ls -l demo-out
