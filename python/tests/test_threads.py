"""Processing releases the GIL: modules and patches run in several threads at once, each with the
results it would have alone."""
import sys
import threading

import numpy as np
import pytest

import sehost

LONG = 20 * 44100
SHORT = 4410


def pitch_sweep(instance, samples):
    """Sets the coefficient generator up to compute per sample (a streamed pitch in Realtime quality)
    and answers the call that runs it."""
    instance.set("Filter Type", "LPF B")
    ramp = np.linspace(0.3, 0.9, samples, dtype=np.float32)
    return lambda: instance.process(samples, inputs={"Pitch/Freq": ramp})["(*) a0"]


@pytest.fixture
def no_forced_switches():
    """The interpreter hands the GIL to another thread only when the holder lets it go."""
    saved = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    yield
    sys.setswitchinterval(saved)


def test_instances_process_in_two_threads_at_once(no_forced_switches):
    results = {}
    entered = threading.Event()

    def long_run():
        run = pitch_sweep(sehost.Instance("RZ_BiQuad_Filter_Coeff.sem"), LONG)
        entered.set()
        results["long"] = run()  # this thread keeps the GIL up to here, and inside only if process() keeps it

    worker = threading.Thread(target=long_run)
    worker.start()
    entered.wait()
    short = pitch_sweep(sehost.Instance("RZ_BiQuad_Filter_Coeff.sem"), SHORT)()
    overlapped = "long" not in results
    worker.join()
    assert overlapped, "the short run waited for the long one"
    alone = pitch_sweep(sehost.Instance("RZ_BiQuad_Filter_Coeff.sem"), SHORT)()
    np.testing.assert_array_equal(short, alone)
    assert results["long"].shape == (LONG,)


def test_patches_render_in_two_threads_at_once(no_forced_switches):
    # The coefficient generator computing per sample for a long while: a sine on its pitch, Realtime.
    long_patch = {"duration": 30, "modules": {"f": {"plugin": "RZ_BiQuad_Filter_Coeff.sem", "set": {
        "Filter Type": "LPF B", "Pitch/Freq": {"sine": {"frequency": 1, "amplitude": 2, "offset": 5}}}}}}
    short_patch = {**long_patch, "duration": 0.2}
    results = {}
    entered = threading.Event()

    def long_run():
        entered.set()
        results["long"] = sehost.render(long_patch)

    worker = threading.Thread(target=long_run)
    worker.start()
    entered.wait()
    short = sehost.render(short_patch)
    overlapped = "long" not in results
    worker.join()
    assert overlapped, "the short render waited for the long one"
    assert short["f.(*) a0"].tobytes() == sehost.render(short_patch)["f.(*) a0"].tobytes()
    assert results["long"]["f.(*) a0"].tobytes()[:len(short["f.(*) a0"].tobytes())] == short["f.(*) a0"].tobytes()
