"""Every kind of bad input raises the exception of its kind, carrying the message the command-line tool
prints for the same fault in a patch file."""
import gc
import json
import os
import subprocess

import pytest

import sehost

PLUGHOST = os.environ.get("PLUGHOST")
needs_plughost = pytest.mark.skipif(not PLUGHOST, reason="plughost is not part of this build")


def plughost(*args):
    """The one line plughost prints for a bad input, without its "plughost: " prefix."""
    result = subprocess.run([PLUGHOST, *args], capture_output=True, text=True)  # finds the build's plug-ins itself
    assert result.returncode == 2, result.stderr
    line = result.stderr.strip()
    assert line.startswith("plughost: ") and "\n" not in line
    return line[len("plughost: "):]


def patch_message(tmp_path, module, **top):
    """What plughost says after "<file>:<place>: " about a patch holding one glide named RZ_Glide."""
    patch = tmp_path / "patch.json"
    patch.write_text(json.dumps({"duration": 0.01, **top, "modules": {"RZ_Glide": {"plugin": "RZ_Glide.sem", **module}}}))
    return plughost("render", str(patch), "-o", str(tmp_path)).split(": ", 1)[1]


def open_glide(**arguments):
    return lambda: sehost.Instance("RZ_Glide.sem", **arguments)


def set_glide(pin, value):
    return lambda: sehost.Instance("RZ_Glide.sem").set(pin, value)


SETTINGS = [
    # (what Python does, the same fault in the patch file)
    (set_glide("Glide System", "Curved"), {"set": {"Glide System": "Curved"}}, {}),
    (set_glide("Nope", 1), {"set": {"Nope": 1}}, {}),
    (set_glide("Glide Out", 1), {"set": {"Glide Out": 1}}, {}),
    (set_glide("Glide Active", 70000), {"set": {"Glide Active": 70000}}, {}),
    (open_glide(module=3), {"module": 3}, {}),
    (open_glide(module="Glider"), {"module": "Glider"}, {}),
    (open_glide(sample_rate=500), {}, {"sample_rate": 500}),
    (open_glide(block_size=0), {}, {"block_size": 0}),
    (open_glide(sample_rate=768001), {}, {"sample_rate": 768001}),
    (open_glide(block_size=65537), {}, {"block_size": 65537}),
]


@needs_plughost
@pytest.mark.parametrize("call, module, top", SETTINGS)
def test_bad_values_raise_patch_error_with_the_command_lines_message(tmp_path, call, module, top):
    with pytest.raises(sehost.PatchError) as raised:
        call()
    assert isinstance(raised.value, ValueError)
    assert str(raised.value) == patch_message(tmp_path, module, **top)


@needs_plughost
def test_a_file_that_is_no_plug_in_raises_plugin_error_with_the_command_lines_message(tmp_path):
    fake = tmp_path / "fake.sem"
    fake.write_text("not a library")
    with pytest.raises(sehost.PluginError) as raised:
        sehost.load(str(fake))
    assert isinstance(raised.value, OSError)
    assert str(raised.value) == plughost("info", str(fake))
    with pytest.raises(sehost.PluginError, match="fake.sem: cannot load"):
        sehost.Instance(str(fake))


MISUSE = [
    # (what Python does, the start of the message)
    (lambda g: g.set("Input", 1, at=0), "sample 0 has been processed already (the next is 8)"),
    (lambda g: g.midi(b"\x90\x3c\x40"), 'module "RZ_Glide" has no MIDI input'),
    (lambda g: g.midi(b"\x3c"), "MIDI byte 0 (60) is not a status byte"),
    (lambda g: g.process(-1), "process() takes a number of samples"),
    (lambda g: g.process(64, inputs={"Input": [0.0] * 10}), 'the input for "Input" holds 10 samples'),
    (lambda g: g.process(8, inputs={"Glide System": [0.0] * 8}), '"Glide System" is not an audio input'),
    (lambda g: g.set("Rise (ms)", "fast"), "\"Rise (ms)\" takes a number, not 'fast'"),
    (lambda g: g.get("Glide Out"), '"Glide Out" holds no single value'),
]


