#!/bin/sh
# plughost and format 3 contract files: info shows what the file beside the plug-in says of the plug-in,
# its modules and pins, in text and JSON, and a plug-in without one as before; info and validate refuse a
# file that contradicts the pin table or its own promises with exit status 2 and the place.
# Usage: plughost_cases.sh PLUGHOST PLUGIN_DIR
set -u
plughost=$1
plugins=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

. "$(dirname "$0")/../support/expect.sh"

glide=$plugins/RZ_Glide.sem

expect "the plug-in's version" 0 "  version  2.93" "$plughost" info "$glide"
expect "the module's category" 0 "  category     utility" "$plughost" info "$glide"
expect "a setting in ms with its scale" 0 "2   Rise (ms)                control  ms    0 to 5000  1        1     1 V = 1 ms  -" \
    "$plughost" info "$glide"
expect "the pin table stays as it was" 0 "2   Rise (ms)                in   audio  1        -       range 5000,0,5000,0" \
    "$plughost" info "$glide"
expect "JSON: the pin's meaning" 0 '"meaning": {
            "role": "control",
            "unit": "ms",
            "per_volt": 1.0,
            "scale": "1 V = 1 ms",' "$plughost" info "$glide" --json
expect "JSON: category and version" 0 '"category": "utility"' "$plughost" info "$glide" --json
expect "JSON: the coefficients are cv" 0 '"role": "cv"' "$plughost" info "$plugins/RZ_BiQuad_Filter_Coeff.sem" --json

# A copy without its contract file: no meanings, nothing refused.
cp "$glide" "$work/bare.sem"
"$plughost" info "$work/bare.sem" >"$work/bare.txt" 2>&1
if grep -q "what the pins mean\|^  category\|^  version" "$work/bare.txt"; then
    echo "FAIL without a contract file: meanings shown"
    failed=1
else
    echo "ok   without a contract file"
fi

# A contract file beside it that contradicts the pin table: refused with the file and place.
printf '%s\n' '{"format": 3, "modules": {"Glide_RZ2008": {"pins": {"Glide Out": {"role": "control"}}}}}' \
    >"$work/bare.contract.json"
expect "a control on an output" 2 "bare.contract.json:modules.Glide_RZ2008.pins[\"Glide Out\"].role: \"Glide Out\" is an output" \
    "$plughost" info "$work/bare.sem"

# The validator binds the file too: a promise that drives a pin beyond its declared range is refused.
printf '%s\n' '{"format": 3, "modules": {"Glide_RZ2008": {"inputs": {"Reset Level": {"policy": "sane", "range": [0, 10]}},
  "pins": {"Reset Level": {"unit": "V", "range": [0, 5]}}}}}' >"$work/promise.json"
expect "validate: a promise beyond the pin's range" 2 "promise.json:modules.Glide_RZ2008.inputs[\"Reset Level\"].range: the promise's range 0 to 10 reaches beyond the pin's range, 0 V to 5 V" \
    "$plughost" validate "$glide" --contract "$work/promise.json" --only records
exit $failed
