"""sehost.render: patches run by the patch-file library give what the command-line tool writes, bit for
bit, and take sources that only Python has."""
import json
import os
import pathlib
import re
import subprocess
import warnings

import mido
import numpy as np
import pytest
import scipy.io.wavfile

import sehost

EXAMPLES = pathlib.Path(os.environ.get("EXAMPLES", pathlib.Path(__file__).parents[2] / "examples")).resolve()
PLUGHOST = os.environ.get("PLUGHOST")
TICKS_PER_SECOND = 1920  # plughost's MIDI files: 960 ticks per quarter note at 120 beats per minute


def patch_dict(path):
    """A patch file as a dict: its comments dropped."""
    text = re.sub(r"/\*.*?\*/", "", pathlib.Path(path).read_text(), flags=re.S)
    return json.loads("\n".join(line for line in text.splitlines() if not line.strip().startswith("//")))


def as_number(path, pin, value):
    """A list pin's entry text as the index the CSV files hold."""
    if not isinstance(value, str):
        return value
    module, label = pin.split(".", 1)
    settings = patch_dict(path)["modules"][module]
    plugin = sehost.load(settings["plugin"])
    which = settings.get("module", 0)
    chosen = plugin.modules[which] if isinstance(which, int) else next(m for m in plugin.modules if m.name == which)
    return chosen.pin(label).entries.index(value)


def value_at(changes, clock):
    value = None
    for change_clock, change_value in changes:
        if change_clock > clock:
            break
        value = change_value
    return value


@pytest.fixture(scope="module", params=["glide", "filter", "midihold", "display"])
def example(request, tmp_path_factory):
    """(patch path, the folder plughost rendered it into, what sehost.render answered)."""
    if not PLUGHOST:
        pytest.skip("plughost is not part of this build")
    path = EXAMPLES / f"{request.param}.json"
    folder = tmp_path_factory.mktemp(request.param)
    subprocess.run([PLUGHOST, "render", str(path), "-o", str(folder), "--plugins", *sehost.plugin_dirs], check=True,
                   capture_output=True)
    return path, folder, sehost.render(str(path))


def test_render_equals_the_command_lines_files(example):
    path, folder, answer = example
    outputs = patch_dict(path)["outputs"]
    assert outputs
    for output in outputs:
        file = folder / output["file"]
        pins = output["pins"]
        if file.suffix == ".wav":
            with warnings.catch_warnings():
                warnings.simplefilter("error")  # the files hold no chunk a reader has to skip
                _, channels = scipy.io.wavfile.read(file)
            channels = channels.reshape(len(channels), -1)
            for k, pin in enumerate(pins):
                assert answer[pin].dtype == np.float32
                assert answer[pin].tobytes() == channels[:, k].astype(np.float32).tobytes(), pin
        elif file.suffix == ".csv":
            rows = [line.split(",") for line in file.read_text().splitlines()]
            assert rows[0][2:] == pins
            clocks = sorted({clock for pin in pins for clock, _ in answer[pin]})
            assert [int(row[0]) for row in rows[1:]] == clocks
            for row in rows[1:]:
                for pin, cell in zip(pins, row[2:]):
                    held = as_number(path, pin, value_at(answer[pin], int(row[0])))
                    assert np.float32(cell) == np.float32(held), (pin, row[0])
        else:
            tracks = {track.name: track for track in mido.MidiFile(file).tracks}
            for pin in pins:
                written, tick = [], 0
                for message in tracks[pin]:
                    tick += message.time
                    if not message.is_meta:
                        written.append((tick, bytes(message.bytes())))
                expected, last = [], 0
                for clock, data in answer[pin]:
                    last = max(last, round(clock / 44100 * TICKS_PER_SECOND))
                    expected.append((last, data))
                assert written == expected and written, pin


def test_a_dict_patch_renders_like_its_file(example, monkeypatch):
    path, _, answer = example
    monkeypatch.chdir(path.parent)  # relative media names are looked for in the working folder
    again = sehost.render(patch_dict(path))
    assert again.keys() == answer.keys()
    for key, value in answer.items():
        if isinstance(value, np.ndarray):
            assert value.tobytes() == again[key].tobytes(), key
        else:
            assert value == again[key], key