@pytest.mark.parametrize("call, message", MISUSE)
def test_calls_that_do_not_fit_the_module_raise_patch_error(glide, call, message):
    glide.process(8)
    with pytest.raises(sehost.PatchError) as raised:
        call(glide)
    assert str(raised.value).startswith(message)
    assert glide.process(8)["Glide Out"].shape == (8,)  # and the instance goes on


def test_a_plug_in_file_runs_at_one_sample_rate_at_a_time():
    first = sehost.Instance("RZ_Glide.sem", sample_rate=44100)
    first.process(1)  # the module opens, and with it the file is held at 44100 Hz
    other = sehost.Instance("RZ_Glide.sem", sample_rate=96000)
    with pytest.raises(sehost.PluginError, match="RZ_Glide.sem' is open at 44100 Hz in this process"):
        other.process(1)
    also = sehost.Instance("RZ_Glide.sem", sample_rate=44100)
    also.process(1)
    del other
    del first, also
    gc.collect()  # and the instances earlier tests left in reference cycles
    fast = sehost.Instance("RZ_Glide.sem", sample_rate=96000)
    fast.set("Input", 5, at=0)
    out = fast.process(200)["Glide Out"]
    assert int(out.searchsorted(0.5)) == 96  # 1 ms at 96 kHz, as the rate it runs at says


BAD_PATCHES = [
    # (patch file text, the exception it raises)
    ('{"duration": 1, "modules": {', sehost.PatchError),
    ('{"duration": 0.1, "modules": {"g": {"plugin": "RZ_Glide.sem"}}, "wires": [["g.Glide Out", "g.Rise (ms)"], '
     '["g.Glide Out", "h.Input"]]}', sehost.PatchError),
    ('{"duration": 0.1, "modules": {"g": {"plugin": "RZ_Glide.sem", "set": {"Input": {"ramp": {"from": 0}}}}}}',
     sehost.PatchError),
    ('{"duration": 0.1, "modules": {"g": {"plugin": "missing.sem"}}}', sehost.PluginError),
    ('{"duration": 0.1, "modules": {"g": {"plugin": "fake.sem"}}}', sehost.PluginError),
]


@needs_plughost
@pytest.mark.parametrize("text, kind", BAD_PATCHES)
def test_bad_patches_raise_with_the_command_lines_message(tmp_path, text, kind):
    (tmp_path / "fake.sem").write_text("not a library")
    patch = tmp_path / "patch.json"
    patch.write_text(text)
    with pytest.raises(kind) as raised:
        sehost.render(str(patch))
    assert str(raised.value) == plughost("render", str(patch), "-o", str(tmp_path))


def test_python_sources_must_fit_the_pins_they_drive():
    patch = {"duration": 0.01, "modules": {"g": {"plugin": "RZ_Glide.sem", "set": {"Input": 1}}}}
    for inputs, message in [({"g.Input": [0.0]}, "set"), ({"g.Glide Out": [0.0]}, "output"),
                            ({"g.Nope": [0.0]}, 'no pin labelled "Nope"'), ({"g.Rise (ms)": [[0.0]]}, "1-D array")]:
        with pytest.raises(sehost.PatchError, match=message):
            sehost.render(patch, inputs=inputs)
    with pytest.raises(sehost.PatchError, match="the duration must lie between 0 and 3600 seconds"):
        sehost.render(patch, seconds=0)


def test_render_keeps_to_the_rate_a_plug_in_file_runs_at():
    holding = sehost.Instance("RZ_Glide.sem", sample_rate=48000)
    holding.process(1)
    patch = {"duration": 0.01, "modules": {"g": {"plugin": "RZ_Glide.sem"}}}
    with pytest.raises(sehost.PluginError, match="is open at 48000 Hz in this process"):
        sehost.render(patch)
    assert sehost.render({**patch, "sample_rate": 48000})["g.Glide Out"].shape == (480,)
    del holding
