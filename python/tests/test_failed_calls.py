"""A call that raises changes nothing: the clock, the recordings and the pins stay as they were, and the
instance answers the next call as if the failed one had not been made."""
import numpy as np
import pytest

import sehost

FAILING = [
    # (the call, the exception)
    (lambda g: g.process(2**40), MemoryError),  # arrays larger than any memory
    (lambda g: g.process(64, inputs={"Input": np.zeros(10, np.float32)}), sehost.PatchError),
    (lambda g: g.process(8, inputs={"Input": np.zeros(8), "Nope": np.zeros(8)}), sehost.PatchError),
    (lambda g: g.set("Input", 1, at=10), sehost.PatchError),  # a past sample
    (lambda g: g.set("Rise (ms)", "fast", at=200), sehost.PatchError),
    (lambda g: g.set("Glide System", "Sideways"), sehost.PatchError),
    (lambda g: g.midi(b"\x90\x3c\x40"), sehost.PatchError),
    (lambda g: g.get("Glide Out"), sehost.PatchError),
]


def glide_after(calls):
    """A glide with a streamed input, run 100 samples, then the calls made (their errors ignored), then
    100 samples more: what the second run answers."""
    glide = sehost.Instance("RZ_Glide.sem", block_size=16)
    ramp = np.linspace(0, 0.5, 200, dtype=np.float32)
    glide.set("Rise (ms)", 2)
    glide.process(100, inputs={"Input": ramp[:100]})
    clock, reports = glide.clock, list(glide.status_reports)
    for call, error in calls:
        with pytest.raises(error):
            call(glide)
        assert glide.clock == clock
        assert glide.status_reports == reports
    return glide.process(100, inputs={"Input": ramp[100:]}), glide


@pytest.mark.parametrize("call, error", FAILING)
def test_a_failed_call_leaves_the_instance_as_it_was(call, error):
    after_failure, glide = glide_after([(call, error)])
    untouched, _ = glide_after([])
    assert glide.clock == 200
    assert after_failure["Glide Out"].tobytes() == untouched["Glide Out"].tobytes()
    assert after_failure.keys() == untouched.keys()
    assert glide.faults == []


def test_process_too_long_for_memory_fails_before_the_clock_moves():
    glide = sehost.Instance("RZ_Glide.sem")
    glide.process(5)
    with pytest.raises(MemoryError):
        glide.process(2**40)
    assert glide.clock == 5
    assert glide.process(1)["Glide Out"].shape == (1,)
    assert glide.clock == 6
