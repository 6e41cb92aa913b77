"""A private JACK server for tests: jackd with the dummy driver, no real-time scheduling, a name of its own,
in synchronous mode (-S: each cycle waits for every client, so that the n-th cycle after a client's first is
its n-th period even on a slow machine).

jackd gets SIGTERM when the test process that started it dies (PR_SET_PDEATHSIG), so that a test run that is
itself killed leaves no server behind. A server that is killed outright leaves its entry in JACK's table of
servers (eight places, shared by the machine) until a server of the same name starts again; `name` lets such
a test reuse one.

    with JackServer("lv2-test") as server:
        subprocess.run(["jalv", ...], env=server.client_env())
"""
import ctypes
import os
import signal
import subprocess
import tempfile
import time

WAIT = 60.0  # generous: a loaded two-core machine


def wait_for(condition, what, timeout=WAIT):
    """The first true value of condition(), polled; AssertionError naming `what` after `timeout` seconds."""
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


class JackServer:
    """jackd under a private name, started by the constructor (it returns once clients can connect) and
    stopped (SIGTERM, then SIGKILL) by stop() or at the end of a with block."""

    def __init__(self, prefix, rate=48000, period=256, name=None):
        self.name = name or "%s-%d-%d" % (prefix, os.getpid(), int(time.monotonic() * 1000) % 100000)
        self.rate = rate
        self.period = period
        env = dict(os.environ, JACK_NO_AUDIO_RESERVATION="1")
        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            ["jackd", "-S", "--no-realtime", "-n", self.name, "-d", "dummy", "-r", str(rate), "-p", str(period)],
            stdout=self.log, stderr=subprocess.STDOUT, env=env, preexec_fn=die_with_parent)
        try:
            wait_for(self._answers, "jackd to start")
        except BaseException:
            self.stop()
            raise

    def client_env(self, base=None):
        """An environment whose JACK clients connect to this server, and never start one of their own."""
        return dict(base if base is not None else os.environ, JACK_DEFAULT_SERVER=self.name,
                    JACK_NO_START_SERVER="1")

    def client(self, name):
        """A python3-jack-client client of this server."""
        import jack
        return jack.Client(name, servername=self.name, no_start_server=True)

    def ports(self):
        """The names of the server's ports (jack_lsp), or None while it does not answer."""
        result = subprocess.run(["jack_lsp", "-s", self.name], capture_output=True, text=True,
                                env=self.client_env(), timeout=10)
        return result.stdout.split("\n") if result.returncode == 0 else None

    def _answers(self):
        if self.process.poll() is not None:
            self.log.seek(0)
            raise AssertionError("jackd exited with %s: %s" % (self.process.returncode,
                                                                self.log.read().decode(errors="replace")[-500:]))
        # A client of our own, in this process: quick to fail while the server is not up yet, where a
        # jack_lsp per poll costs a process and can hang for as long as it is let.
        import jack
        jack.set_error_function(lambda message: None)
        jack.set_info_function(lambda message: None)
        try:
            probe = jack.Client("probe", servername=self.name, no_start_server=True)
        except jack.JackError:
            return False
        probe.close()
        return True

    def stop(self, sig=signal.SIGTERM):
        if self.process.poll() is None:
            self.process.send_signal(sig)
        try:
            self.process.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(timeout=WAIT)
        self.log.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False