def test_answer_holds_the_pins_asked_for_by_their_patch_names():
    display = patch_dict(EXAMPLES / "display.json")
    # By default the pins of the patch's files and pictures; every output and GUI pin without them.
    assert sehost.render(display, seconds=0.01).keys() == set(display["outputs"][0]["pins"])
    bare = {key: value for key, value in display.items() if key not in ("outputs", "plots")}
    assert {"unit.Value Out#15", "unit.Value Out#12", "unit.A", "d7.I"} <= sehost.render(bare, seconds=0.01).keys()
    asked = ["unit.Value Out#15", "d1.INPUT", "d2.INPUT", "d1.A"]
    answer = sehost.render(str(EXAMPLES / "display.json"), seconds=0.25, outputs=asked)
    assert list(answer) == asked
    # 3.14159 with 5 places, 2.71828 from 0.1 s, then -12.5 with 2 places from 0.2 s
    assert answer["unit.Value Out#15"] == [(0, pytest.approx(3.14159)), (4410, pytest.approx(2.71828)), (8820, -12.5)]
    assert answer["d1.INPUT"] == [(0, 3), (4410, 2), (8820, 11)]
    assert answer["d2.INPUT"] == [(0, 13), (8820, 12)]
    assert answer["d1.A"] == [(0, 1.0), (8820, 0.0)]


def test_a_picture_of_a_declared_view_answers_the_pins_the_plug_in_declares(monkeypatch):
    filter_patch = patch_dict(EXAMPLES / "filter.json")
    named = sehost.render(filter_patch, seconds=0.01)
    # The same pictures with each module standing for the coefficient outputs its plug-in declares.
    for plot in filter_patch["plots"]:
        plot["coefficients"] = plot["coefficients"][0].split(".")[0]
    monkeypatch.chdir(EXAMPLES)
    declared = sehost.render(filter_patch, seconds=0.01)
    assert declared.keys() == named.keys()
    assert {"sweep.(*) a0", "types.b2"} <= declared.keys()


def test_an_array_drives_an_unwired_input_as_an_instance_input_would():
    ramp = np.linspace(-0.3, 0.4, 4410, dtype=np.float32)
    settings = {"Glide System": "Non-Linear", "Rise (ms)": 20, "Fall (ms)": 5}
    patch = {"duration": 0.1, "modules": {"g": {"plugin": "RZ_Glide.sem", "set": settings}}}
    rendered = sehost.render(patch, inputs={"g.Input": ramp})["g.Glide Out"]
    alone = sehost.Instance("RZ_Glide.sem")
    for pin, value in settings.items():
        alone.set(pin, value)
    assert rendered.tobytes() == alone.process(4410, inputs={"Input": ramp})["Glide Out"].tobytes()


SAME_RUN = [
    # (plugin, module, block size, settings as a patch's "set" takes them with times in samples, MIDI in)
    ("RZ_Glide.sem", 0, 16, {"Input": [(0, 0), (40, 5), (300, -2)], "Rise (ms)": [(0, 2), (200, 0.5)],
                             "Glide System": [(0, "Non-Linear")], "Glide Active": [(0, "ON"), (350, "OFF")]}, {}),
    ("kt_7seg.sem", 0, 64, {"INPUT": [(0, 9), (100, 7), (101, 12), (250, 3)]}, {}),
    ("kt_7seg.sem", 1, 7, {"Decimal Places": [(0, 2)], "Value Out#12": [(0, 5.0), (90, -12.25)],
                           "increment": [(150, 1.0)]}, {}),
    ("kt_MidiHold.sem", 0, 32, {"#3": [(0, 2)]},
     {"NOTES Input": [(10, [0x90, 60, 90]), (12, [0x90, 64, 90]), (200, [0x80, 60, 0])],
      "GATE Input": [(100, [0x90, 36, 100]), (300, [0x80, 36, 40])]}),
]


