#!/bin/sh
# plughost validate and contract files: found beside the plug-in or named with --contract, named in the
# report, their promises checked; a missing or malformed file, or one that does not fit the plug-in, is
# refused with exit status 2 and its place.
# Usage: contract_cases.sh PLUGHOST PLUGIN_DIR
set -u
plughost=$1
plugins=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

. "$(dirname "$0")/../support/expect.sh"

cp "$plugins/vf_correct.sem" "$work/lone.sem"
glide=$plugins/RZ_Glide.sem
seg=$plugins/kt_7seg.sem
contract=$plugins/RZ_Glide.contract.json

expect "found beside the plug-in" 0 "contract: $plugins/RZ_Glide.contract.json (modules \"Glide_RZ2008\")" \
    "$plughost" validate "$glide" --only records --seed 1
expect "none beside the plug-in" 0 "contract: none found (looked for $work/lone.contract.json); only the default checks run" \
    "$plughost" validate "$work/lone.sem" --only records --seed 1

# The file's promises reach the checks: digit codes promised to stay at 0 are caught above it.
sed 's/\[0, 13\]/[0, 0]/g' "$plugins/kt_7seg.contract.json" >"$work/digits.json"
expect "a promise is checked" 1 "the module's values lie in 0 to 0, whole numbers" \
    "$plughost" validate "$seg" --contract "$work/digits.json" --only gui-opcodes --seed 1 --strictness 2
expect "the reproduce line names the contract" 1 "--contract $work/digits.json" \
    "$plughost" validate "$seg" --contract "$work/digits.json" --only gui-opcodes --seed 1 --strictness 2

# Refused files: one line each, with the file and the place.
refused() {
    name=$1 text=$2 content=$3
    printf '%s\n' "$content" >"$work/c.json"
    expect "$name" 2 "$text" "$plughost" validate "$glide" --contract "$work/c.json" --only records
}
expect "missing file" 2 "nothere.json: cannot open the file" \
    "$plughost" validate "$glide" --contract "$work/nothere.json"
refused "not JSON" "c.json:2:1: invalid JSON" '{"format": 1, "modules": {'
refused "unknown format" "c.json:format: unknown format 4" '{"format": 4, "modules": {}}'
refused "no modules" "c.json: missing \"modules\"" '{"format": 1}'
refused "misspelt key" "c.json:modules.Glide_RZ2008.input: unknown key \"input\"" \
    '{"format": 1, "modules": {"Glide_RZ2008": {"input": {}}}}'
refused "unknown policy" "c.json:modules.Glide_RZ2008.inputs.Input: unknown policy \"fnite\"" \
    '{"format": 1, "modules": {"Glide_RZ2008": {"inputs": {"Input": "fnite"}}}}'
refused "range upside down" "c.json:modules.Glide_RZ2008.inputs.Input.range: the low end 1 lies above the high end 0" \
    '{"format": 1, "modules": {"Glide_RZ2008": {"inputs": {"Input": {"range": [1, 0]}}}}}'
refused "module not in the plug-in" "c.json:modules.Glide: the plug-in has no module with this id" \
    '{"format": 1, "modules": {"Glide": {}}}'
refused "pin not in the module" "c.json:modules.Glide_RZ2008.denormal_free.outputs[\"Glide Outt\"]: module \"Glide_RZ2008\" has no pin labelled \"Glide Outt\"" \
    '{"format": 1, "modules": {"Glide_RZ2008": {"denormal_free": {"outputs": ["Glide Outt"]}}}}'

# Promises about a pin of the wrong direction would check nothing: refused with their place.
refused "an output among the driven inputs" "c.json:modules.Glide_RZ2008.inputs[\"Glide Out\"]: \"Glide Out\" is an output of module \"Glide_RZ2008\", and the promise needs an input" \
    '{"format": 1, "modules": {"Glide_RZ2008": {"inputs": {"Glide Out": "finite"}}}}'
refused "an input among the denormal-free outputs" "c.json:modules.Glide_RZ2008.denormal_free.outputs.Input: \"Input\" is an input of module \"Glide_RZ2008\", and the promise needs an audio-side output" \
    '{"format": 1, "modules": {"Glide_RZ2008": {"denormal_free": {"outputs": ["Input"]}}}}'
refused "an output held in a when" "c.json:modules.Glide_RZ2008.block_size_invariant[0].when[\"Glide Out\"]: \"Glide Out\" is an output" \
    '{"format": 1, "modules": {"Glide_RZ2008": {"block_size_invariant": [{"name": "x", "when": {"Glide Out": 0}}]}}}'
refused "a GUI promise about an audio pin" "c.json:modules.Glide_RZ2008.gui_pins.Input: \"Input\" is an input of module \"Glide_RZ2008\", and the promise needs a GUI pin" \
    '{"format": 1, "modules": {"Glide_RZ2008": {"gui_pins": {"Input": {"range": [0, 1]}}}}}'

# List pins in `when` by the text of their entry, as patches set them; indexes stay accepted.
printf '%s\n' '{"format": 1, "modules": {"Glide_RZ2008": {"denormal_free": {"outputs": ["Glide Out"], "when": {"Glide System": "Non-Linear", "Glide Active": 1}}}}}' >"$work/entries.json"
expect "entry texts in when" 0 "1 passed, 0 failed" \
    "$plughost" validate "$glide" --contract "$work/entries.json" --only denormals --seed 1 --strictness 2
