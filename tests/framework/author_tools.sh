#!/bin/sh
# The author's side of plughost: `new` from the template, `render --stats`, and help texts that name
# documents which exist.
#   author_tools.sh PLUGHOST PLUGIN_DIR
set -eu
plughost=$1
plugins=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

# new: files, class, ids, contract and target renamed; nothing of the template's names left.
(cd "$work" && "$plughost" new my_filter >/dev/null) || fail "plughost new my_filter"
for file in CMakeLists.txt MyFilter.cpp MyFilter.h NoteToCv.cpp my_filter.cpp my_filter.contract.json my_filter.json \
    test/module_test.cpp; do
    [ -f "$work/my_filter/$file" ] || fail "new: no $file"
done
! grep -rl "my_vca\|my_note_cv\|\bModule\.h\|Entry<Module>" "$work/my_filter" || fail "new: template names left"
grep -q 'Entry<MyFilter>("MyFilter", "my_filter"' "$work/my_filter/my_filter.cpp" || fail "new: module id"
grep -q '"my_filter_note_cv"' "$work/my_filter/my_filter.contract.json" || fail "new: contract"
grep -q "se_add_plugin(my_filter SOURCES MyFilter.cpp" "$work/my_filter/CMakeLists.txt" || fail "new: target"

# Refused: names that are not identifiers, a folder that is not empty; nothing written then.
for bad in 9lives my-filter "my filter" "" "../x"; do
    if (cd "$work" && "$plughost" new "$bad" -o "$work/bad" 2>"$work/err"); then fail "new accepted '$bad'"; fi
    grep -q "not a name for a plug-in" "$work/err" || fail "new '$bad': $(cat "$work/err")"
done
if "$plughost" new other -o "$work/my_filter" 2>"$work/err"; then fail "new wrote into a folder in use"; fi
grep -q "not an empty folder; nothing written" "$work/err" || fail "new into a folder in use: $(cat "$work/err")"
[ ! -e "$work/bad" ] && [ -z "$(ls -A "$work" | grep plughost-new)" ] || fail "new left something behind"
mkdir "$work/empty"
"$plughost" new in_empty -o "$work/empty" >/dev/null || fail "new into an empty folder"
[ -f "$work/empty/in_empty.cpp" ] || fail "new into an empty folder: no in_empty.cpp"

# render --stats: a still low-pass sleeps through nearly every block; the table has a row per instance.
cat >"$work/stats.json" <<'PATCH'
{"sample_rate": 48000, "block_size": 64, "duration": 1,
 "modules": {"still": {"plugin": "se_test_lowpass.sem", "set": {"Left In": 3}},
             "moving": {"plugin": "se_test_lowpass.sem", "set": {"Left In": {"sine": {"frequency": 100, "amplitude": 1}}}}},
 "outputs": [{"file": "out.csv", "pins": ["still.Left Out", "moving.Left Out"]}]}
PATCH
"$plughost" render "$work/stats.json" --plugins "$plugins" -o "$work" -q --stats >"$work/stats.txt" || fail "render --stats"
grep -q "processing calls  blocks asleep  status reports  events" "$work/stats.txt" || fail "stats: $(cat "$work/stats.txt")"
# 750 blocks: "still" is called in its first blocks only, "moving" in every one.
awk '$1 == "still" && $2 < 10 && $3 > 740 {found = 1} END {exit !found}' "$work/stats.txt" ||
    fail "stats of a still module: $(cat "$work/stats.txt")"
awk '$1 == "moving" && $2 >= 750 && $3 == 0 {found = 1} END {exit !found}' "$work/stats.txt" ||
    fail "stats of a moving module: $(cat "$work/stats.txt")"
[ -f "$work/out.csv" ] || fail "render --stats wrote no output"

# Help names the patch format's document where it is (the source tree's, from a build tree).
doc=$("$plughost" render --help | sed -n 's/.*its format: \([^ ]*patch-format\.md\).*/\1/p')
[ -f "$doc" ] || fail "render --help names '$doc', which is not there"
echo "author tools: all checks passed"
