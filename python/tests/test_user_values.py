"""Values as Python users write them: times in seconds or samples, True/False on OFF/ON lists, numpy
integers wherever ints go, automation from arrays and (time, value) pairs, mido's messages and files,
an instance's settings saved and restored, descriptions that pickle; and what no pin takes (arrays,
masked values, hostile numbers, values outside a pin's range) refused with the pin and what it takes."""
import math
import pickle
import re

import numpy as np
import pytest

import sehost

RATE = 44100


def glide_out(instance, n=2000):
    return instance.process(n)["Glide Out"]


# ---- refused, naming the pin and what it takes --------------------------------------------------------

class IndexRaises:
    def __index__(self):
        raise ArithmeticError("no index today")


class IndexGivesFloat:
    def __index__(self):
        return 1.5


class FloatGivesText:
    def __float__(self):
        return "3"


REFUSED = [
    # (pin, value, what the message says)
    ("Rise (ms)", np.array(3.0), '"Rise (ms)" takes a number, not array(3.) (an array is no single value)'),
    ("Rise (ms)", np.array([3.0]), '"Rise (ms)" takes a number, not an array of shape (1,): an array is automation'),
    ("Glide System", np.array("Linear"), '"Glide System" takes a number'),
    ("Rise (ms)", np.ma.masked, '"Rise (ms)" takes a number, not masked'),
    ("Rise (ms)", np.complex64(1), '"Rise (ms)" takes a number'),
    ("Rise (ms)", IndexRaises(), '"Rise (ms)" takes a number; reading'),
    ("Rise (ms)", IndexGivesFloat(), '"Rise (ms)" takes a number; reading'),
    ("Rise (ms)", FloatGivesText(), '"Rise (ms)" takes a number; reading'),
    ("Rise (ms)", 10 ** 400, '"Rise (ms)" takes a number; reading'),
    ("Rise (ms)", math.nan, '"Rise (ms)" takes a finite number, not nan'),
    ("Rise (ms)", -math.inf, '"Rise (ms)" takes a finite number'),
    ("Rise (ms)", -50, '"Rise (ms)" takes 0 to 5000 V (its range "5000,0,5000,0"), not -50'),
    ("Rise (ms)", 1e9, '"Rise (ms)" takes 0 to 5000 V'),
    ("Reset Level", 10.5, '"Reset Level" takes 0 to 10 V (its range "10,0,10,0")'),
    ("Glide System", True, '"Glide System" takes True or False only as a list of OFF and ON'),
    ("Glide System", 1.5, '"Glide System" takes a whole number'),
]


@pytest.mark.parametrize("pin, value, message", REFUSED, ids=lambda v: repr(v)[:30])
def test_what_a_pin_cannot_take_is_a_patch_error_naming_it(glide, pin, value, message):
    with pytest.raises(sehost.PatchError) as raised:
        glide.set(pin, value)
    assert str(raised.value).startswith(message), str(raised.value)
    assert glide.process(8)["Glide Out"].shape == (8,)  # and the instance goes on


@pytest.mark.parametrize("call, kind, message", [
    (lambda g: g.process(64.0), TypeError, "process() takes a whole number of samples as an int, not 64.0"),
    (lambda g: g.process(np.array(64)), TypeError, "process() takes a whole number of samples"),
    (lambda g: g.set("Input", 1, at="3"), TypeError, "at= takes samples as an int or seconds as a float"),
    (lambda g: g.set("Input", 1, at=True), TypeError, "at= takes samples as an int or seconds as a float"),
    (lambda g: g.set("Input", 1, at=math.nan), sehost.PatchError, "at= takes a finite time"),
    (lambda g: g.set("Input", 1, at=-0.5), sehost.PatchError, "a time must be sample 0 or later"),
    (lambda g: g.set("Rise (ms)", np.ones(4)), sehost.PatchError, '"Rise (ms)" takes a number, not an array'),
    (lambda g: g.set("Rise (ms)", [(0, 1), (10, -3)]), sehost.PatchError, '"Rise (ms)" takes 0 to 5000 V'),
    (lambda g: g.set("Rise (ms)", [1, 2], rate=1e-300), sehost.PatchError, "the automation must end within"),
    (lambda g: sehost.Instance("RZ_Glide.sem", module=0.0), TypeError, "module= takes an index (an int) or a name"),
    (lambda g: sehost.Instance("RZ_Glide.sem", sample_rate=math.inf), sehost.PatchError,
     "the sample rate must lie between 1000 and 768000 Hz"),
])
def test_values_of_the_wrong_kind_say_what_is_taken(glide, call, kind, message):
    with pytest.raises(kind) as raised:
        call(glide)
    assert type(raised.value) is kind and str(raised.value).startswith(message), str(raised.value)


# ---- taken as written ------------------------------------------------------------------------------