refused "an entry the list does not have" "c.json:modules.Glide_RZ2008.denormal_free.when[\"Glide System\"]: \"Glide System\" has no entry \"Nonlinear\" (entries: 0 = Non-Linear, 1 = Linear)" \
    '{"format": 1, "modules": {"Glide_RZ2008": {"denormal_free": {"outputs": ["Glide Out"], "when": {"Glide System": "Nonlinear"}}}}}'
refused "an entry text for a number pin" "c.json:modules.Glide_RZ2008.denormal_free.when[\"Reset Level\"]: \"Reset Level\" is no list pin: give it a number" \
    '{"format": 1, "modules": {"Glide_RZ2008": {"denormal_free": {"outputs": ["Glide Out"], "when": {"Reset Level": "high"}}}}}'
# Views: the pins a picture or play's panel reads, declared by key (format 2). The plug-ins' own files
# declare theirs and pass; a view that does not fit its module is refused at the pin's place.
expect "the decoder's declared segments" 0 "2 passed, 0 failed" \
    "$plughost" validate "$seg" --only records --seed 1
expect "the coefficient generator's declared biquad" 0 "1 passed, 0 failed" \
    "$plughost" validate "$plugins/RZ_BiQuad_Filter_Coeff.sem" --only records --seed 1
# "Value Out" labels three pins of the unitizer: a view names them by the pin-key rule.
nine_keys='"Value Out#12", "Value Out#14", "Value Out#15", "A", "B", "C", "D", "E", "F"'
printf '%s\n' "{\"format\": 2, \"modules\": {\"kt_int_unitizer\": {\"views\": {\"seven_segment\": {\"segments\": [$nine_keys]}}}}}" >"$work/keys.json"
expect "pins by key where labels repeat" 0 "2 passed, 0 failed" \
    "$plughost" validate "$seg" --contract "$work/keys.json" --only records --seed 1
refused_seg() {
    name=$1 text=$2 content=$3
    printf '%s\n' "$content" >"$work/c.json"
    expect "$name" 2 "$text" "$plughost" validate "$seg" --contract "$work/c.json" --only records
}
refused_seg "a repeated label without its index" "c.json:modules.kt_int_unitizer.views.seven_segment.segments[0]: module \"kt_int_unitizer\" has no pin \"Value Out\" (its pins: \"Animation Position\", \"A\"" \
    '{"format": 2, "modules": {"kt_int_unitizer": {"views": {"seven_segment": {"segments": ["Value Out", "A", "B", "C", "D", "E", "F", "G", "min"]}}}}}'
refused_seg "a pin named twice" "c.json:modules.kt_int_unitizer.views.seven_segment.segments[8]: \"G\" is named twice in the view" \
    '{"format": 2, "modules": {"kt_int_unitizer": {"views": {"seven_segment": {"segments": ["A", "B", "C", "D", "E", "F", "G", "min", "G"]}}}}}'
refused "views before format 2" "c.json:modules.Glide_RZ2008.views: views are read from format 2 on" \
    '{"format": 1, "modules": {"Glide_RZ2008": {"views": {}}}}'
refused "an unknown view" "c.json:modules.Glide_RZ2008.views.bode: unknown view \"bode\" (expected \"biquad\" or \"seven_segment\")" \
    '{"format": 2, "modules": {"Glide_RZ2008": {"views": {"bode": {}}}}}'
refused "a biquad short of a coefficient" "c.json:modules.Glide_RZ2008.views.biquad.denominator: expected 2 pins, the outputs b1, b2" \
    '{"format": 2, "modules": {"Glide_RZ2008": {"views": {"biquad": {"numerator": ["Glide Out", "Glide Out", "Glide Out"], "denominator": ["Glide Out"]}}}}}'
refused "a misspelt part" "c.json:modules.Glide_RZ2008.views.biquad.numerators: unknown key \"numerators\"" \
    '{"format": 2, "modules": {"Glide_RZ2008": {"views": {"biquad": {"numerators": []}}}}}'
refused "a biquad reading an input" "c.json:modules.Glide_RZ2008.views.biquad.numerator[0]: \"Input\" is an input (audio) of module \"Glide_RZ2008\", and the view reads an audio output" \
    '{"format": 2, "modules": {"Glide_RZ2008": {"views": {"biquad": {"numerator": ["Input", "Glide Out", "Glide Out"], "denominator": ["Glide Out", "Glide Out"]}}}}}'
refused "segments on an audio output" "c.json:modules.Glide_RZ2008.views.seven_segment.segments[0]: \"Glide Out\" is an output (audio) of module \"Glide_RZ2008\", and the view reads a value the module writes" \
    '{"format": 2, "modules": {"Glide_RZ2008": {"views": {"seven_segment": {"segments": ["Glide Out", "Input", "Input", "Input", "Input", "Input", "Input", "Input", "Input"]}}}}}'
refused "a segment the module does not write" "c.json:modules.Glide_RZ2008.views.seven_segment.segments[0]: \"Glide System\" is an input of module \"Glide_RZ2008\", and the view reads a value the module writes" \
    '{"format": 2, "modules": {"Glide_RZ2008": {"views": {"seven_segment": {"segments": ["Glide System", "Input", "Input", "Input", "Input", "Input", "Input", "Input", "Input"]}}}}}'
exit $failed
