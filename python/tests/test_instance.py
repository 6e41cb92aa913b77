"""sehost.Instance: single modules driven from Python, checked against the numbers their behaviour is
defined by."""
import math

import numpy as np
import pytest
from scipy import signal

import sehost

RATE = 44100


def test_glide_default_rise_reaches_its_target_on_the_45th_sample(glide):
    glide.process(100)
    glide.set("Input", 5, at=100)  # 5 V: a sample value of 0.5
    out = glide.process(92)["Glide Out"]
    assert out.dtype == np.float32 and out.shape == (92,)
    # Linear, Time mode, 1 ms (the time pin's 1 V, a sample value of 0.1, read as 0.1 x 0.01 x rate
    # samples): the distance d is covered in steps of d / (44.1 + d).
    step = 0.5 / (0.1 * 0.01 * RATE + 1e-7 + 0.5)
    reached = int(np.argmax(out == np.float32(0.5)))
    assert reached == 44
    np.testing.assert_allclose(out[:reached], step * np.arange(1, reached + 1), rtol=1e-5)
    assert np.all(out[reached:] == np.float32(0.5))
    # Settled at the end of the call that reached it (samples 128 to 191): reported static at 192.
    reports = [(clock, state) for clock, pin, state in glide.status_reports if clock >= 100]
    assert reports == [(100, sehost.State.STREAMING), (192, sehost.State.ONE_OFF)]
    assert not glide.sleeping
    glide.process(64)  # a block later the bypass asks to sleep
    assert glide.sleeping
    assert glide.faults == []


def test_glide_follows_an_array_input_then_holds_its_last_sample(glide):
    glide.set("Glide System", "Non-Linear")
    glide.set("Rise (ms)", 0)  # floored to an immediate jump
    glide.set("Fall (ms)", 0)
    ramp = np.linspace(-0.5, 0.5, 200, dtype=np.float32)
    out = glide.process(200, inputs={"Input": ramp})["Glide Out"]
    np.testing.assert_allclose(out, ramp, atol=1e-6)
    assert (0, "Glide Out", sehost.State.STREAMING) in glide.status_reports
    held = glide.process(64)["Glide Out"]
    assert np.all(held == ramp[-1])


def test_coefficient_generator_lpf_b_at_a_quarter_of_the_sample_rate(biquad):
    biquad.set("Filter Type", "LPF B")
    biquad.set("Pitch/Freq Mode", "Hz")
    biquad.set("Pitch/Freq", RATE / 4)  # Hz mode reads 1 V as 1 Hz
    biquad.set("Res/Q 0:10", 0)
    out = biquad.process(64)
    a0, a1, a2, b1, b2 = (float(out[pin][-1]) for pin in ("(*) a0", "a1", "a2", "b1", "b2"))
    # The values the module's definition gives at theta = pi/4, to six digits.
    assert a0 == pytest.approx(0.285592, abs=1e-6) and a2 == a0
    assert a1 == pytest.approx(0.571184, abs=1e-6)
    assert b1 == pytest.approx(0.0, abs=1e-6)
    assert b2 == pytest.approx(0.142368, abs=1e-6)
    assert out["Filter Function"] == [(0, "IIR(all)")]
    # And the textbook design: the bilinear transform of 1/(s^2 + d s + 1), prewarped to fs/4.
    d = float(np.float32(1.5 * np.float32(1.001)))
    wc = 2 * RATE * math.tan(math.pi / 4)
    num, den = signal.bilinear([wc * wc], [1.0, d * wc, wc * wc], fs=RATE)
    np.testing.assert_allclose([a0, a1, a2], num / den[0], atol=2e-6)
    np.testing.assert_allclose([b1, b2], den[1:] / den[0], atol=2e-6)
    _, response = signal.freqz([a0, a1, a2], [1.0, b1, b2], worN=[0.0, math.pi / 2])
    assert abs(response[0]) == pytest.approx(1.0, abs=1e-5)
    assert 20 * math.log10(abs(response[1])) == pytest.approx(20 * math.log10(1 / d), abs=1e-3)


