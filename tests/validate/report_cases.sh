#!/bin/sh
# plughost validate's report for CI and for reading: warnings counted and, on request, failing the run;
# --json as one document on stdout; --junit as a file written whole; a folder that cannot take the
# JUnit file refused before any check runs.
# Usage: report_cases.sh PLUGHOST PLUGIN_DIR
set -u
plughost=$1
plugins=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
py=/usr/bin/python3

. "$(dirname "$0")/../support/expect.sh"

never=$plugins/vf_never_sleeps.sem
overrun=$plugins/vf_overrun.sem

expect "a warning is counted" 0 "0 passed, 0 failed, 1 warning, 0 skipped" \
    "$plughost" validate "$never" --only sleep --seed 1
expect "a warning fails the run on request" 1 "1 warning, 0 skipped; warnings count as failures" \
    "$plughost" validate "$never" --only sleep --seed 1 --warnings-as-errors

# One document on stdout, and nothing else there; the cause shared by the checks is one entry.
"$plughost" validate "$overrun" --only records --only sleep --only timing --seed 1 --json >"$work/report.json" 2>"$work/err"
status=$?
if [ "$status" -ne 1 ] || ! "$py" - "$work/report.json" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
assert doc["seed"] == 1 and doc["strictness"] == 5, doc
names = [c["check"] for c in doc["checks"]]
assert names == ["records", "sleep", "timing"], names
assert all(c["outcome"] == "crashed" and c["module"] == 0 for c in doc["checks"]), doc["checks"]
assert [c["cause"] for c in doc["checks"]] == [0, 0, 0], doc["checks"]
assert len(doc["causes"]) == 1 and "guard zone" in doc["causes"][0]["cause"], doc["causes"]
assert [m["check"] for m in doc["causes"][0]["checks"]] == names
assert doc["checks"][0]["messages"][0].startswith("crashed (signal 6)"), doc["checks"][0]
assert doc["checks"][0]["reproduce"].endswith("--only records --seed 1 --strictness 5")
s = doc["summary"]
assert (s["passed"], s["failed"], s["crashed"], s["warnings"], s["causes"], s["exit_status"]) == (0, 3, 3, 0, 1, 1), s
PY
then
    echo "FAIL --json: status $status"; sed 's/^/    /' "$work/report.json" "$work/err"; failed=1
else
    echo "ok   --json"
fi

# JUnit: one test case per check, a crash an error, a skip skipped, a warning a passed case that says so.
mkdir "$work/ci"
"$plughost" validate "$never" --only sleep --only gui-opcodes --seed 1 --junit "$work/ci/never.xml" >/dev/null
"$plughost" validate "$overrun" --only records --seed 1 --junit "$work/ci/overrun.xml" >/dev/null
if ! "$py" - "$work/ci" <<'PY'
import os, sys, xml.etree.ElementTree as ET
ci = sys.argv[1]
assert sorted(os.listdir(ci)) == ["never.xml", "overrun.xml"], os.listdir(ci)  # no staging left behind
never = ET.parse(os.path.join(ci, "never.xml")).getroot()
assert never.tag == "testsuites" and never.get("tests") == "2" and never.get("failures") == "0", never.attrib
cases = {c.get("name"): c for c in never.iter("testcase")}
assert cases["gui-opcodes"].find("skipped") is not None
assert "never asked to sleep" in cases["sleep"].find("system-out").text
overrun = ET.parse(os.path.join(ci, "overrun.xml")).getroot()
error = overrun.find("testsuite/testcase/error")
assert overrun.get("errors") == "1" and error.get("type") == "crashed", ET.tostring(overrun)
assert "guard zone" in error.text and "reproduce: plughost validate" in error.text
PY
then
    echo "FAIL --junit"; failed=1
else
    echo "ok   --junit"
fi
# With warnings as errors the warning is a failure there too.
"$plughost" validate "$never" --only sleep --seed 1 --warnings-as-errors --junit "$work/ci/strict.xml" >/dev/null
expect "a warning as a JUnit failure" 0 'failures="1"' cat "$work/ci/strict.xml"

touch "$work/file"
expect "a JUnit file in no folder" 2 "$work/file/x" \
    "$plughost" validate "$never" --only sleep --seed 1 --junit "$work/file/x/report.xml"
expect "a JUnit file that is a folder" 2 "--junit names a file" \
    "$plughost" validate "$never" --only sleep --seed 1 --junit "$work/ci/"

exit $failed
