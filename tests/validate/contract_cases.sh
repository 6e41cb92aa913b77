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

# expect NAME STATUS TEXT COMMAND...: the command exits with STATUS and prints TEXT (stdout or stderr).
expect() {
    name=$1 status=$2 text=$3
    shift 3
    "$@" >"$work/out" 2>&1
    got=$?
    if [ "$got" -ne "$status" ] || ! grep -qF -- "$text" "$work/out"; then
        echo "FAIL $name: want status $status and \"$text\", got status $got:"
        sed 's/^/    /' "$work/out"
        failed=1
    else
        echo "ok   $name"
    fi
}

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
refused "unknown format" "c.json:format: unknown format 2" '{"format": 2, "modules": {}}'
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
exit $failed
