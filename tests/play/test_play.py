#!/usr/bin/python3
"""Tests of plughost play against a real JACK server: each test class starts its own jackd (dummy
driver, no real-time scheduling, a private server name) and stops it afterwards. Recorder and sender
clients are python3-jack-client clients on the same server; play's output is compared with
`plughost render` of the same patch at the server's rate and period.

Environment: PLUGHOST, EXAMPLES, SE_PLUGIN_DIR, FIXTURES, SE_HOSTILE_DIR (the misbehaving fixture plug-ins).
Run one group with: test_play.py LiveRenderTest
"""
import json
import os
import pty
import re
import fcntl
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest
import warnings

import jack
import numpy as np
import scipy.io.wavfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import jack_server  # noqa: E402
from jack_server import die_with_parent  # noqa: E402

PLUGHOST = os.environ["PLUGHOST"]
EXAMPLES = os.environ["EXAMPLES"]
PLUGINS = os.environ["SE_PLUGIN_DIR"]
FIXTURES = os.environ["FIXTURES"]
HOSTILE = os.environ.get("SE_HOSTILE_DIR", "")
RATE = 48000
PERIOD = 256
WAIT = 60.0  # generous: a loaded two-core machine

# libjack's own diagnostics ("Cannot connect to server socket ...") while a server is being waited for.
jack.set_error_function(lambda message: None)
jack.set_info_function(lambda message: None)


wait_for = jack_server.wait_for


def read_patch(path):
    """A patch file as JSON, its whole-line // comments dropped."""
    with open(path) as f:
        return json.loads("".join(line for line in f if not line.lstrip().startswith("//")))


class JackServer(jack_server.JackServer):
    """The tests' private server (tests/support/jack_server.py) at play's rate and period; `name` lets a
    test reuse the entry a killed server left in JACK's table of servers."""

    def __init__(self, name=None):
        super().__init__("plughost-play", RATE, PERIOD, name=name)


class Recorder:
    """A client that records its input ports in every period, with the JACK frame of each period.

    Play's clock is counted in periods, not read from JACK's frame counter: a server that runs late
    (no real-time scheduling on a loaded machine) lets its frame counter jump over a period, while every
    client still runs once per cycle. So the n-th period after play's first is play's period n.
    """

    def __init__(self, server, name, audio=0, midi=0):
        self.client = server.client(name)
        self.audio = [self.client.inports.register("in%d" % i) for i in range(audio)]
        self.midi = [self.client.midi_inports.register("midi%d" % i) for i in range(midi)]
        self.periods = []   # (frame, [arrays])
        self.events = []    # (port, frame, bytes)
        self.client.set_process_callback(self._process)
        self.client.activate()

    def _process(self, frames):
        start = self.client.last_frame_time
        self.periods.append((start, [port.get_array().copy() for port in self.audio]))
        for index, port in enumerate(self.midi):
            for offset, data in port.incoming_midi_events():
                self.events.append((index, start + offset, bytes(data)))

    def play_periods(self, first_frame, after):
        """(play's clock, blocks) for each period recorded from index `after` on."""
        starts = [frame for frame, _ in self.periods]
        first = starts.index(first_frame)
        return [((index - first) * PERIOD, blocks) for index, (_, blocks) in enumerate(self.periods)
                if index >= max(first, after)]

    def close(self):
        self.client.deactivate()
        self.client.close()


class Sender:
    """A client that writes MIDI messages to its ports at chosen periods and offsets."""

    def __init__(self, server, name, ports):
        self.client = server.client(name)
        self.ports = [self.client.midi_outports.register("out%d" % i) for i in range(ports)]
        self.lock = threading.Lock()
        self.plan = []      # (period number from the start, port, offset, bytes)
        self.sent = []      # (port, frame, bytes)
        self.cycle = None
        self.client.set_process_callback(self._process)
        self.client.activate()

    def start(self, plan):
        with self.lock:
            self.plan = list(plan)
            self.cycle = 0

    def _process(self, frames):
        for port in self.ports:
            port.clear_buffer()
        with self.lock:
            if self.cycle is None:
                return
            start = self.client.last_frame_time
            for period, port, offset, data in self.plan:
                if period == self.cycle:
                    self.ports[port].write_midi_event(offset, data)
                    self.sent.append((port, start + offset, bytes(data)))
            self.cycle += 1

    def close(self):
        self.client.deactivate()
        self.client.close()


