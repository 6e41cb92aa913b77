#!/bin/sh
# Pictures from the views plug-ins declare in their contract files: a response picture given a module
# instead of five pins, a display given its digits without segment labels, draw the same bytes as the
# examples that name every pin; a module whose plug-in declares no such view, or a declaration that does
# not fit its module, is refused with its place and nothing written.
# Usage: declared_views.sh PLUGHOST PLUGIN_DIR EXAMPLES_DIR
set -u
plughost=$1
plugins=$2
examples=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

. "$(dirname "$0")/../support/expect.sh"

# same NAME FILE: the picture drawn in $work/out.d is the example's own, byte for byte.
same() {
    if cmp -s "$work/out.d/$2" "$examples/pictures/$2"; then
        echo "ok   $1"
    else
        echo "FAIL $1: $2 differs from examples/pictures/$2"
        failed=1
    fi
}

# The coefficient generator's five outputs from its declared biquad view.
sed 's/"coefficients": \["\([a-z]*\)\.[^]]*\]/"coefficients": "\1"/' "$examples/filter.json" >"$work/filter.json"
if grep -q '"coefficients": \[' "$work/filter.json"; then
    echo "FAIL the filter example no longer names its coefficients as this test expects"
    failed=1
fi
expect "response from the declared view" 0 "filter_types.svg" \
    "$plughost" plot "$work/filter.json" -o "$work/out.d" --plugins "$plugins"
same "response from the declared view: the sweep" filter_sweep.svg
same "response from the declared view: the types" filter_types.svg

# The decoders' nine segment pins from their declared view.
sed '/"segments":/d' "$examples/display.json" >"$work/display.json"
rm -rf "$work/out.d"
expect "display from the declared view" 0 "display.svg" \
    "$plughost" plot "$work/display.json" -o "$work/out.d" --plugins "$plugins"
same "display from the declared view: the picture" display.svg

# A module whose plug-in declares no biquad: refused at the patch's place.
sed 's/"coefficients": \["sweep\.[^]]*\]/"coefficients": "unit"/' "$examples/filter.json" |
    sed 's/"modules": {/"modules": {"unit": {"plugin": "kt_7seg.sem", "module": 1},/' >"$work/nobiquad.json"
expect "a module that declares no biquad" 2 "nobiquad.json:plots[0].coefficients: the plug-in of module \"unit\" declares no coefficient outputs; name its five coefficient outputs instead" \
    "$plughost" plot "$work/nobiquad.json" -o "$work/none.d" --plugins "$plugins"

# The decoder beside the patch without a contract file: no segments declared.
mkdir "$work/bare"
cp "$plugins/kt_7seg.sem" "$work/bare/"
cp "$work/display.json" "$work/bare/display.json"
expect "a plug-in without a contract file declares nothing" 2 "display.json:plots[0].digits[0]: the plug-in of module \"d1\" declares no segment pins; name the segment pins with \"segments\"" \
    "$plughost" plot "$work/bare/display.json" -o "$work/none.d"

# A declaration that does not fit its module: refused at its place in the contract file.
sed 's/"segments": \["A"/"segments": ["Z"/' "$plugins/kt_7seg.contract.json" >"$work/bare/kt_7seg.contract.json"
expect "a declared view that does not fit" 2 "kt_7seg.contract.json:modules[\"pg_77700  456\"].views.seven_segment.segments[0]: module \"pg_77700  456\" has no pin \"Z\"" \
    "$plughost" plot "$work/bare/display.json" -o "$work/none.d"
if [ -e "$work/none.d" ]; then
    echo "FAIL a refused patch left output behind"
    failed=1
fi
exit $failed
