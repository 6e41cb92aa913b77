"""Ctrl-C stops a long Instance.process() as it stops render(): KeyboardInterrupt long before the call's
end, the instance still usable, its clock where the module stopped (what ran in the interrupted call is
dropped). Each case runs in a child process that sends itself SIGINT from a timer thread."""
import os
import subprocess
import sys
import textwrap

CHILD = textwrap.dedent("""
    import os, signal, threading, time
    import numpy as np
    import sehost

    glide = sehost.Instance("RZ_Glide.sem")
    glide.set("Input", 5)
    glide.process(100)
    before = glide.clock
    asked = 3600 * 44100  # an hour of samples: seconds of work even for a module that sleeps
    sent = []
    def interrupt():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)
    threading.Timer(0.3, interrupt).start()
    try:
        glide.process(asked, inputs={"Input": np.zeros(asked, dtype=np.float32)} if {streamed} else None)
        print("finished")
    except KeyboardInterrupt:
        stopped = glide.clock
        print("interrupted", before, stopped, asked, round(time.monotonic() - sent[0], 4))
        print("goes on", len(glide.process(64)["Glide Out"]), glide.clock - stopped)
""")


def run(streamed):
    code = CHILD.replace("{streamed}", str(streamed))
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=os.environ, timeout=300)
    assert result.returncode == 0, result.stderr
    return result.stdout.splitlines()


def test_ctrl_c_stops_a_long_process_and_the_instance_goes_on():
    for streamed in (False, True):
        first, second = run(streamed)
        word, before, stopped, asked, seconds = first.split()
        assert word == "interrupted"
        before, stopped, asked = int(before), int(stopped), int(asked)
        # Stopped before the end: not every sample asked for ran.
        assert before < stopped < before + asked
        assert stopped % 64 == 0  # at a block's end: the module's blocks were whole
        assert second == "goes on 64 64"
        print(f"streamed={streamed}: KeyboardInterrupt {seconds} s after SIGINT, at sample {stopped} of {asked}")