class Play:
    """plughost play as a child process, its output read as it comes; with a terminal when `tty`."""

    def __init__(self, patch, server, *extra, tty=False, rows=80, cols=200):
        args = [PLUGHOST, "play", patch, "--server", server.name, "--name", "play", "--plugins", PLUGINS, *extra]
        self.output = ""
        self.lock = threading.Lock()
        self.slave = None
        self.tty = tty
        if tty:
            self.master, self.slave = pty.openpty()
            self.resize(rows, cols, signal_play=False)
            env = dict(os.environ, TERM="xterm", INPUTRC="/dev/null")
            self.process = subprocess.Popen(args, stdin=self.slave, stdout=self.slave, stderr=subprocess.PIPE,
                                            text=True, env=env, preexec_fn=die_with_parent)
            self.stream = os.fdopen(self.master, "rb", buffering=0)
        else:
            self.master = None
            self.process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                            stderr=subprocess.PIPE, preexec_fn=die_with_parent)
            self.stream = self.process.stdout
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            try:
                chunk = self.stream.read(4096) if self.tty else self.stream.read1(4096)
            except (OSError, ValueError, TypeError):
                return
            if not chunk:
                return
            with self.lock:
                self.output += chunk.decode(errors="replace")

    def text(self):
        with self.lock:
            return self.output

    def resize(self, rows, cols, signal_play=True):
        """The terminal's new size, and the SIGWINCH a controlling terminal would send."""
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        if signal_play:
            self.process.send_signal(signal.SIGWINCH)

    def keys(self, data):
        os.write(self.master, data.encode())

    def child(self):
        """The process that runs the plug-ins: the only child of play's only child (the sandbox's init)."""
        def children(pid):
            try:
                with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
                    return [int(child) for child in f.read().split()]
            except OSError:
                return None
        return wait_for(lambda: (children(self.process.pid) or [0]) and children(children(self.process.pid)[0]),
                        "play's child")[0]

    def type(self, line):
        data = (line + "\n").encode()
        if self.master is not None:
            os.write(self.master, data)
        else:
            self.process.stdin.write(data)
            self.process.stdin.flush()

    def first_frame(self):
        def started():
            if self.process.poll() is not None:
                raise AssertionError("play ended early: %s" % self.process.stderr.read())
            return re.search(r"first period at JACK frame (\d+)", self.text())
        found = wait_for(started, "the first period")
        return int(found.group(1))

    def stop(self, sig=signal.SIGINT):
        if self.process.poll() is None:
            self.process.send_signal(sig)
        return self.finish()

    def close(self):
        """After a failed test: no play left running."""
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=WAIT)
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            if stream is not None:
                stream.close()
        if self.master is not None:
            self.stream.close()  # the terminal's master end, which the stream owns
            self.master = None
        if self.slave is not None:
            os.close(self.slave)
            self.slave = None

    def finish(self):
        _, err = self.process.communicate(timeout=WAIT)
        # With a terminal the test holds its other end open, so the reader sees no end: what play wrote
        # is there to read by now.
        self.reader.join(timeout=WAIT if self.slave is None else 1)
        return self.process.returncode, err if isinstance(err, str) else err.decode()


class ServerTest(unittest.TestCase):
    def setUp(self):
        self._folder = tempfile.TemporaryDirectory(prefix="plughost-play-")
        self.folder = self._folder.name
        self.server = JackServer()
        self.addCleanup(self.server.stop)
        self.addCleanup(self._folder.cleanup)

    def path(self, name):
        return os.path.join(self.folder, name)

    def patch_at_server_timing(self, source, name, duration):
        patch = read_patch(source)
        patch.update(sample_rate=RATE, block_size=PERIOD, duration=duration)
        patch.pop("plots", None)
        with open(self.path(name), "w") as f:
            json.dump(patch, f)
        return self.path(name), patch

    def render(self, patch_path):
        result = subprocess.run([PLUGHOST, "render", patch_path, "-q", "-o", self.path("out"), "--plugins", PLUGINS],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)

    def read_wav(self, name):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            rate, data = scipy.io.wavfile.read(self.path(os.path.join("out", name)))
        self.assertEqual(rate, RATE)
        return data.reshape(len(data), -1)

    def play_ports(self):
        probe = self.server.client("after")
        try:
            return [p.name for p in probe.get_ports("play:")]
        finally:
            probe.close()

    def assert_nothing_left(self):
        probe = self.server.client("after")
        try:
            self.assertEqual([p.name for p in probe.get_ports("play:")], [])
        finally:
            probe.close()