@pytest.mark.parametrize("value, entry", [(True, "ON"), (np.bool_(False), "OFF"), (False, "OFF"), ("ON", "ON")])
def test_true_and_false_choose_on_an_off_on_list(glide, value, entry):
    glide.set("Glide Active", value)
    assert glide.get("Glide Active") == entry


def test_at_counts_samples_as_an_int_and_seconds_as_a_float():
    def step_at(at):
        glide = sehost.Instance("RZ_Glide.sem")
        glide.set("Rise (ms)", 0)
        glide.set("Input", 5, at=at)
        return int(np.argmax(glide_out(glide, 4000) > 0))

    assert step_at(100) == step_at(np.int64(100)) == step_at(np.uint16(100)) == 100
    assert step_at(0.05) == step_at(np.float32(0.05)) == round(0.05 * RATE)  # 3.5 would be 3.5 s, not 3
    hold = sehost.Instance("kt_MidiHold.sem")
    hold.set("#3", 1)
    hold.midi([0x90, 60, 100], at=0.001, pin="NOTES Input")
    hold.midi([0x90, 36, 100], at=np.int64(100), pin="GATE Input")
    assert hold.process(200)["MIDI Output"] == [(100, bytes([0x90, 60, 100]))]


def test_numpy_integers_go_wherever_ints_go():
    glide = sehost.Instance("RZ_Glide.sem", module=np.int64(0), block_size=np.int32(32))
    assert glide.block_size == 32 and glide.process(np.int64(40))["Glide Out"].shape == (40,)
    iterator = sehost.render_iter({"duration": 0.01, "modules": {"g": {"plugin": "RZ_Glide.sem"}}},
                                  chunk=np.int64(100), block_size=np.int16(16))
    assert len(iterator) == 5 and len(next(iterator)["g.Glide Out"]) == 100 and len(iterator) == 4


def test_automation_from_an_array_or_pairs_equals_timed_sets():
    values = np.array([0, 0, 5, 5, 5, 2, 2, 8], dtype=float)
    by_hand, by_array, by_pairs = (sehost.Instance("RZ_Glide.sem") for _ in range(3))
    for glide in (by_hand, by_array, by_pairs):
        glide.set("Rise (ms)", 0)
        glide.set("Fall (ms)", 0)
        glide.process(10)
    for i, value in enumerate(values):
        by_hand.set("Input", value, at=10 + i * 441)
    by_array.set("Input", values, rate=100, at=10)  # 100 values per second from sample 10
    by_pairs.set("Input", [(10 + i * 441, value) for i, value in enumerate(values)])
    expected = glide_out(by_hand, 4000)
    assert glide_out(by_array, 4000).tobytes() == expected.tobytes()
    assert glide_out(by_pairs, 4000).tobytes() == expected.tobytes()
    # In a patch dict, sehost.steps makes the same automation from the array.
    patch = {"duration": 4010 / RATE, "modules": {"g": {"plugin": "RZ_Glide.sem", "set": {
        "Rise (ms)": 0, "Fall (ms)": 0, "Input": sehost.steps(values, rate=100, start=10 / RATE)}}}}
    assert sehost.render(patch)["g.Glide Out"][10:].tobytes() == expected.tobytes()


def test_mido_messages_and_files_are_midi():
    mido = pytest.importorskip("mido")
    song = mido.MidiFile(ticks_per_beat=480)
    track = mido.MidiTrack()
    song.tracks.append(track)
    track.append(mido.MetaMessage("set_tempo", tempo=500000))  # 0.5 s a beat
    track.append(mido.Message("note_on", note=60, velocity=100, time=0))
    track.append(mido.Message("note_on", note=64, velocity=90, time=48))  # a tenth of a beat: 0.05 s
    note_60, note_64 = bytes([0x90, 60, 100]), bytes([0x90, 64, 90])

    def held(send):
        hold = sehost.Instance("kt_MidiHold.sem")
        hold.set("#3", 1)
        send(hold)
        hold.midi([0x90, 36, 100], at=100, pin="GATE Input")
        hold.midi([0x90, 36, 100], at=2305, pin="GATE Input")
        return hold.process(2400)["MIDI Output"]

    # The file's second note comes 0.05 s (2205 samples) after its first.
    expected = held(lambda h: [h.midi(note_60, at=10, pin="NOTES Input"), h.midi(note_64, at=2215, pin="NOTES Input")])
    assert len(expected) > 2
    assert held(lambda h: h.midi(song, at=10, pin="NOTES Input")) == expected
    assert held(lambda h: [h.midi(mido.Message("note_on", note=60, velocity=100), at=10, pin="NOTES Input"),
                           h.midi(mido.Message("note_on", note=64, velocity=90), at=2215, pin="NOTES Input"),
                           h.midi(mido.MetaMessage("track_name", name="x"), pin="NOTES Input")]) == expected
    patch = {"duration": 2400 / RATE, "modules": {"hold": {"plugin": "kt_MidiHold.sem", "set": {"#3": 1}}}}
    gate = [(100, b"\x90\x24\x64"), (0.0523, b"\x90\x24\x64")]  # the second at 0.0523 s: sample 2306
    by_file = sehost.render(patch, inputs={"hold.NOTES Input": song, "hold.GATE Input": gate})
    by_bytes = sehost.render(patch, inputs={"hold.NOTES Input": [(0, note_60), (2205, note_64)],
                                            "hold.GATE Input": [(100, b"\x90\x24\x64"), (2306, b"\x90\x24\x64")]})
    assert by_file == by_bytes and by_file["hold.MIDI Output"][-1][0] == 2306
    with pytest.raises(sehost.PatchError, match="system-exclusive"):
        sehost.Instance("kt_MidiHold.sem").midi(mido.Message("sysex", data=[1, 2]), pin="NOTES Input")


