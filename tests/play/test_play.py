#!/usr/bin/python3
"""Tests of plughost play against a real JACK server: each test class starts its own jackd (dummy
driver, no real-time scheduling, a private server name) and stops it afterwards. Recorder and sender
clients are python3-jack-client clients on the same server; play's output is compared with
`plughost render` of the same patch at the server's rate and period.

Environment: PLUGHOST, EXAMPLES, SE_PLUGIN_DIR, FIXTURES. Run one group with: test_play.py LiveRenderTest
"""
import ctypes
import json
import os
import pty
import re
import select
import signal
import subprocess
import tempfile
import threading
import time
import unittest
import warnings

import jack
import numpy as np
import scipy.io.wavfile

PLUGHOST = os.environ["PLUGHOST"]
EXAMPLES = os.environ["EXAMPLES"]
PLUGINS = os.environ["SE_PLUGIN_DIR"]
FIXTURES = os.environ["FIXTURES"]
RATE = 48000
PERIOD = 256
WAIT = 60.0  # generous: a loaded two-core machine

# libjack's own diagnostics ("Cannot connect to server socket ...") while a server is being waited for.
jack.set_error_function(lambda message: None)
jack.set_info_function(lambda message: None)


def wait_for(condition, what, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError("timed out waiting for " + what)


def die_with_parent():
    """In a child before exec: SIGTERM when the process that started it ends."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def read_patch(path):
    """A patch file as JSON, its whole-line // comments dropped."""
    with open(path) as f:
        return json.loads("".join(line for line in f if not line.lstrip().startswith("//")))


class JackServer:
    """jackd with the dummy driver under a name of its own, stopped (SIGTERM) by stop().

    A server that is killed outright leaves its entry in JACK's table of servers (eight places, shared
    by the machine) until a server of the same name starts again; `name` lets such a test reuse one.
    jackd gets SIGTERM when the test process dies, so that a test run that is itself killed leaves no
    server behind. It runs in synchronous mode (-S): each cycle waits for every client, so that the
    n-th cycle after play's first is play's n-th period even on a slow machine.
    """

    def __init__(self, name=None):
        self.name = name or "plughost-play-%d-%d" % (os.getpid(), int(time.monotonic() * 1000) % 100000)
        env = dict(os.environ, JACK_NO_AUDIO_RESERVATION="1")
        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            ["jackd", "-S", "--no-realtime", "-n", self.name, "-d", "dummy", "-r", str(RATE), "-p", str(PERIOD)],
            stdout=self.log, stderr=subprocess.STDOUT, env=env, preexec_fn=die_with_parent)
        wait_for(self._answers, "jackd to start")

    def _answers(self):
        try:
            client = jack.Client("probe", servername=self.name, no_start_server=True)
        except jack.JackError:
            return self.process.poll() is not None and self._died()
        client.close()
        return True

    def _died(self):
        self.log.seek(0)
        raise AssertionError("jackd exited with %s: %s" % (self.process.returncode, self.log.read().decode()[-500:]))

    def client(self, name):
        return jack.Client(name, servername=self.name, no_start_server=True)

    def stop(self, sig=signal.SIGTERM):
        if self.process.poll() is None:
            self.process.send_signal(sig)
        try:
            self.process.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(timeout=WAIT)
        self.log.close()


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

    def __init__(self, patch, server, *extra, tty=False):
        args = [PLUGHOST, "play", patch, "--server", server.name, "--name", "play", "--plugins", PLUGINS, *extra]
        self.output = ""
        self.lock = threading.Lock()
        if tty:
            self.master, slave = pty.openpty()
            os.system("stty cols 200 rows 80 < %s" % os.ttyname(slave))
            self.process = subprocess.Popen(args, stdin=slave, stdout=slave, stderr=subprocess.PIPE, text=True,
                                            preexec_fn=die_with_parent)
            os.close(slave)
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
                chunk = self.stream.read1(4096) if self.master is None else os.read(self.master, 4096)
            except OSError:
                return
            if not chunk:
                return
            with self.lock:
                self.output += chunk.decode(errors="replace")

    def text(self):
        with self.lock:
            return self.output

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
            try:
                os.close(self.master)
            except OSError:
                pass

    def finish(self):
        _, err = self.process.communicate(timeout=WAIT)
        self.reader.join(timeout=WAIT)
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