@pytest.mark.parametrize("plugin, module, block, settings, midi", SAME_RUN, ids=lambda case: str(case))
def test_an_instance_answers_what_a_render_of_its_module_alone_answers(plugin, module, block, settings, midi):
    # The same settings through a patch (steps, Python's MIDI) and through set() and midi() calls: both
    # run through one driver, so every output, GUI pin and value change is the same to the bit.
    rate, frames = 44100, 400
    steps = {pin: {"steps": [[clock / rate, value] for clock, value in changes]} for pin, changes in settings.items()}
    patch = {"duration": frames / rate, "block_size": block,
             "modules": {"m": {"plugin": plugin, "module": module, "set": steps}}}
    rendered = sehost.render(patch, inputs={f"m.{pin}": [(clock, bytes(message)) for clock, message in messages]
                                            for pin, messages in midi.items()})

    alone = sehost.Instance(plugin, module=module, block_size=block)
    gui = {pin.index for pin in alone.module.pins if pin.gui}
    timed = []
    for pin, changes in settings.items():  # values from sample 0 first, as a patch's start gives them
        for clock, value in changes:
            if clock == 0 and alone.module.pin(pin).index not in gui:
                alone.set(pin, value)
            else:
                timed.append((clock, pin, value))
    for clock, pin, value in sorted(timed, key=lambda change: change[0]):
        alone.set(pin, value, at=clock)
    for pin, messages in midi.items():
        for clock, message in messages:
            alone.midi(message, at=clock, pin=pin)
    answered = alone.process(frames)

    assert list(rendered) == [f"m.{key}" for key in answered]
    for key, value in answered.items():
        if isinstance(value, np.ndarray):
            assert value.tobytes() == rendered[f"m.{key}"].tobytes(), key
        else:
            assert value == rendered[f"m.{key}"], key
    assert any(len(value) > 1 for value in answered.values())  # something changed after sample 0


def test_an_unwired_input_answers_the_samples_its_module_read():
    # An input's samples are what the host filled its buffer with: an array then silence, a default, the
    # steps of a setting, or for a wired input its output's samples.
    patch = {"duration": 300 / 44100, "block_size": 48,
             "modules": {"g": {"plugin": "RZ_Glide.sem", "set": {"Rise (ms)": {"steps": [[0, 1], [100 / 44100, 3]]}}},
                         "h": {"plugin": "RZ_Glide.sem"}},
             "wires": [["g.Glide Out", "h.Input"]]}
    ramp = np.linspace(-0.5, 0.5, 130, dtype=np.float32)
    answer = sehost.render(patch, inputs={"g.Input": ramp},
                           outputs=["g.Input", "g.Rise (ms)", "g.Fall (ms)", "h.Input", "g.Glide Out"])
    np.testing.assert_array_equal(answer["g.Input"], np.concatenate([ramp, np.zeros(170, np.float32)]))
    np.testing.assert_array_equal(answer["g.Rise (ms)"], np.repeat(np.float32([0.1, 0.3]), [100, 200]))
    np.testing.assert_array_equal(answer["g.Fall (ms)"], np.full(300, np.float32(1.0)))  # its default, 10 V
    assert answer["h.Input"].tobytes() == answer["g.Glide Out"].tobytes()


def test_midi_from_python_drives_a_midi_input():
    patch = {"duration": 0.01, "modules": {"hold": {"plugin": "kt_MidiHold.sem", "set": {"#3": 1}}}}
    notes = [(10, bytes([0x90, 60, 90])), (11, bytes([0x90, 64, 90]))]
    gate = [(100, bytes([0x90, 36, 100])), (200, bytes([0x80, 36, 40]))]
    out = sehost.render(patch, inputs={"hold.NOTES Input": notes, "hold.GATE Input": gate})["hold.MIDI Output"]
    assert out == [(100, bytes([0x90, 60, 100])), (100, bytes([0x90, 64, 100])),
                   (200, bytes([0x80, 60, 40])), (200, bytes([0x80, 64, 40]))]


def test_seconds_sets_the_length_of_the_run():
    answer = sehost.render(str(EXAMPLES / "glide.json"), seconds=0.25)
    assert answer["linear.Glide Out"].shape == (11025,)
