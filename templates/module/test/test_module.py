"""The modules from Python: sehost.Instance runs each in process on the reference host's core.

ctest runs it with the plug-in's path in MY_PLUGIN and the installed sehost on PYTHONPATH; by hand:
    MY_PLUGIN=build/plugins/my_vca.sem PYTHONPATH=<prefix>/lib/python3.X/dist-packages python3 -m pytest test
"""
import os

import numpy as np
import sehost

PLUGIN = os.environ.get("MY_PLUGIN", "build/plugins/my_vca.sem")


def test_vca_multiplies_by_its_gain_and_sleeps_when_still():
    with sehost.Instance(PLUGIN, "my_vca", sample_rate=48000, block_size=64) as vca:
        signal = np.linspace(-0.5, 0.5, 4800, dtype=np.float32)
        vca.set("Gain", 5)  # volts: half gain
        out = vca.process(4800, inputs={"Signal In": signal})["Signal Out"]
        np.testing.assert_allclose(out, signal * np.float32(0.5), rtol=1e-6)
        vca.set("Response", "Squared")
        vca.set("Signal In", 2)
        out = vca.process(1024)["Signal Out"]
        assert out[-1] == np.float32(0.2) * (np.float32(0.5) * np.float32(0.5))
        assert vca.sleeping


def test_note_to_cv_follows_the_last_note():
    with sehost.Instance(PLUGIN, "my_note_cv", sample_rate=48000, block_size=64) as cv:
        cv.midi([0x90, 69, 100], at=100)
        cv.midi([0x80, 69, 0], at=1000)
        out = cv.process(2000)
        assert out["Pitch"][100] == np.float32(0.5)  # 5 V: A 440 Hz
        assert (out["Gate"][100:1000] == 1).all() and (out["Gate"][1000:] == 0).all()