def test_a_restored_state_renders_what_the_settings_by_hand_render():
    glide = sehost.Instance("RZ_Glide.sem")
    glide.set("Glide System", "Linear")
    glide.set("Rise (ms)", 12.5)
    glide.set("Glide Active", True)
    glide.set("Input", 4)
    glide.process(500)
    state = pickle.loads(pickle.dumps(glide.get_state()))
    assert state["settings"]["Rise (ms)"] == 12.5 and state["settings"]["Glide System"] == "Linear"
    assert state["settings"]["Input"] == 4.0 and state["module"] == glide.module.id
    by_hand = sehost.Instance("RZ_Glide.sem")
    for pin, value in [("Glide System", "Linear"), ("Rise (ms)", 12.5), ("Glide Active", True), ("Input", 4)]:
        by_hand.set(pin, value)
    restored = sehost.Instance("RZ_Glide.sem")
    restored.set_state(state)
    expected = glide_out(by_hand)
    assert glide_out(restored).tobytes() == expected.tobytes()
    assert glide_out(sehost.Instance.from_state(state)).tobytes() == expected.tobytes()
    with pytest.raises(sehost.PatchError, match="the state is of module"):
        sehost.Instance("kt_MidiHold.sem").set_state(state)


def test_descriptions_pickle_and_the_package_has_its_version():
    plugin = sehost.load("RZ_Glide.sem")
    again = pickle.loads(pickle.dumps(plugin))
    assert again.path == plugin.path and repr(again) == repr(plugin)
    module = pickle.loads(pickle.dumps(plugin.modules[0]))
    assert repr(module) == repr(plugin.modules[0]) and len(module.pins) == len(plugin.modules[0].pins)
    for mine, theirs in zip(module.pins, plugin.modules[0].pins):
        assert (mine.label, mine.type, mine.default, mine.range, mine.entries, mine.flags) == \
               (theirs.label, theirs.type, theirs.default, theirs.range, theirs.entries, theirs.flags)
    assert module.pin("Rise (ms)").range == "5000,0,5000,0"
    assert re.fullmatch(r"\d+\.\d+\.\d+", sehost.__version__)


def test_render_iter_says_where_it_is_and_progress_true_draws_a_bar(capsys):
    patch = {"duration": 0.1, "modules": {"g": {"plugin": "RZ_Glide.sem"}}}
    iterator = sehost.render_iter(patch, chunk=1000)
    assert repr(iterator) == "<sehost.RenderIterator sample 0 of 4410, chunks of 1000, 5 to come>"
    assert len(list(iterator)) == 5 and len(iterator) == 0
    sehost.render(patch, progress=True)
    drawn = capsys.readouterr().err
    assert "4.41k/4.41k" in drawn or "100%" in drawn  # tqdm's bar, or the plain line without tqdm


def test_pins_carry_what_the_contract_file_says_they_mean():
    module = sehost.load("RZ_Glide.sem").modules[0]
    rise = module.pin("Rise (ms)")
    assert (rise.role, rise.unit, rise.scale, rise.unit_range, rise.unit_default, rise.step) == \
           ("control", "ms", "1 V = 1 ms", (0.0, 5000.0), 1.0, 1.0)
    assert module.category == "utility" and module.pin("Input").role == "cv" and module.pin("Input").unit is None
    assert module.pin("Glide System").role is None  # the contract says nothing of it
    again = pickle.loads(pickle.dumps(module))
    assert again.category == "utility" and again.pin("Rise (ms)").unit_range == (0.0, 5000.0)
    assert pickle.loads(pickle.dumps(rise)).scale == "1 V = 1 ms"
    assert sehost.Instance("RZ_Glide.sem").module.pin("Fall (ms)").unit == "ms"
    # A plug-in without a contract file of format 3 falls back to its pin table alone.
    assert all(pin.unit is None for pin in sehost.load("kt_MidiHold.sem").modules[0].pins)