NOTE_ON, NOTE_OFF = 0x90, 0x80
LATCH = [
    # (keys on "NOTES Input" as (status, note), the chord a gate Note On plays)
    ([(NOTE_ON, 60), (NOTE_ON, 64), (NOTE_OFF, 60), (NOTE_ON, 67)], [60, 64, 67]),
    ([(NOTE_ON, 60), (NOTE_ON, 64), (NOTE_OFF, 60), (NOTE_OFF, 64), (NOTE_ON, 67)], [67]),
]


@pytest.mark.parametrize("keys, chord", LATCH)
def test_midi_hold_latch_keeps_every_key_pressed_since_all_were_up(keys, chord):
    hold = sehost.Instance("kt_MidiHold.sem")
    hold.set("#3", 2)  # latch
    for clock, (status, note) in enumerate(keys, start=10):
        hold.midi(bytes([status | 1, note, 90]), at=clock, pin="NOTES Input")
    hold.midi(bytes([NOTE_ON, 36, 100]), at=40, pin="GATE Input")
    hold.midi(bytes([NOTE_OFF, 36, 40]), at=50, pin="GATE Input")
    out = hold.process(64)["MIDI Output"]
    assert out == [(40, bytes([0x91, n, 100])) for n in chord] + [(50, bytes([0x81, n, 40])) for n in chord]
    assert hold.faults == []


def test_midi_hold_latch_silences_the_old_chord_when_a_new_one_starts_under_an_open_gate():
    hold = sehost.Instance("kt_MidiHold.sem")
    hold.set("#3", 2)
    hold.midi(bytes([0x90, 60, 90]), at=1, pin="NOTES Input")
    hold.midi(bytes([0x90, 36, 100]), at=2, pin="GATE Input")
    hold.midi(bytes([0x80, 60, 0]), at=3, pin="NOTES Input")
    hold.midi(bytes([0x90, 67, 90]), at=4, pin="NOTES Input")
    assert hold.process(8)["MIDI Output"] == [(2, bytes([0x90, 60, 100])), (4, bytes([0x80, 60, 0]))]


DIGITS = [
    # (value, decimal places, codes on "A" to "G"): 10 is the zero before a point, 11 blank, 12 minus, 13 the point
    (5.0, 2, [11, 11, 11, 5, 13, 0, 0]),
    (0.5, 0, [11, 11, 11, 11, 11, 11, 10]),
    (-0.5, 2, [11, 11, 12, 10, 13, 5, 0]),
    (-123.4, 1, [11, 12, 1, 2, 3, 13, 4]),
    (3.14159, 5, [3, 13, 1, 4, 1, 5, 9]),
    (12345678, 0, [2, 3, 4, 5, 6, 7, 9]),
]


@pytest.mark.parametrize("value, places, codes", DIGITS)
def test_unitizer_shows_the_digits_of_a_value(value, places, codes):
    unit = sehost.Instance("kt_7seg.sem", module="kt_int_unitizer")
    unit.set("Decimal Places", places)
    unit.set("Value Out#12", value)
    changes = unit.process(64)
    assert [unit.get(pin) for pin in "ABCDEFG"] == codes
    assert changes["A"][-1] == (0, codes[0])
    assert unit.get("Value Out#15") == pytest.approx(value, rel=1e-6)


def test_decoder_lights_the_segments_of_a_code_and_follows_later_changes():
    decoder = sehost.Instance("kt_7seg.sem")
    decoder.set("INPUT", 9)
    decoder.set("INPUT", 7, at=100)
    changes = decoder.process(200)
    assert [decoder.get(pin) for pin in "ABCDEFGHI"] == [1.0, 1.0, 1.0, 0, 0, 0, 0, 0, 0]
    assert changes["F"] == [(0, 1.0), (100, 0.0)]  # digit 9 has F, digit 7 has not
    assert changes["G"] == [(0, 1.0), (100, 0.0)]
