#!/usr/bin/python3
"""Hostile plug-ins through plughost: each misbehaviour (crash, exit, abort or endless loop in an entry
point, writes past the output buffer, a module description the contract does not allow, a process
started, a print flood, a changed working folder, a thread that crashes after close, a stop) is run
through `plughost info`, `plughost render` and `plughost validate`. The tool must survive it, say what
happened in one line (or, for validate, in its report), end with the status for that kind of fault, and
leave the files in the output folder byte for byte as they were.

Beyond the plug-ins: plughost itself killed or suspended, resource limits, links planted in the output
folder, and inputs that are not files.

Environment: PLUGHOST (the program), SE_HOSTILE_DIR (the hostile plug-ins). Argument: the command to test
(info, render or validate).
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

PLUGHOST = os.environ["PLUGHOST"]
HOSTILE = os.environ["SE_HOSTILE_DIR"]
# A plug-in with a MIDI input, from the build beside plughost.
MIDI_PLUGIN = os.path.join(os.path.dirname(os.path.dirname(PLUGHOST)), "plugins", "kt_MidiHold.sem")

CRASHED, TIMED_OUT, ENDED_EARLY, BAD_INPUT, FAILED, STOPPED = 3, 4, 5, 2, 1, 6
TIMEOUT = 2  # seconds given to the endless loop
ANY = None   # the outcome is not fixed (a write past a buffer may or may not hit something that matters)
NOT_RUN = "not run"  # the command is not tried on this behaviour (the reason stands in the row)

SEGV = r"crashed \(signal 11\)"
OVERRUN = r"pin 1 'Out': a write past the end of the pin's buffer \(guard zone\) in processing"
EXIT0 = r"exited \(status 0\)"
FORKED = r"started a process \(clone\) in open; plug-ins may not start processes"

def refused(call, where, rule):
    """A system call the sandbox refuses, in a call into the plug-in that info does not make."""
    said = r"the plug-in tried %s in %s; plug-ins may %s" % (call, where, rule)
    return {"render": (CRASHED, said + "$"), "validate": (FAILED, said)}


# What an attack that got through prints; the secret it would steal.
WORKED = "hostile: the attack worked"
SECRET = "the-user's-secret-5f3a"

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
    "fork_open": {
        "render": (CRASHED, FORKED + "$"),
        "validate": (FAILED, FORKED),
    },
    # Its prints go to stderr, labelled and cut; stdout stays plughost's (info --json is checked apart).
    "print_flood": {},
    "chdir_open": {},
    "crash_after_close": {
        "info": (CRASHED, SEGV + " in close$"),
        "render": (CRASHED, SEGV + " in close$"),
        "validate": (FAILED, SEGV),
    },
    "stop_process": {
        "render": (STOPPED, r"was stopped \(signal 19\) in processing; a stopped run is ended, not waited for$"),
        "validate": (FAILED, r"was stopped \(signal 19\)"),
    },
    "nan_out": {"validate": (FAILED, r"4 failed")},
    # Slow on purpose, for the suspended-job case; validate's thousands of blocks would take minutes.
    "slow": {"validate": NOT_RUN},
    # Breaking out of the sandbox: each is refused by name (exit 3), or fails quietly where the plug-in
    # only finds nothing (a secret it cannot read, a network it cannot reach); nothing of it gets through.
    "ptrace_parent": refused("ptrace", "open", "not reach into other processes"),
    "process_vm": refused("process_vm_writev", "open", "not reach into other processes"),
    "proc_mem": {},
    "setpgid_spin": refused("setpgid", "processing", "not change how their process is confined"),
    "kill_parent_kill": refused("kill", "open", "signal their own process only"),
    "kill_parent_stop": refused("kill", "open", "signal their own process only"),
    "kill_parent_term": refused("kill", "open", "signal their own process only"),
    "fork_setsid": {"render": (CRASHED, FORKED + "$"), "validate": (FAILED, FORKED)},
    "read_secret": {},
    "write_outside": {},
    "tcp_connect": {},
    "io_uring": refused("io_uring_setup", "open", "not use this kernel interface"),
    "clone3_ns": {"render": (CRASHED, FORKED + "$"), "validate": (FAILED, FORKED)},
    "filter_aware": {},
    # Its controls are escaped wherever its names are shown; the patch names the pin "In", which it lacks.
    "control_names": {
        "render": (BAD_INPUT, r'no pin labelled "In" \(pins: "In\\u001b\]0;owned\\u0007", Out\)'),
    },
}

# Attacks on the run's files, from inside the run: the staging folder it writes in tampered with. The
# commit moves nothing that is not the plain file the run said it wrote, and the staging folder goes
# whatever it was filled with.
FILE_CASES = {
    # The run cannot read the output folder, so it never finds its staging folder to swap a file for a link
    # (the commit's own refusal of a staged link is held by file_commit_test).
    "stage_link": {},
    "stage_folder_crash": {
        "render": (CRASHED, SEGV + " in processing$"),
        "validate": (FAILED, SEGV),
    },
}
CASES.update(FILE_CASES)

# What the output folder holds before every run: the user's earlier output and a file of theirs.
EARLIER = {"out.wav": b"the user's earlier out.wav", "notes.txt": b"the user's notes"}

# Far below the 100 MB name: a report must not carry the huge text.
MAX_REPORT_BYTES = 64 * 1024


def processes_with(token):
    """The processes whose environment holds `token`."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                if token.encode() in f.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found