class LiveRenderTest(ServerTest):
    """A live run without live input gives what render gives at the same rate and block size."""

    SECONDS = 6  # of play; the recorder joins once play's ports are there and must hear a second or more

    def check_example(self, example, wav):
        patch_path, patch = self.patch_at_server_timing(os.path.join(EXAMPLES, example), example, self.SECONDS + 1)
        self.render(patch_path)
        expected = self.read_wav(wav)
        pins = next(o["pins"] for o in patch["outputs"] if o["file"] == wav)

        recorder = Recorder(self.server, "rec", audio=len(pins))  # running before play's first period
        self.addCleanup(recorder.close)
        # The example itself: its own 44100 Hz and 64 frames give way to the server's.
        play = Play(os.path.join(EXAMPLES, example), self.server, "--seconds", str(self.SECONDS))
        self.addCleanup(play.close)
        first = play.first_frame()
        ports = wait_for(lambda: [p.name for p in recorder.client.get_ports("play:", is_audio=True, is_output=True)]
                         if len(recorder.client.get_ports("play:", is_audio=True, is_output=True)) == len(pins) else None,
                         "play's ports")
        self.assertEqual(ports, ["play:" + pin for pin in pins])
        for port, inlet in zip(ports, recorder.audio):
            recorder.client.connect(port, inlet)
        connected = len(recorder.periods) + 2
        code, err = play.finish()
        self.assertEqual(code, 0, err)
        self.assertIn("at 48000 Hz, 256 frames a period (the server's; the patch's own 44100 Hz and 64 frames are "
                      "overridden)", play.text())

        compared = 0
        for clock, blocks in recorder.play_periods(first, connected):
            if clock + PERIOD > self.SECONDS * RATE:
                break
            for channel in range(len(pins)):
                np.testing.assert_array_equal(blocks[channel], expected[clock:clock + PERIOD, channel],
                                              "%s at clock %d" % (pins[channel], clock))
            compared += 1
        self.assertGreater(compared, RATE // PERIOD, "less than a second of output recorded")
        self.assert_nothing_left()

    def test_glide(self):
        self.check_example("glide.json", "glide.wav")

    def test_filter(self):
        self.check_example("filter.json", "filter_sweep.wav")


class LiveMidiTest(ServerTest):
    """Notes into the live MIDI ports come out of the MIDI hold at the frames they were sent."""

    def test_notes_through_the_hold(self):
        sender = Sender(self.server, "send", 2)
        self.addCleanup(sender.close)
        recorder = Recorder(self.server, "rec", midi=1)
        self.addCleanup(recorder.close)
        play = Play(os.path.join(FIXTURES, "midihold_live.json"), self.server)
        self.addCleanup(play.close)
        play.first_frame()
        wait_for(lambda: len(recorder.client.get_ports("play:", is_midi=True)) == 3, "play's MIDI ports")
        sender.client.connect("send:out0", "play:notes")
        sender.client.connect("send:out1", "play:gate")
        recorder.client.connect("play:hold.MIDI Output", "rec:midi0")
        time.sleep(0.2)
        C4, E4, G4 = 60, 64, 67
        sender.start([
            (2, 0, 10, bytes([0x90, C4, 90])), (2, 0, 11, bytes([0x90, E4, 91])),  # keys down
            (4, 1, 100, bytes([0x91, 36, 100])),                                   # gate on: the keys at 100
            (6, 0, 3, bytes([0x80, C4, 0])),                                        # C4 up
            (9, 1, 255, bytes([0x81, 36, 33])),                                    # gate off
            (12, 0, 0, bytes([0x90, G4, 80])),
            (12, 1, 1, bytes([0x91, 36, 7])),                                      # gate on: E4, G4 at 7
        ])
        wait_for(lambda: len(recorder.events) >= 6, "the hold's output")
        time.sleep(0.2)
        code, err = play.stop()
        self.assertEqual(code, 0, err)

        gate = [(frame, data) for port, frame, data in sender.sent if port == 1]
        out = [(frame, data) for _, frame, data in recorder.events]
        on1, off1, on2 = gate[0][0], gate[1][0], gate[2][0]
        self.assertEqual(out, [
            (on1, bytes([0x90, C4, 100])), (on1, bytes([0x90, E4, 100])),
            (off1, bytes([0x80, C4, 33])), (off1, bytes([0x80, E4, 33])),
            (on2, bytes([0x90, E4, 7])), (on2, bytes([0x90, G4, 7])),
        ][:len(out)])
        self.assertGreaterEqual(len(out), 6)
        self.assert_nothing_left()


class LiveChangeTest(ServerTest):
    """A change typed on the panel takes effect at the next period boundary, and the panel shows it."""

    def test_glide_switched_off(self):
        recorder = Recorder(self.server, "rec", audio=2)
        self.addCleanup(recorder.close)
        play = Play(os.path.join(FIXTURES, "glide_live.json"), self.server, tty=True)
        self.addCleanup(play.close)
        wait_for(lambda: re.search(r"Glide Active\s+ON", play.text()), "the panel")
        recorder.client.connect("play:glide.Input", "rec:in0")
        recorder.client.connect("play:glide.Glide Out", "rec:in1")
        connected = len(recorder.periods) + 2
        wait_for(lambda: len(recorder.periods) > connected + 20, "recorded periods")
        play.type('set glide."Glide Active" OFF')
        wait_for(lambda: re.search(r"Glide Active\s+OFF", play.text()), "the panel to show OFF")
        wait_for(lambda: len(recorder.periods) > 40 and any(
            np.array_equal(b[0], b[1]) for _, b in recorder.periods[-5:]), "the bypassed output")
        code, err = play.stop()
        self.assertEqual(code, 0, err)

        periods = recorder.periods[connected:]
        bypassed = [np.array_equal(b[0], b[1]) for _, b in periods]
        first = bypassed.index(True)
        self.assertGreater(first, 0)
        self.assertTrue(all(bypassed[first:]), "the output follows the input from the change on")
        # Up to the last sample of the period before, the glide still lags: the change is at the boundary.
        _, before = periods[first - 1]
        self.assertNotEqual(before[0][-1], before[1][-1])
        self.assert_nothing_left()


class LiveConnectTest(ServerTest):
    def test_connect_to_system_playback(self):
        play = Play(os.path.join(FIXTURES, "glide_live.json"), self.server, "--connect")
        self.addCleanup(play.close)
        play.first_frame()
        probe = self.server.client("probe")
        self.addCleanup(probe.close)
        self.assertEqual([p.name for p in probe.get_all_connections("play:glide.Input")], ["system:playback_1"])
        self.assertEqual([p.name for p in probe.get_all_connections("play:glide.Glide Out")], ["system:playback_2"])
        self.assertIn("plughost: connected play:glide.Input -> system:playback_1", play.text())
        code, err = play.stop()
        self.assertEqual(code, 0, err)
        self.assertEqual(probe.get_all_connections("system:playback_1"), [])
        self.assert_nothing_left()


def visible(text):
    """Terminal output without its control sequences."""
    return re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b[()][A-Z0-9]|\x1b[=>78]", "", text)


def hostile_patch(folder, behaviour):
    """One fixture module of the given misbehaviour, its output heard."""
    path = os.path.join(folder, "hostile_%s.json" % behaviour)
    with open(path, "w") as f:
        json.dump({"duration": 1, "modules": {"h": {"plugin": "hostile_%s.sem" % behaviour}},
                   "outputs": [{"file": "h.wav", "pins": ["h.Out"]}]}, f)
    return path


SANITIZER_ENV = {"ASAN_OPTIONS": "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:abort_on_error=1:detect_leaks=0",
                 "UBSAN_OPTIONS": "abort_on_error=1"}


@unittest.skipUnless(HOSTILE, "the fixture plug-ins are not built")
class IsolationTest(ServerTest):
    """A plug-in that crashes, exits or hangs under play ends the run as render reports it, the terminal
    given back; the child that runs the plug-ins does not outlive play."""

    # behaviour, exit status; the message is render's own for the same patch
    CASES = [
        ("crash_describe", 3), ("crash_open", 3), ("crash_process", 3), ("abort", 3),
        ("exit_open", 5), ("exit_process", 5), ("loop", 4),
        ("wrong_magic", 2), ("bad_direction", 2), ("huge_name", 2),
        # Breaking out of the sandbox, refused by name as render refuses it.
        ("fork_setsid", 3), ("ptrace_parent", 3), ("kill_parent_term", 3), ("io_uring", 3),
    ]

    def run_tool(self, *args, timeout=()):
        env = dict(os.environ, **SANITIZER_ENV)
        return subprocess.run([PLUGHOST, *args, "--plugins", HOSTILE, *timeout], capture_output=True,
                              text=True, env=env, timeout=WAIT + 60)

    def test_faults_end_play_as_they_end_render(self):
        for behaviour, status in self.CASES:
            with self.subTest(behaviour):
                patch = hostile_patch(self.folder, behaviour)
                # Only the endless loop is cut short; the others keep the default time, which a loaded
                # machine may need (the huge name takes a while to make).
                timeout = ("--timeout", "2") if behaviour == "loop" else ()
                render = self.run_tool("render", patch, "-q", "-o", self.path("out"), timeout=timeout)
                play = self.run_tool("play", patch, "--server", self.server.name, "--name", "play", "--seconds", "3",
                                     timeout=timeout)
                self.assertEqual(render.returncode, status, render.stderr)
                self.assertEqual(play.returncode, status, play.stderr)
                self.assertEqual(play.stderr.splitlines()[-1:], render.stderr.splitlines(), play.stderr)
                self.assertEqual(len(play.stderr.splitlines()), 1, play.stderr)
                wait_for(lambda: not self.play_ports(), "play's ports to go")

    def test_a_stopped_child_ends_with_a_message(self):
        play = Play(hostile_patch(self.folder, "none"), self.server, "--plugins", HOSTILE, "--seconds", "3",
                    "--timeout", "2")
        self.addCleanup(play.close)
        play.first_frame()
        child = play.child()
        os.kill(child, signal.SIGSTOP)
        code, err = play.finish()
        self.assertEqual(code, 4, err)
        self.assertRegex(err, r"^plughost: .*hostile_none\.json: stopped \(signal 19\) and not continued within 2 s\n$")
        self.assertFalse(os.path.exists("/proc/%d" % child), "the stopped child was left")

    def test_the_child_dies_with_play(self):
        play = Play(os.path.join(FIXTURES, "glide_live.json"), self.server)
        self.addCleanup(play.close)
        play.first_frame()
        child = play.child()
        play.process.kill()
        play.process.wait(timeout=WAIT)
        wait_for(lambda: not os.path.exists("/proc/%d" % child), "the child to end with play")
        wait_for(lambda: not self.play_ports(), "play's ports to go")

    def test_a_crash_on_the_panel_gives_the_terminal_back(self):
        for sig in (signal.SIGSEGV, signal.SIGFPE):
            with self.subTest(signal=sig.name):
                play = Play(os.path.join(FIXTURES, "glide_live.json"), self.server, tty=True)
                self.addCleanup(play.close)
                before = termios.tcgetattr(play.slave)
                wait_for(lambda: re.search(r"Glide Active\s+ON", play.text()), "the panel")
                edited = termios.tcgetattr(play.slave)
                self.assertFalse(edited[3] & termios.ECHO, "readline has the terminal while the panel shows")
                play.keys("set glide.")  # half a line typed when it happens
                time.sleep(0.2)
                os.kill(play.child(), sig)
                code, err = play.finish()
                self.assertEqual(code, 3, err)
                self.assertRegex(err, r"^plughost: .*glide_live\.json: crashed \(signal %d\)( in \w+)?\n$" % sig)
                after = termios.tcgetattr(play.slave)
                self.assertEqual(after[3], before[3], "local modes (echo, lines) as they were")
                self.assertTrue(after[3] & termios.ECHO and after[3] & termios.ICANON)
                out = play.text()
                self.assertGreater(out.rfind("\x1b[?25h"), out.rfind("\x1b[?25l"), "the cursor shown at the end")
                self.assertGreater(out.rfind("\x1b[?1049l"), out.rfind("\x1b[?1049h"), "the screen given back")


class PromptTest(ServerTest):
    """The prompt on a terminal: line editing, history, completion, help; and through a pipe."""

    def panel(self, patch=None, **size):
        play = Play(patch or os.path.join(FIXTURES, "glide_live.json"), self.server, tty=True, **size)
        self.addCleanup(play.close)
        wait_for(lambda: re.search(r"Glide Active\s+ON", play.text()), "the panel")
        return play

    def test_editing_history_and_completion(self):
        play = self.panel()
        self.assertRegex(visible(play.text()), r"e\.g\. set glide\.\S")  # a module the patch has
        # A slip mended with the arrow and backspace: O X F, left, rub out the X, F.
        play.keys('set glide."Glide Active" OXF\x1b[D\x7fF\r')
        wait_for(lambda: re.search(r"Glide Active\s+OFF", visible(play.text())), "OFF from the edited line")
        self.assertIn('set glide."Glide Active" OFF', visible(play.text()))  # the echo, retypable
        # The line again from the history, its value changed.
        play.keys("\x1b[A\x7f\x7f\x7fON\r")
        wait_for(lambda: re.search(r"Glide Active\s+ON\s", visible(play.text())[-3000:]), "ON from the history")
        # Completion of the verb, the module and a label that needs its quotes.
        play.keys("se\tgl\t\"Glide Ac\tOFF\r")
        wait_for(lambda: visible(play.text()).count('set glide."Glide Active" OFF') >= 2, "the completed line")
        wait_for(lambda: re.search(r"Glide Active\s+OFF", visible(play.text())[-3000:]), "OFF from completion")
        play.keys("help glide\r")
        wait_for(lambda: "glide lets set:" in visible(play.text()), "help")
        self.assertRegex(visible(play.text()), r"Glide Active\s+one of 0 = OFF, 1 = ON")
        play.keys("help\r")
        wait_for(lambda: "modules: glide (" in visible(play.text()), "help's module list")
        play.keys("\x04")  # Ctrl-D ends like quit
        code, err = play.finish()
        self.assertEqual(code, 0, err)

    def test_the_panel_fits_the_terminal_and_follows_a_resize(self):
        play = Play(os.path.join(FIXTURES, "glides_300.json"), self.server, tty=True, rows=12, cols=60)
        self.addCleanup(play.close)
        found = wait_for(lambda: re.search(r"page 1/(\d+)", visible(play.text())), "a paged panel")
        small_pages = int(found.group(1))
        self.assertGreater(small_pages, 100)  # 300 modules on 12 rows
        for line in re.split(r"\r\n|\r|\n|\x1b\[H|\x1b\[\d*;?\d*H", play.text()):
            self.assertLessEqual(len(visible(line)), 60, line)
        self.assertRegex(visible(play.text()), r"time [\d.]+ s +load [\d.]+ % +xruns \d+ +page \d+/\d+")
        play.keys("\x1b[6~\x1b[6~")  # PgDn twice
        wait_for(lambda: "page 3/%d" % small_pages in visible(play.text()), "page 3")
        mark = len(play.text())
        play.resize(60, 200)
        found = wait_for(lambda: re.search(r"page \d+/(\d+)", visible(play.text()[mark:])), "the panel redrawn")
        self.assertLess(int(found.group(1)), small_pages // 4)
        code, err = play.stop()
        self.assertEqual(code, 0, err)

    def test_declared_digits_are_drawn_and_nothing_else_is_guessed(self):
        def shown(patch_path):
            play = Play(patch_path, self.server, tty=True)
            self.addCleanup(play.close)
            wait_for(lambda: "unit (" in visible(play.text()), "the panel")
            time.sleep(0.3)
            text = visible(play.text())
            self.assertEqual(play.stop()[0], 0)
            return text

        digit_strokes = re.compile(r"_\||\|_")  # a drawn digit's segments, as in "|_|"
        # The patch's display picture names the decoders as its digits.
        text = shown(os.path.join(EXAMPLES, "display.json"))
        self.assertNotIn("d1 (", text)
        self.assertRegex(text, digit_strokes)
        # Without the picture, the decoder's plug-in declares its segments in its contract file: still digits.
        patch = read_patch(os.path.join(EXAMPLES, "display.json"))
        del patch["plots"]
        with open(self.path("undeclared.json"), "w") as f:
            json.dump(patch, f)
        text = shown(self.path("undeclared.json"))
        self.assertNotIn("d1 (", text)
        self.assertRegex(text, digit_strokes)
        # The same plug-in without its contract file declares nothing, and nothing is guessed from its labels.
        bare = self.path("bare")
        os.mkdir(bare)
        shutil.copy(os.path.join(PLUGINS, "kt_7seg.sem"), bare)
        with open(os.path.join(bare, "plain.json"), "w") as f:
            json.dump(patch, f)
        text = shown(os.path.join(bare, "plain.json"))
        self.assertIn("d1 (", text)
        self.assertNotRegex(text, digit_strokes)

    def test_through_a_pipe(self):
        play = Play(os.path.join(FIXTURES, "glide_live.json"), self.server)
        self.addCleanup(play.close)
        play.first_frame()
        example = re.search(r"e\.g\. (set .*); help; quit\n", play.text()).group(1)
        self.assertTrue(example.startswith("set glide."), example)
        play.type(example)  # the prompt's own example is taken as it stands
        play.type('set glide."Glide Active"   OFF')
        play.type("set glide.Nothing 1")
        play.type('set glide."Rise (ms)" fast')
        play.type("help glide")
        wait_for(lambda: "glide lets set:" in play.text(), "the answers")
        text = play.text()
        self.assertIn("plughost: %s\n" % example, text)
        self.assertIn('plughost: set glide."Glide Active" OFF\n', text)
        self.assertIn('Nothing', text.split('plughost: set glide."Glide Active" OFF\n')[1])
        # A word for an audio pin is told in one message that asks for volts, not offered sources.
        self.assertIn('"glide.Rise (ms)" is an audio pin: type volts, a number such as 2.5', text)
        self.assertNotIn("expected volts or a source", text)
        code, err = play.stop()
        self.assertEqual(code, 0, err)


class ConnectFiveTest(ServerTest):
    def test_outputs_pair_with_playback_ports_in_order(self):
        play = Play(os.path.join(FIXTURES, "five_outputs.json"), self.server, "--connect")
        self.addCleanup(play.close)
        play.first_frame()
        probe = self.server.client("probe")
        self.addCleanup(probe.close)
        playback = [p.name for p in probe.get_ports("system:", is_audio=True, is_input=True)]
        self.assertEqual(len(playback), 2)
        outputs = ["play:g1.Input", "play:g1.Glide Out", "play:g2.Input", "play:g2.Glide Out", "play:g3.Glide Out"]
        for output, port in zip(outputs, playback):
            self.assertEqual([p.name for p in probe.get_all_connections(output)], [port])
        for output in outputs[2:]:
            self.assertEqual(probe.get_all_connections(output), [])
        for port in playback:
            self.assertEqual(len(probe.get_all_connections(port)), 1)
        self.assertIn("plughost: left unconnected: play:g2.Input, play:g2.Glide Out, play:g3.Glide Out "
                      "(the server has 2 playback ports)", play.text())
        code, err = play.stop()
        self.assertEqual(code, 0, err)


class ServerErrorsTest(unittest.TestCase):
    def test_no_server(self):
        result = subprocess.run([PLUGHOST, "play", os.path.join(EXAMPLES, "glide.json"), "--server",
                                 "plughost-test-no-such-server-%d" % os.getpid(), "--plugins", PLUGINS],
                                capture_output=True, text=True, timeout=WAIT)
        self.assertEqual(result.returncode, 2)
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertRegex(lines[0], r'^plughost: no JACK server named "plughost-test-no-such-server-\d+" is running; '
                                   r'start one, e\.g\. .*jackd .*-d dummy')

    def test_a_client_name_too_long_is_told_as_such(self):
        result = subprocess.run([PLUGHOST, "play", os.path.join(EXAMPLES, "glide.json"), "--name", "n" * 70,
                                 "--plugins", PLUGINS], capture_output=True, text=True, timeout=WAIT)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stderr, 'plughost: the JACK client name "%s" is 70 characters long; JACK takes 1 to '
                                        '63, choose one with --name\n' % ("n" * 70))

    def test_server_killed_mid_run(self):
        server = JackServer("plughost-play-killed")
        self.addCleanup(server.stop)
        play = Play(os.path.join(EXAMPLES, "glide.json"), server)
        self.addCleanup(play.close)
        play.first_frame()
        server.stop(signal.SIGKILL)
        code, err = play.finish()
        self.assertEqual(code, 1)
        self.assertRegex(err, r"plughost: the JACK server went away.*stopped after")


if __name__ == "__main__":
    unittest.main()
