#!/usr/bin/python3
"""Hostile plug-ins through plughost: each misbehaviour (crash, exit, abort or endless loop in an entry
point, writes past the output buffer, a module description the contract does not allow) is run through
`plughost info`, `plughost render` and `plughost validate`. The tool must survive it, say what happened in
one line (or, for validate, in its report), end with the status for that kind of fault, and leave no file
behind.

Environment: PLUGHOST (the program), SE_HOSTILE_DIR (the hostile plug-ins). Argument: the command to test
(info, render or validate).
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

PLUGHOST = os.environ["PLUGHOST"]
HOSTILE = os.environ["SE_HOSTILE_DIR"]

CRASHED, TIMED_OUT, ENDED_EARLY, BAD_INPUT, FAILED = 3, 4, 5, 2, 1
TIMEOUT = 2  # seconds given to the endless loop
ANY = None   # the outcome is not fixed (a write past a buffer may or may not hit something that matters)

SEGV = r"crashed \(signal 11\)"
OVERRUN = r"pin 1 'Out': a write past the end of the pin's buffer \(guard zone\) in processing"
EXIT0 = r"exited \(status 0\)"

# behaviour: {command: (exit status, pattern in what the command reports)}. Commands left out of a row
# must succeed (status 0): `info` only describes the module, it does not open or run it.
CASES = {
    "none": {},
    "crash_describe": {
        "info": (CRASHED, SEGV + " in getModuleProperties$"),
        "render": (CRASHED, SEGV + " in getModuleProperties$"),
        "validate": (FAILED, SEGV + " in getModuleProperties"),
    },
    "crash_make": {
        "info": (CRASHED, SEGV + " in makeModule$"),
        "render": (CRASHED, SEGV + " in makeModule$"),
        "validate": (FAILED, SEGV + " in makeModule"),
    },
    "crash_open": {
        "render": (CRASHED, SEGV + " in open$"),
        "validate": (FAILED, SEGV),
    },
    "crash_process": {
        "render": (CRASHED, SEGV + " in processing$"),
        "validate": (FAILED, SEGV),
    },
    "exit_describe": {
        "info": (ENDED_EARLY, EXIT0 + " in getModuleProperties before finishing$"),
        "render": (ENDED_EARLY, EXIT0 + " in getModuleProperties before finishing$"),
        "validate": (FAILED, EXIT0 + " in getModuleProperties before finishing"),
    },
    "exit_open": {
        "render": (ENDED_EARLY, EXIT0 + " in open before finishing$"),
        "validate": (FAILED, EXIT0),
    },
    "exit_process": {
        "render": (ENDED_EARLY, EXIT0 + " in processing before finishing$"),
        "validate": (FAILED, EXIT0),
    },
    "abort": {
        "render": (CRASHED, r"crashed \(signal 6\) in processing$"),
        "validate": (FAILED, r"crashed \(signal 6\)"),
    },
    "loop": {
        "render": (TIMED_OUT, r"did not return within %d s in processing$" % TIMEOUT),
        "validate": (FAILED, r"did not return within %d s" % TIMEOUT),
    },
    "overrun_1": {
        "render": ANY,
        "validate": (FAILED, OVERRUN),
    },
    "overrun_16": {
        "render": ANY,
        "validate": (FAILED, OVERRUN),
    },
    "bad_direction": {
        "info": (0, r"refused by the host: pin 0 'In': direction 7"),
        "render": (BAD_INPUT, r"direction 7"),
        "validate": (FAILED, r"direction 7"),
    },
    "unknown_type": {
        "render": (BAD_INPUT, r"type 3"),
        "validate": (FAILED, r"data type 3"),
    },
    "huge_name": {
        "info": (0, r"module 0: refused by the host: the module name is \d+ bytes long"),
        "render": (BAD_INPUT, r"name"),
        "validate": (FAILED, r"name.*bytes"),
    },
    "wrong_magic": {
        "info": (BAD_INPUT, r"contract breach: .*magic"),
        "render": (BAD_INPUT, r"magic"),
        "validate": (FAILED, r"magic"),
    },
}

# Far below the 100 MB name: a report must not carry the huge text.
MAX_REPORT_BYTES = 64 * 1024


def plugin(behaviour):
    return os.path.join(HOSTILE, "hostile_%s.sem" % behaviour)


def patch(behaviour):
    return {
        "sample_rate": 44100,
        "block_size": 64,
        "duration": 0.05,
        "modules": {"h": {"plugin": plugin(behaviour), "set": {"In": 1.0}}},
        "outputs": [{"file": "out.wav", "pins": ["h.Out"]}],
    }


class HostilePlugins(unittest.TestCase):
    command = None

    def run_command(self, behaviour, folder):
        """Runs the command on the behaviour's plug-in with `folder` as the working folder; answers
        (status, text the command reports its outcome in)."""
        if self.command == "info":
            args = ["info", plugin(behaviour)]
        elif self.command == "render":
            with open(os.path.join(folder, "..", "patch.json"), "w") as f:
                json.dump(patch(behaviour), f)
            args = ["render", os.path.join(folder, "..", "patch.json"), "-o", folder, "-q"]
        else:
            args = ["validate", plugin(behaviour), "--seed", "7"]
        if self.command != "info":
            # A generous limit elsewhere: a loaded machine must not turn a slow check into a hang.
            args += ["--timeout", str(TIMEOUT if behaviour == "loop" else 120)]
        result = subprocess.run([PLUGHOST, *args], capture_output=True, cwd=folder, timeout=300)
        self.assertLess(len(result.stdout) + len(result.stderr), MAX_REPORT_BYTES,
                        "the report carries more than %d bytes" % MAX_REPORT_BYTES)
        stdout, stderr = result.stdout.decode(errors="replace"), result.stderr.decode(errors="replace")
        return result.returncode, stdout, stderr

    def test_every_behaviour(self):
        for behaviour, expected in CASES.items():
            with self.subTest(behaviour=behaviour), tempfile.TemporaryDirectory(prefix="hostile-") as top:
                folder = os.path.join(top, "out")
                os.mkdir(folder)
                outcome = expected.get(self.command, (0, None))
                status, stdout, stderr = self.run_command(behaviour, folder)
                shown = "status %d\nstdout:\n%s\nstderr:\n%s" % (status, stdout[-3000:], stderr[-3000:])
                if outcome is ANY:
                    self.assertIn(status, (0, CRASHED), shown)
                else:
                    want_status, pattern = outcome
                    self.assertEqual(status, want_status, shown)
                    if pattern is not None and (self.command == "validate" or want_status == 0):
                        self.assertRegex(stdout, pattern, shown)
                    elif pattern is not None:
                        # One line, naming what was run.
                        lines = stderr.strip().splitlines()
                        self.assertTrue(lines, shown)
                        # A plug-in's fault names what was run; a refused module is named by the message.
                        self.assertRegex(lines[-1], r"^plughost: \S+: " if want_status != BAD_INPUT else "^plughost: ",
                                         shown)
                        self.assertRegex(lines[-1], pattern, shown)
                left = sorted(os.listdir(folder))
                if self.command == "render" and status == 0:
                    self.assertEqual(left, ["out.wav"], shown)
                else:
                    self.assertEqual(left, [], shown)

    def test_terminated_run_takes_its_child_along(self):
        """plughost stopped by SIGTERM while a plug-in loops: the child goes too, and no file is left."""
        if self.command != "render":
            self.skipTest("render only")
        with tempfile.TemporaryDirectory(prefix="hostile-") as top:
            folder = os.path.join(top, "out")
            os.mkdir(folder)
            with open(os.path.join(top, "patch.json"), "w") as f:
                json.dump(patch("loop"), f)
            run = subprocess.Popen([PLUGHOST, "render", os.path.join(top, "patch.json"), "-o", folder, "-q"],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            child = None
            for _ in range(500):
                with open("/proc/%d/task/%d/children" % (run.pid, run.pid)) as f:
                    found = f.read().split()
                if found:
                    child = int(found[0])
                    break
                time.sleep(0.01)
            self.assertIsNotNone(child, "no child process appeared")
            time.sleep(0.3)
            run.send_signal(signal.SIGTERM)
            run.communicate(timeout=60)
            self.assertEqual(run.returncode, -signal.SIGTERM)
            self.assertFalse(os.path.exists("/proc/%d" % child), "the child outlived plughost")
            self.assertEqual(os.listdir(folder), [])


if __name__ == "__main__":
    if len(sys.argv) != 2 or sys.argv[1] not in ("info", "render", "validate"):
        sys.exit("usage: test_hostile.py info|render|validate")
    HostilePlugins.command = sys.argv.pop()
    unittest.main(verbosity=2)