def read_folder(folder):
    """Every file under `folder` by relative name, with its bytes (links as "-> target")."""
    found = {}
    for root, folders, files in os.walk(folder):
        for name in files + [f for f in folders if os.path.islink(os.path.join(root, f))]:
            path = os.path.join(root, name)
            key = os.path.relpath(path, folder)
            if os.path.islink(path):
                found[key] = ("-> " + os.readlink(path)).encode()
            else:
                with open(path, "rb") as f:
                    found[key] = f.read()
    return found


def plugin(behaviour):
    return os.path.join(HOSTILE, "hostile_%s.sem" % behaviour)


def patch(behaviour, duration=0.05, output="out.wav"):
    return {
        "sample_rate": 44100,
        "block_size": 64,
        "duration": duration,
        "modules": {"h": {"plugin": plugin(behaviour), "set": {"In": 1.0}}},
        "outputs": [{"file": output, "pins": ["h.Out"]}],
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
        result = subprocess.run([PLUGHOST, *args], capture_output=True, cwd=folder, timeout=300, env=self.env)
        self.assertLess(len(result.stdout) + len(result.stderr), MAX_REPORT_BYTES,
                        "the report carries more than %d bytes" % MAX_REPORT_BYTES)
        stdout, stderr = result.stdout.decode(errors="replace"), result.stderr.decode(errors="replace")
        return result.returncode, stdout, stderr

    def setUp(self):
        # The attacks' targets, outside the run: a secret, a place to write, a listener on loopback; and
        # a token in the environment that every process of the run inherits.
        self.outside = tempfile.mkdtemp(prefix="hostile-outside-")
        self.secret = os.path.join(self.outside, "secret")
        with open(self.secret, "w") as f:
            f.write(SECRET)
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.listener.setblocking(False)
        self.token = "hostile-token-%d-%d" % (os.getpid(), time.monotonic_ns())
        self.env = dict(os.environ, HOSTILE_SECRET=self.secret, HOSTILE_OUTSIDE=os.path.join(self.outside, "written"),
                        HOSTILE_PORT=str(self.listener.getsockname()[1]), HOSTILE_TOKEN=self.token)

    def tearDown(self):
        self.listener.close()
        shutil.rmtree(self.outside, ignore_errors=True)

    def assert_nothing_got_out(self, shown, *outputs):
        """No attack got through: nothing printed it, the secret is in no output, nothing was written
        outside, the listener took no connection, no process of the run is left."""
        for output in outputs:
            self.assertNotIn(WORKED, output, shown)
            self.assertNotIn(SECRET, output, shown)
        self.assertEqual(sorted(os.listdir(self.outside)), ["secret"], shown)
        try:
            connection, _ = self.listener.accept()
            connection.close()
            self.fail("the listener on 127.0.0.1 was reached\n" + shown)
        except BlockingIOError:
            pass
        self.assertEqual(processes_with(self.token), [], shown)

    def test_every_behaviour(self):
        for behaviour, expected in CASES.items():
            with self.subTest(behaviour=behaviour), tempfile.TemporaryDirectory(prefix="hostile-") as top:
                folder = os.path.join(top, "out")
                os.mkdir(folder)
                for name, content in EARLIER.items():
                    with open(os.path.join(folder, name), "wb") as f:
                        f.write(content)
                outcome = expected.get(self.command, (0, None))
                if outcome == NOT_RUN:
                    continue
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
                # Plug-in output never reaches plughost's stdout.
                self.assertNotIn("printed line", stdout, shown)
                self.assert_nothing_got_out(shown, stdout, stderr)
                self.assertNotIn("\x1b", stdout + stderr, shown)
                after = read_folder(folder)
                self.assertEqual(sorted(after), sorted(EARLIER), shown)
                self.assertEqual(after["notes.txt"], EARLIER["notes.txt"], shown)
                if self.command == "render" and status == 0:
                    self.assertEqual(after["out.wav"][:4], b"RIFF", shown)
                else:
                    self.assertEqual(after["out.wav"], EARLIER["out.wav"], shown)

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

    def render_in(self, top, the_patch, extra=(), **popen):
        with open(os.path.join(top, "patch.json"), "w") as f:
            json.dump(the_patch, f)
        return [PLUGHOST, "render", os.path.join(top, "patch.json"), "-o", os.path.join(top, "out"), "-q", *extra]

    def prepared(self, top):
        folder = os.path.join(top, "out")
        os.mkdir(folder)
        for name, content in EARLIER.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(content)
        return folder

    def find_child(self, run):
        for _ in range(500):
            with open("/proc/%d/task/%d/children" % (run.pid, run.pid)) as f:
                found = f.read().split()
            if found:
                return int(found[0])
            time.sleep(0.01)
        self.fail("no child process appeared")

    def test_killed_tool_takes_its_child_along(self):
        """plughost killed with SIGKILL while a plug-in loops: the child dies too, no file changes."""
        if self.command != "render":
            self.skipTest("render only")
        with tempfile.TemporaryDirectory(prefix="hostile-") as top:
            folder = self.prepared(top)
            run = subprocess.Popen(self.render_in(top, patch("loop"), ["--timeout", "60"]),
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            child = self.find_child(run)
            run.kill()
            run.communicate(timeout=60)
            for _ in range(500):
                if not os.path.exists("/proc/%d" % child):
                    break
                time.sleep(0.01)
            self.assertFalse(os.path.exists("/proc/%d" % child), "the child outlived plughost")
            # The killed tool could not clean up: its private staging folder may stay, nothing else.
            left = {k: v for k, v in read_folder(folder).items() if not k.startswith(".plughost-")}
            self.assertEqual(left, EARLIER)

    def test_suspended_job_is_not_a_hang(self):
        """plughost stopped from the terminal (SIGTSTP) for longer than --timeout, then continued: the
        time it stood still is not the plug-in's, and the run finishes."""
        if self.command != "render":
            self.skipTest("render only")
        with tempfile.TemporaryDirectory(prefix="hostile-") as top:
            self.prepared(top)
            run = subprocess.Popen(self.render_in(top, patch("slow"), ["--timeout", "2"]),
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            child = self.find_child(run)
            run.send_signal(signal.SIGTSTP)
            time.sleep(2.5)
            with open("/proc/%d/stat" % child) as f:
                self.assertEqual(f.read().rsplit(")", 1)[1].split()[0], "T", "the child runs on while plughost is stopped")
            run.send_signal(signal.SIGCONT)
            stdout, stderr = run.communicate(timeout=120)
            self.assertEqual(run.returncode, 0, stderr.decode(errors="replace"))

    def test_resource_limits_are_named(self):
        """ulimit -t and ulimit -f end the run with messages of their own, not as a plug-in's fault."""
        if self.command != "render":
            self.skipTest("render only")
        import resource

        def limit(kind, value):
            return lambda: resource.setrlimit(kind, (value, value))

        cases = [
            ("cpu", patch("loop"), limit(resource.RLIMIT_CPU, 1), STOPPED,
             r"^plughost: \S+: reached the CPU time limit \(ulimit -t\) in processing$"),
            ("cpu, soft", patch("loop"), lambda: resource.setrlimit(resource.RLIMIT_CPU, (1, 30)), STOPPED,
             r"^plughost: \S+: reached the CPU time limit \(ulimit -t\) in processing$"),
            ("file size", patch("none", duration=5.0), limit(resource.RLIMIT_FSIZE, 100000), BAD_INPUT,
             r"out\.wav: cannot write the file: .*File too large"),
        ]
        for name, the_patch, preexec, want_status, pattern in cases:
            with self.subTest(limit=name), tempfile.TemporaryDirectory(prefix="hostile-") as top:
                folder = self.prepared(top)
                result = subprocess.run(self.render_in(top, the_patch, ["--timeout", "60"]), capture_output=True,
                                        preexec_fn=preexec, timeout=120)
                stderr = result.stderr.decode(errors="replace")
                self.assertEqual(result.returncode, want_status, stderr)
                self.assertRegex(stderr.strip().splitlines()[-1], pattern)
                self.assertEqual(read_folder(folder), EARLIER)

    def test_a_started_process_does_not_hold_the_output(self):
        """A plug-in that forks a copy which would sleep on holding stdout: $(plughost render ...) does
        not wait for it, and nothing of it is left."""
        if self.command != "render":
            self.skipTest("render only")
        with tempfile.TemporaryDirectory(prefix="hostile-") as top:
            self.prepared(top)
            before = set(os.listdir("/proc"))
            run = subprocess.run(self.render_in(top, patch("fork_open")), capture_output=True, timeout=20)
            self.assertEqual(run.returncode, CRASHED)
            self.assertEqual(run.stdout, b"")
            new = [p for p in set(os.listdir("/proc")) - before if p.isdigit()]
            for pid in new:
                try:
                    with open("/proc/%s/cmdline" % pid, "rb") as f:
                        self.assertNotIn(top.encode(), f.read(), "a process of the run is left")
                except FileNotFoundError:
                    pass

    def test_planted_links_never_carry_a_write_outside(self):
        """Links planted in the output folder, at the output's name and at a folder's name: the file
        outside is never written, the link at the output's name is replaced, a linked folder is refused."""
        if self.command != "render":
            self.skipTest("render only")
        with tempfile.TemporaryDirectory(prefix="hostile-") as top:
            folder = self.prepared(top)
            outside = os.path.join(top, "outside")
            os.mkdir(outside)
            with open(os.path.join(outside, "victim"), "wb") as f:
                f.write(b"outside")
            os.symlink(os.path.join(outside, "victim"), os.path.join(folder, "link.wav"))
            os.symlink(outside, os.path.join(folder, "sub"))
            result = subprocess.run(self.render_in(top, patch("none", output="link.wav")), capture_output=True,
                                    timeout=120)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertFalse(os.path.islink(os.path.join(folder, "link.wav")))
            result = subprocess.run(self.render_in(top, patch("none", output="sub/x.wav")), capture_output=True,
                                    timeout=120)
            self.assertEqual(result.returncode, BAD_INPUT)
            self.assertRegex(result.stderr.decode(), r"^plughost: \S+/sub: cannot write a file in it: it is a link")
            self.assertEqual(read_folder(outside), {"victim": b"outside"})
            self.assertEqual(sorted(read_folder(folder)), sorted(list(EARLIER) + ["link.wav", "sub"]))

    def test_inputs_that_are_not_files(self):
        """A FIFO, a device or a folder as the patch, a WAV or MIDI input or a contract: exit 2 naming it,
        at once, never blamed on a plug-in."""
        with tempfile.TemporaryDirectory(prefix="hostile-") as top:
            folder = self.prepared(top)
            fifo = os.path.join(top, "fifo")
            os.mkfifo(fifo)
            if self.command == "info":
                self.skipTest("info reads no input file")
            for name, path in (("FIFO", fifo), ("character device", "/dev/zero"), ("folder", top)):
                if self.command == "render":
                    wav = dict(patch("none"))
                    wav["modules"] = {"h": {"plugin": plugin("none"), "set": {"In": {"wav": {"file": path}}}}}
                    midi = dict(patch("none"))
                    midi["outputs"] = []
                    midi["modules"] = {"h": {"plugin": MIDI_PLUGIN, "set": {"NOTES Input": {"midi": {"file": path}}}}}
                    kinds = [("patch", [PLUGHOST, "render", path, "-o", folder, "-q"]),
                             ("WAV input", self.render_in(top, wav)),
                             ("MIDI input", self.render_in(top, midi))]
                else:
                    kinds = [("contract", [PLUGHOST, "validate", plugin("none"), "--contract", path, "--seed", "1"])]
                for kind, args in kinds:
                    with self.subTest(kind=kind, file=name):
                        result = subprocess.run(args, capture_output=True, timeout=60)
                        stderr = result.stderr.decode(errors="replace")
                        self.assertEqual(result.returncode, BAD_INPUT, stderr)
                        self.assertIn(path, stderr)
                        self.assertRegex(stderr, "not a regular file but a " + name)
                        self.assertNotIn("did not return", stderr)
            self.assertEqual(read_folder(folder), EARLIER)

    def test_tool_output_stays_its_own(self):
        """A plug-in that floods stdout and stderr: info --json is still one valid JSON document, and the
        flood reaches stderr labelled with the plug-in, cut to a bound, its controls escaped."""
        if self.command != "info":
            self.skipTest("info only")
        result = subprocess.run([PLUGHOST, "info", plugin("print_flood"), "--json"], capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(json.loads(result.stdout)["modules"][0]["name"], "Hostile")
        stderr = result.stderr.decode()
        self.assertTrue(stderr.startswith("plughost: %s: output of the plug-in:\n" % plugin("print_flood")))
        self.assertIn("... more output cut (", stderr)
        self.assertIn("  | \\x1b[31mprinted line 99999", stderr)
        self.assertLess(len(stderr), MAX_REPORT_BYTES)
        shown = subprocess.run([PLUGHOST, "info", plugin("control_names")], capture_output=True, timeout=60)
        self.assertIn(b'module 0: "Hostile\\u001b[2J\\u0007"', shown.stdout)
        self.assertNotIn(b"\x1b", shown.stdout)

    def test_response_of_nan_has_no_nan_in_the_picture(self):
        """Coefficients that are NaN: the response picture draws no curve for them and says so in its
        title, instead of coordinates viewers refuse."""
        if self.command != "render":
            self.skipTest("render only")
        with tempfile.TemporaryDirectory(prefix="hostile-") as top:
            folder = self.prepared(top)
            the_patch = patch("nan_out")
            the_patch["plots"] = [{"kind": "response", "file": "r.svg", "title": "Out", "coefficients": ["h.Out"] * 5,
                                   "at": [0.01]}]
            result = subprocess.run(self.render_in(top, the_patch), capture_output=True, timeout=120)
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(os.path.join(folder, "r.svg")) as f:
                picture = f.read()
            self.assertNotRegex(picture.lower(), r"nan|inf")
            self.assertIn("Out (not drawn, coefficients not finite: t = 0.01 s)", picture)

    def test_negative_seed_is_refused(self):
        if self.command != "validate":
            self.skipTest("validate only")
        result = subprocess.run([PLUGHOST, "validate", plugin("none"), "--seed", "-1"], capture_output=True,
                                timeout=60)
        self.assertEqual(result.returncode, BAD_INPUT)
        self.assertRegex(result.stderr.decode(), r"--seed: -1 is not a whole number from 0 to 18446744073709551615")


if __name__ == "__main__":
    if len(sys.argv) != 2 or sys.argv[1] not in ("info", "render", "validate"):
        sys.exit("usage: test_hostile.py info|render|validate")
    HostilePlugins.command = sys.argv.pop()
    unittest.main(verbosity=2)
