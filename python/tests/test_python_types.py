"""sehost as Python code expects it: numpy scalars and path objects wherever numbers and paths go,
list pins by their texts, a real IntEnum, documentation in the module, readable reprs, MIDI in every
bytes-like form."""
import enum
import re
import pathlib
import pydoc

import numpy as np
import pytest

import sehost

NUMBERS = [2.5, 2, np.float32(2.5), np.float64(2.5), np.float16(2.5), np.int64(2), np.int32(2), np.uint8(2),
           np.array(2.5)[()]]


@pytest.mark.parametrize("value", NUMBERS, ids=lambda v: type(v).__name__)
def test_every_numpy_scalar_sets_a_number_pin_as_the_python_number_does(value):
    by_numpy, by_python = sehost.Instance("RZ_Glide.sem"), sehost.Instance("RZ_Glide.sem")
    by_numpy.set("Rise (ms)", value)
    by_python.set("Rise (ms)", float(value))
    by_numpy.set("Input", 5)
    by_python.set("Input", 5)
    assert by_numpy.process(300)["Glide Out"].tobytes() == by_python.process(300)["Glide Out"].tobytes()


@pytest.mark.parametrize("value, entry", [(np.int64(1), "Linear"), (np.uint16(0), "Non-Linear"), ("Linear", "Linear"),
                                          (1, "Linear")])
def test_list_pins_take_index_or_text_and_answer_with_the_text(glide, value, entry):
    assert glide.get("Glide System") == "Linear"  # the default, before anything is processed
    glide.set("Glide System", value)
    assert glide.get("Glide System") == entry  # what the module holds from sample 0
    glide.process(1)
    assert glide.get("Glide System") == entry
    assert glide.module.pin("Glide System").default == "Linear"


@pytest.mark.parametrize("value", ["5", b"5", None, [1.0], 1j, True, np.bool_(True)], ids=repr)
def test_what_is_no_number_is_refused_with_its_repr(glide, value):
    with pytest.raises(sehost.PatchError, match=r'"Rise \(ms\)" takes a number, not '):
        glide.set("Rise (ms)", value)


def test_paths_may_be_path_objects(tmp_path):
    source = pathlib.Path(sehost.load("RZ_Glide.sem").path)
    assert sehost.load(source).path == str(source)
    with sehost.Instance(source) as glide:
        assert glide.process(4)["Glide Out"].shape == (4,)


def test_state_is_an_int_enum_in_the_status_reports(glide):
    assert issubclass(sehost.State, enum.IntEnum)
    assert [(s.name, int(s)) for s in sehost.State] == [("STOPPED", 0), ("ONE_OFF", 1), ("STREAMING", 2)]
    glide.set("Input", 5)
    glide.process(64)
    assert all(type(state) is sehost.State for _, _, state in glide.status_reports)


def test_help_shows_the_documentation_and_reprs_say_what_things_are(glide):
    for thing, words in [(sehost.render, "outputs"), (sehost.Instance.process, "Runs the next n samples"),
                         (sehost.Instance.midi, "sequence of ints"), (sehost.render_iter, "chunk"),
                         (sehost.read_patch, "comments"), (sehost.Pin, "One pin"), (sehost.State, "STREAMING")]:
        text = pydoc.render_doc(thing, renderer=pydoc.plaintext)
        assert words.split()[0] in text, thing
    assert sehost.Instance.__doc__.startswith("One module alone")
    plugin = sehost.load("RZ_Glide.sem")
    assert repr(plugin) == f"<sehost.Plugin {plugin.path}, 1 module(s)>"
    assert repr(plugin.modules[0]) == "<sehost.Module 0 RZ_Glide>"
    assert repr(plugin.modules[0].pins[1]) == '<sehost.Pin #1 "Glide Out" out audio>'
    glide.process(10)
    assert repr(glide) == f"<sehost.Instance RZ_Glide of {plugin.path} at 44100 Hz, sample 10>"


def test_the_context_manager_closes_the_module():
    with sehost.Instance("RZ_Glide.sem") as glide:
        glide.process(64)
    assert repr(glide).endswith(", closed>") and glide.clock == 64 and glide.faults == []
    with pytest.raises(sehost.PatchError, match='the instance of "RZ_Glide" is closed'):
        glide.process(1)
    glide.close()  # twice is harmless


NOTE_ON, NOTE_ON_2 = [0x90, 60, 90], [0x90, 64, 90]


@pytest.mark.parametrize("data", [bytes(NOTE_ON + NOTE_ON_2), bytearray(NOTE_ON + NOTE_ON_2),
                                  memoryview(bytes(NOTE_ON + NOTE_ON_2)), NOTE_ON + NOTE_ON_2,
                                  tuple(NOTE_ON + NOTE_ON_2), np.array(NOTE_ON + NOTE_ON_2, dtype=np.uint8)],
                         ids=["bytes", "bytearray", "memoryview", "list", "tuple", "uint8 array"])
def test_midi_takes_every_bytes_like_form_and_several_messages(data):
    hold = sehost.Instance("kt_MidiHold.sem")
    hold.set("#3", 1)
    hold.midi(data, at=10, pin="NOTES Input")
    hold.midi([0x90, 36, 100], at=100, pin="GATE Input")
    out = hold.process(200)["MIDI Output"]
    assert out == [(100, bytes([0x90, 60, 100])), (100, bytes([0x90, 64, 100]))]


@pytest.mark.parametrize("data, message", [
    ([0xF0, 0x7E, 0x7F, 0xF7], "a system-exclusive message"),
    ([0x90, 60], "the MIDI message at byte 0 is cut short"),
    ([0x90, 60, 200], "MIDI byte 2 (200) is a status byte"),
    ([0x90, 256, 1], "a MIDI byte is an int from 0 to 255"),
    ("90 3c 40", "MIDI bytes come as bytes"),
    (b"", "no MIDI bytes given"),
])
def test_midi_that_the_pin_cannot_take_is_refused(data, message):
    hold = sehost.Instance("kt_MidiHold.sem")
    with pytest.raises(sehost.PatchError, match=re.escape(message)):
        hold.midi(data, pin="NOTES Input")


def test_render_takes_midi_inputs_in_the_same_forms():
    patch = {"duration": 0.01, "modules": {"hold": {"plugin": "kt_MidiHold.sem", "set": {"#3": 1}}}}
    answers = []
    for form in (bytes, list, bytearray):
        notes = [(10, form(NOTE_ON + NOTE_ON_2))]
        gate = [(100, form([0x90, 36, 100]))]
        answers.append(sehost.render(patch, inputs={"hold.NOTES Input": notes, "hold.GATE Input": gate}))
    assert answers[0]["hold.MIDI Output"] == [(100, bytes([0x90, 60, 100])), (100, bytes([0x90, 64, 100]))]
    assert answers[1] == answers[0] == answers[2]
