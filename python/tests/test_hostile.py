"""Values from Python that no patch would hold, on every input of every module: each is either refused
with PatchError or reaches the module, and the interpreter survives either way."""
import math
import shutil

import numpy as np
import pytest

import sehost

PLUGINS = ["RZ_Glide.sem", "RZ_BiQuad_Filter_Coeff.sem", "kt_MidiHold.sem", "kt_7seg.sem"]
VALUES = [math.nan, math.inf, -math.inf, 1e30, -1e30, -1, 0, 32767, -32768, 2**31, "", True]
HOSTILE_SAMPLES = np.array([np.nan, np.inf, -np.inf, 3e38, -3e38, 1e-45, 0.0, -1.0], dtype=np.float32)


def modules():
    for plugin in PLUGINS:
        for module in sehost.load(plugin).modules:
            yield pytest.param(plugin, module.index, id=f"{plugin}-{module.index}")


@pytest.mark.parametrize("plugin, index", modules())
def test_hostile_values_are_refused_or_survived(plugin, index):
    instance = sehost.Instance(plugin, module=index, block_size=7)
    settable = [pin for pin in instance.module.pins if (pin.gui or pin.direction == "in") and pin.type != "midi"]
    for at, value in enumerate(VALUES):
        for pin in settable:
            name = instance.module.pins[pin.index].label + f"#{pin.index}"
            try:
                instance.set(name, value, at=at * 3)
            except sehost.PatchError:
                pass
    audio = {f"{pin.label}#{pin.index}": np.resize(HOSTILE_SAMPLES, 50) for pin in settable if pin.type == "audio"}
    out = instance.process(50, inputs=audio)
    midi_inputs = [pin for pin in instance.module.pins if pin.type == "midi" and pin.direction == "in"]
    for pin in midi_inputs:
        for message in ([0x80, 127, 127], [0x90, 127, 127], [0xB0, 127, 127], [0xFF], [0xF1, 127]):
            instance.midi(bytes(message), pin=f"{pin.label}#{pin.index}")
        with pytest.raises(sehost.PatchError, match="system-exclusive"):
            instance.midi(bytes([0xF0, 127, 127, 0xF7]), pin=f"{pin.label}#{pin.index}")
    instance.process(50)
    assert all(len(values) == 50 for values in out.values() if isinstance(values, np.ndarray))


def test_a_plugin_rebuilt_under_a_live_instance_keeps_it_running(tmp_path):
    # A rebuild writes over the file a live Instance came from; the Instance runs from its own copy, so
    # it keeps rendering what it rendered, and loading the file again gives the new plug-in.
    glide_file = sehost.load("RZ_Glide.sem").path
    other_file = sehost.load("kt_MidiHold.sem").path
    copy = tmp_path / "copy.sem"
    shutil.copyfile(glide_file, copy)
    live = sehost.Instance(copy)
    step = np.full(256, 0.5, dtype=np.float32)
    before = live.process(256, inputs={"Input": step})["Glide Out"]

    shutil.copyfile(other_file, copy)  # as a rebuild does
    after = live.process(256, inputs={"Input": step})["Glide Out"]
    assert np.all(np.isfinite(after)) and after[-1] == pytest.approx(0.5)
    assert before.shape == after.shape

    assert [m.name for m in sehost.load(copy).modules] == [m.name for m in sehost.load(other_file).modules]
    assert sehost.load(copy, reload=True).modules[0].name == sehost.load(other_file).modules[0].name

    copy.write_bytes(b"")  # truncated to nothing: the live instance still runs, a new load is refused
    assert np.all(np.isfinite(live.process(64)["Glide Out"]))
    with pytest.raises(sehost.PluginError, match="empty file"):
        sehost.load(copy, reload=True)
