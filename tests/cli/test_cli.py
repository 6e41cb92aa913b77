#!/usr/bin/python3
"""End-to-end tests of plughost: the program is run as a user would run it, and the files it writes are
read back with independent readers (scipy for WAV, mido for MIDI, the csv module, the SVG text).

Environment: PLUGHOST (the program), EXAMPLES (the examples folder), SE_PLUGIN_DIR (the built
plug-ins). Run one group with: test_cli.py ExamplesTest
"""
import csv
import json
import math
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import warnings

import mido
import numpy as np
import scipy.io.wavfile

PLUGHOST = os.environ["PLUGHOST"]
EXAMPLES = os.environ["EXAMPLES"]
PLUGINS = os.environ["SE_PLUGIN_DIR"]
RATE = 44100

# Segments lit per digit code (A to I), for reading the display picture back into codes.
SEGMENTS = {
    0: "ABCDEF", 1: "BC", 2: "ABDEG", 3: "ABCDG", 4: "BCFG", 5: "ACDFG", 6: "ACDEFG", 7: "ABC", 8: "ABCDEFG",
    9: "ABCFG", 11: "", 12: "G", 13: "I",
}
CODES_BY_SEGMENTS = {v: k for k, v in SEGMENTS.items()}
LIT = "#ff4a2e"  # the display picture's colour of a lit segment


def plughost(*args):
    return subprocess.run([PLUGHOST, *args, "--plugins", PLUGINS], capture_output=True, text=True)


def read_wav(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the "fact" and "PAD " chunks libsndfile writes
        rate, data = scipy.io.wavfile.read(path)
    return rate, data


def read_csv(path):
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    return rows[0], rows[1:]


class Workspace(unittest.TestCase):
    """Each test gets a fresh folder to render into."""

    def setUp(self):
        self._folder = tempfile.TemporaryDirectory(prefix="plughost-test-")
        self.folder = self._folder.name

    def tearDown(self):
        self._folder.cleanup()

    def path(self, name):
        return os.path.join(self.folder, name)

    def write_patch(self, name, patch):
        with open(self.path(name), "w") as f:
            f.write(patch if isinstance(patch, str) else json.dumps(patch))
        return self.path(name)

    def render(self, patch_path, *extra, command="render"):
        result = plughost(command, patch_path, "-q", "-o", self.path("out"), *extra)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        return self.path("out")

    def files_in(self, folder):
        found = []
        for root, _, files in os.walk(folder):
            found += [os.path.relpath(os.path.join(root, f), folder) for f in files]
        return sorted(found)


class InfoTest(unittest.TestCase):
    def info_json(self, plugin):
        result = plughost("info", plugin, "--json")
        self.assertEqual(result.returncode, 0, result.stderr)
        return json.loads(result.stdout)

    def test_descriptions_of_the_four_plugins(self):
        # tests/support/plugin_descriptions.json is the one table of what the four plug-ins describe
        # (modules, pins, lists, ranges, flags); `info --json` must show every field it gives.
        with open(os.path.join(os.path.dirname(__file__), "..", "support", "plugin_descriptions.json")) as f:
            table = json.load(f)
        for plugin, modules in table.items():
            shown = self.info_json(plugin)["modules"]
            self.assertEqual(len(shown), len(modules), plugin)
            for module, got in zip(modules, shown):
                self.assertEqual(len(got["pins"]), len(module["pins"]), f"{plugin} module {module['index']}")
                for key, want in module.items():
                    if key == "pins":
                        for pin, got_pin in zip(want, got["pins"]):
                            with self.subTest(plugin=plugin, module=module["index"], pin=pin["index"]):
                                self.assertEqual({k: got_pin.get(k) for k in pin}, pin)
                    else:
                        self.assertEqual(got[key], want, f"{plugin} module {module['index']} {key}")

    def test_text_shows_pin_rows_and_hidden_spaces(self):
        result = plughost("info", "RZ_Glide.sem")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("Glide_RZ2008", result.stdout)
        self.assertRegex(result.stdout, r"\n\s+2\s+Rise \(ms\)\s+in\s+audio\s+1\s+-\s+range 5000,0,5000,0\n")
        self.assertRegex(result.stdout, r"\n\s+7\s+Glide Active\s+in\s+list\s+1\s+0x4000\s+OFF, ON\n")
        # Texts made of or ending in spaces are shown with the spaces counted.
        hold = plughost("info", "kt_MidiHold.sem").stdout
        self.assertIn('module 0: "gh_34222 345" + 41 spaces', hold)
        self.assertRegex(hold, r"\n\s+3\s+18 spaces\s+in\s+list\s+-\s+-\s+13 spaces\n")


class ExamplesTest(Workspace):
    """Every example runs and writes exactly the files it names; their content is checked against what
    the modules are known to do."""

    def render_example(self, name, expected_files):
        out = self.render(os.path.join(EXAMPLES, name))
        self.assertEqual(self.files_in(out), sorted(expected_files))
        return out

    def test_glide(self):
        out = self.render_example("glide.json", ["glide.wav", "glide.svg"])
        rate, data = read_wav(os.path.join(out, "glide.wav"))
        self.assertEqual((rate, data.shape, data.dtype), (RATE, (2 * RATE, 3), np.float32))
        melody, linear, curved = data[:, 0], data[:, 1], data[:, 2]
        # The input steps (volts / 10): 0, then 5 V at 0.1 s, 2 V at 0.6 s, 7 V at 0.9 s.
        for seconds, volts in [(0.05, 0), (0.1, 5), (0.59, 5), (0.6, 2), (1.0, 7), (1.99, 1)]:
            self.assertAlmostEqual(melody[round(seconds * RATE)], volts / 10, places=6)
        # Linear, constant time: 150 ms to rise 5 V, halfway after 75 ms, a straight line.
        start = round(0.1 * RATE)
        rise = linear[start:start + round(0.15 * RATE)]
        self.assertTrue(np.all(np.diff(rise) >= 0))
        self.assertAlmostEqual(float(linear[start + round(0.075 * RATE)]), 0.25, delta=0.005)
        self.assertAlmostEqual(float(linear[start + round(0.152 * RATE)]), 0.5, places=5)
        # Falling 3 V (5 V to 2 V) takes the 300 ms fall time.
        fall_start = round(0.6 * RATE)
        self.assertAlmostEqual(float(linear[fall_start + round(0.15 * RATE)]), 0.35, delta=0.005)
        # The exponential curve moves faster at first and settles on the target.
        self.assertGreater(curved[start + round(0.02 * RATE)], linear[start + round(0.02 * RATE)])
        self.assertAlmostEqual(float(curved[round(0.59 * RATE)]), 0.5, places=3)
        svg = open(os.path.join(out, "glide.svg")).read()
        for label in ["linear.Input", "linear.Glide Out", "curved.Glide Out"]:
            self.assertIn(f">{label}</text>", svg)

    def test_filter(self):
        out = self.render_example("filter.json", ["filter_sweep.wav", "filter_function.csv", "filter_sweep.svg",
                                                  "filter_types.svg"])
        rate, data = read_wav(os.path.join(out, "filter_sweep.wav"))
        self.assertEqual(data.shape, (round(1.2 * RATE), 5))
        a0 = data[:, 0]
        # Before the sweep starts the cutoff is 110 Hz; a low-pass's a0 grows with the cutoff.
        self.assertTrue(np.all(a0[: round(0.1 * RATE)] == a0[0]))
        sweep = a0[round(0.1 * RATE):round(1.1 * RATE)]
        self.assertTrue(np.all(np.diff(sweep) >= 0) and sweep[-1] > 10 * sweep[0])
        # A low-pass passes DC: (a0 + a1 + a2) / (1 + b1 + b2) = 1 all along the sweep.
        dc = data[:, :3].sum(axis=1) / (1 + data[:, 3] + data[:, 4])
        np.testing.assert_allclose(dc, 1.0, rtol=2e-3)

        header, rows = read_csv(os.path.join(out, "filter_function.csv"))
        self.assertEqual(header, ["sample", "time_s", "types.Filter Type", "types.Filter Function"])
        self.assertEqual([(int(r[0]), int(float(r[2])), int(float(r[3]))) for r in rows],
                         [(0, 3, 2), (8820, 8, 2), (17640, 12, 2), (26460, 14, 2), (35280, 16, 2), (44100, 17, 2)])

        # Curve labels name type, frequency and resonance: 3 V in octave mode is 110 Hz, 9 V 7040 Hz.
        sweep_svg = open(os.path.join(out, "filter_sweep.svg")).read()
        for label in ["LPF B, 110 Hz, Res/Q 7 V", "LPF B, 7.04 kHz, Res/Q 7 V"]:
            self.assertIn(f">{label}</text>", sweep_svg)
        types_svg = open(os.path.join(out, "filter_types.svg")).read()
        for label in ["HPF B, 1 kHz, Res/Q 5 V", "Parametric, 1 kHz, Res/Q 5 V, Gain 8 V", "Allpass, 1 kHz, Res/Q 5 V"]:
            self.assertIn(f">{label}</text>", types_svg)

    def test_midihold(self):
        out = self.render_example("midihold.json", ["midihold.mid", "midihold.svg"])
        midi = mido.MidiFile(os.path.join(out, "midihold.mid"))
        self.assertEqual([t.name for t in midi.tracks], ["follow.MIDI Output", "latch.MIDI Output"])

        def note_ons(track, seconds):
            now, found = 0, []
            for message in track:
                now += message.time
                if message.type == "note_on" and abs(mido.tick2second(now, midi.ticks_per_beat, 500000) - seconds) < 1e-4:
                    found.append((message.note, message.velocity))
            return found

        follow, latch = midi.tracks
        # Gates every 0.25 s from 0.125 s, velocity 100 and 60 in turn. C major is held through 0.9 s,
        # F major pressed at 1.0 s and let go at 1.3 s, G7 pressed one key at a time from 2.0 s, A minor
        # held from 3.0 s to 3.2 s.
        cases = [
            (0.125, [(60, 100), (64, 100), (67, 100)], [(60, 100), (64, 100), (67, 100)]),
            (1.125, [(65, 100), (69, 100), (72, 100)], [(65, 100), (69, 100), (72, 100)]),
            (1.375, [], [(65, 60), (69, 60), (72, 60)]),  # let go: only the latch plays it
            (2.125, [(67, 100), (71, 100)], [(67, 100), (71, 100)]),
            (2.375, [(67, 60), (71, 60), (74, 60), (77, 60)], [(67, 60), (71, 60), (74, 60), (77, 60)]),
            (3.375, [], [(57, 60), (60, 60), (64, 60)]),
        ]
        for seconds, expect_follow, expect_latch in cases:
            with self.subTest(seconds=seconds):
                self.assertEqual(note_ons(follow, seconds), expect_follow)
                self.assertEqual(note_ons(latch, seconds), expect_latch)

    def test_display(self):
        out = self.render_example("display.json", ["display.csv", "display.svg"])
        # (time of the change, digit codes A to G); the picture shows one row after each change.
        expected = [
            (0.0, [3, 13, 1, 4, 1, 5, 9]),        # 3.14159, 5 places
            (0.1, [2, 13, 7, 1, 8, 2, 8]),        # 2.71828: digits are truncated
            (0.2, [11, 12, 1, 2, 13, 5, 0]),      # -12.5, 2 places
            (0.3, [11, 11, 2, 5, 13, 0, 0]),      # position 0.625 of -100..100
            (0.4, [11, 11, 2, 5, 13, 2, 5]),      # increment by 0.25
            (0.5, [11, 11, 11, 11, 11, 2, 5]),    # 0 places
        ]
        header, rows = read_csv(os.path.join(out, "display.csv"))
        self.assertEqual(header[:3], ["sample", "time_s", "unit.Value Out#15"])
        codes = {round(float(r[1]), 3): [int(c) for c in r[3:]] for r in rows}
        for seconds, digits in expected:
            self.assertEqual(codes[seconds], digits, f"at {seconds} s")

        # The picture, read back segment by segment (8 polygons and a circle per digit, A to I),
        # shows the codes that reached the decoders.
        svg = open(os.path.join(out, "display.svg")).read()
        fills = re.findall(r'<(?:polygon|circle)[^>]*fill="(#[0-9a-f]+)"', svg)
        self.assertEqual(len(fills), len(expected) * 7 * 9)
        for row, (seconds, digits) in enumerate(expected):
            shown = []
            for digit in range(7):
                first = (row * 7 + digit) * 9
                segments = "".join(s for s, fill in zip("ABCDEFGHI", fills[first:first + 9]) if fill == LIT)
                shown.append(CODES_BY_SEGMENTS.get(segments, segments))
            self.assertEqual(shown, digits, f"picture row {row}")


class RenderTest(Workspace):
    def test_coefficients_at_a_quarter_of_the_sample_rate(self):
        # 11.025 V in Khz mode is 11025 Hz, a quarter of 44100 Hz, where the designs have exact values.
        def coeff(filter_type, res_volts):
            return {"plugin": "RZ_BiQuad_Filter_Coeff.sem",
                    "set": {"Filter Type": filter_type, "Pitch/Freq Mode": "Khz", "Pitch/Freq": 11.025,
                            "Res/Q 0:10": res_volts}}
        cases = {  # name: (type, Res/Q volts, a0, a1, a2, b1, b2)
            "lpfb": ("LPF B", 0, 0.285592, 0.571184, 0.285592, 0.0, 0.142368),
            "hpfb": ("HPF B", 0, 0.284495, -0.568990, 0.284495, 0.0, 0.137980),
            "bpf": ("BPF", 5, 0.25, 0.0, -0.1875, 0.0, 0.5625),
            "notch2": ("Notch 2", 0, 0.984616, None, 0.984616, None, 0.969231),
        }
        patch = {"duration": 0.01, "modules": {name: coeff(t, r) for name, (t, r, *_) in cases.items()},
                 "outputs": [{"file": "c.csv", "pins": [f"{name}.{pin}" for name in cases
                                                       for pin in ["(*) a0", "a1", "a2", "b1", "b2"]]}]}
        out = self.render(self.write_patch("coeff.json", patch))
        header, rows = read_csv(os.path.join(out, "c.csv"))
        self.assertEqual(len(rows), round(0.01 * RATE))
        last = dict(zip(header, rows[-1]))
        for name, (_, _, *want) in cases.items():
            got = [float(last[f"{name}.{pin}"]) for pin in ["(*) a0", "a1", "a2", "b1", "b2"]]
            for label, g, w in zip(["a0", "a1", "a2", "b1", "b2"], got, want):
                if w is not None:
                    with self.subTest(name=name, coefficient=label):
                        self.assertAlmostEqual(g, w, delta=2e-6 + 1e-5 * abs(w))

    def test_streamed_runs_may_pass_an_hour_where_pictures_may_not(self):
        # Files are written as they come, so their memory stays flat however long the run; pictures hold
        # their samples to the end. 4000 s at 1000 Hz in the largest blocks is a few million samples.
        patch = {"duration": 4000, "sample_rate": 1000, "block_size": 65536,
                 "modules": {"g": {"plugin": "RZ_Glide.sem", "set": {"Input": {"steps": [[0, 0], [3700, 5]]}}}},
                 "outputs": [{"file": "long.wav", "pins": ["g.Glide Out"]}]}
        out = self.render(self.write_patch("long.json", patch))
        rate, samples = read_wav(os.path.join(out, "long.wav"))
        self.assertEqual((len(samples), rate), (4_000_000, 1000))
        self.assertEqual(samples[3_699_999], 0.0)
        self.assertAlmostEqual(float(samples[-1]), 0.5, places=5)

        patch["plots"] = [{"kind": "signals", "file": "long.svg", "pins": ["g.Glide Out"]}]
        result = plughost("render", self.write_patch("drawn.json", patch), "-o", self.path("drawn"))
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn("drawn.json:duration: a patch with plots holds its samples to draw them: "
                      "the duration must lie between 0 and 3600 seconds", result.stderr)
        self.assertFalse(os.path.exists(self.path("drawn/long.wav")))

    def test_sources_reach_the_input_as_written(self):
        # A glide switched off in Bypass passes its input through: its output shows each source.
        wav_signal = (0.3 * np.sin(2 * np.pi * 220 * np.arange(2000) / RATE)).astype(np.float32)
        scipy.io.wavfile.write(self.path("in.wav"), RATE, wav_signal)

        def bypass(source):
            return {"plugin": "RZ_Glide.sem", "set": {"Glide Active": "OFF", "Input": source}}
        patch = {
            "sample_rate": RATE, "block_size": 32, "duration": 0.1,
            "modules": {
                "constant": bypass(2.5),
                "steps": bypass({"steps": [[0, 1], [0.01, -4], [0.05, 3]]}),
                "ramp": bypass({"ramp": {"from": -2, "to": 6, "start": 0.02, "end": 0.06}}),
                "sine": bypass({"sine": {"frequency": 100, "amplitude": 4, "offset": 1, "phase": 90}}),
                "wav": bypass({"wav": {"file": "in.wav"}}),
            },
            "outputs": [{"file": "out.wav", "pins": [f"{m}.Glide Out" for m in
                                                     ["constant", "steps", "ramp", "sine", "wav"]]}],
        }
        out = self.render(self.write_patch("sources.json", patch))
        _, data = read_wav(os.path.join(out, "out.wav"))
        t = np.arange(data.shape[0]) / RATE
        clock = np.arange(data.shape[0])
        expected = {
            0: np.full_like(t, 0.25),
            1: np.where(clock < 441, 0.1, np.where(clock < 2205, -0.4, 0.3)),
            2: np.clip(-0.2 + 0.8 * (clock - 882) / (2646 - 882), -0.2, 0.6),
            3: 0.1 + 0.4 * np.sin(2 * np.pi * 100 * t + np.pi / 2),
            4: np.concatenate([wav_signal, np.zeros(data.shape[0] - len(wav_signal))]),
        }
        for column, want in expected.items():
            with self.subTest(column=column):
                np.testing.assert_allclose(data[:, column], want, atol=2e-6)

    def test_gui_pins_by_index_and_value_csv(self):
        # Setting "Value Out" #15 (the float output) reaches #12 and the digits; #14 is never written.
        patch = {"duration": 0.02, "modules": {"unit": {
            "plugin": "kt_7seg.sem", "module": "kt_int_unitizer",
            "set": {"Decimal Places": 1, "Value Out#15": {"steps": [[0, 42], [0.01, -123.4]]}}}},
            "outputs": [{"file": "v.csv", "pins": ["unit.Value Out#12", "unit.#1", "unit.B", "unit.C", "unit.D",
                                                   "unit.E", "unit.F", "unit.G"]}]}
        out = self.render(self.write_patch("unit.json", patch))
        header, rows = read_csv(os.path.join(out, "v.csv"))
        self.assertEqual(header[2:4], ["unit.Value Out#12", "unit.#1"])
        self.assertEqual([(int(r[0]), r[2], [int(c) for c in r[3:]]) for r in rows],
                         [(0, "42", [11, 11, 11, 4, 2, 13, 0]), (441, "-123.4", [11, 12, 1, 2, 3, 13, 4])])

    def test_midi_selected_by_channel_matches_selection_by_track(self):
        chords = os.path.join(EXAMPLES, "media", "chords.mid")

        def hold(select_notes, select_gate):
            return {"plugin": "kt_MidiHold.sem", "set": {
                "NOTES Input": {"midi": dict(file=chords, **select_notes)},
                "GATE Input": {"midi": dict(file=chords, **select_gate)}, "#3": 2}}
        patch = {"duration": 4, "modules": {"by_track": hold({"track": 1}, {"track": 2}),
                                            "by_channel": hold({"channel": 1}, {"channel": 10})},
                 "outputs": [{"file": "h.mid", "pins": ["by_track.MIDI Output", "by_channel.MIDI Output"]}]}
        out = self.render(self.write_patch("hold.json", patch))
        by_track, by_channel = mido.MidiFile(os.path.join(out, "h.mid")).tracks
        notes = [m for m in by_track if not m.is_meta]
        self.assertGreater(len(notes), 40)
        self.assertEqual(notes, [m for m in by_channel if not m.is_meta])

    def test_plot_writes_only_pictures(self):
        out = self.render(os.path.join(EXAMPLES, "glide.json"), command="plot")
        self.assertEqual(self.files_in(out), ["glide.svg"])

    def test_output_folders_are_made_and_csv_has_a_row_per_sample(self):
        patch = {"sample_rate": 8000, "duration": 0.01, "modules": {"g": {"plugin": "RZ_Glide.sem",
                 "set": {"Input": 1}}}, "outputs": [{"file": "deep/er/g.csv", "pins": ["g.Input", "g.Glide Out"]}]}
        out = self.render(self.write_patch("g.json", patch))
        header, rows = read_csv(os.path.join(out, "deep", "er", "g.csv"))
        self.assertEqual(header, ["sample", "time_s", "g.Input", "g.Glide Out"])
        self.assertEqual([r[0] for r in rows], [str(i) for i in range(80)])
        self.assertEqual(rows[-1][2], "0.1")


class BadInputTest(Workspace):
    """Every kind of bad input: exit status 2, one line "plughost: <file>:<place>: <what>", and no output
    file (nor a temporary one) left behind."""

    GLIDE = {"plugin": "RZ_Glide.sem"}
    HOLD = {"plugin": "kt_MidiHold.sem"}

    def patch(self, modules, **extra):
        return {"duration": 0.1, "modules": modules, "outputs": [{"file": "out.wav", "pins": ["g.Glide Out"]}],
                **extra} if "g" in modules else {"duration": 0.1, "modules": modules, **extra}

    def setUp(self):
        super().setUp()
        with open(self.path("not_a_plugin.sem"), "w") as f:
            f.write("this is text\n")
        with open(self.path("not_audio.wav"), "w") as f:
            f.write("RIFF but not really\n")
        with open(self.path("not_midi.mid"), "wb") as f:
            f.write(b"MThd\x00\x00\x00\x06\x00\x01")  # cut off inside the header
        with open(self.path("damaged_track.mid"), "wb") as f:
            # A sound header and a track whose escaped system-exclusive event claims more bytes than follow.
            track = bytes([0x00, 0x90, 0x3C, 0x40, 0x00, 0xF7, 0xFF, 0xFF, 0x83, 0x00, 0x99])
            f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 96) + b"MTrk" + struct.pack(">I", len(track)) + track)
        scipy.io.wavfile.write(self.path("rate_48k.wav"), 48000, np.zeros(100, dtype=np.float32))

    def check(self, patch, place, what):
        path = self.write_patch("bad.json", patch)
        result = plughost("render", path, "-o", self.path("out"))
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertEqual(result.stdout, "")
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        prefix = f"plughost: {path}:{place}: " if place else f"plughost: {path}: "  # top level: no place
        self.assertTrue(lines[0].startswith(prefix), lines[0])
        self.assertIn(what, lines[0])
        self.assertFalse(os.path.exists(self.path("out")) and self.files_in(self.path("out")))

    def test_bad_patches(self):
        g, hold = self.GLIDE, self.HOLD
        wav_input = lambda name: {"plugin": "RZ_Glide.sem", "set": {"Input": {"wav": {"file": name}}}}
        cases = [
            # (name, patch, place, what)
            ("missing plug-in", self.patch({"g": {"plugin": "RZ_Glidx.sem"}}), "modules.g.plugin",
             'no plug-in file "RZ_Glidx.sem"'),
            ("not a plug-in", self.patch({"g": {"plugin": "not_a_plugin.sem"}}), "modules.g.plugin",
             "not_a_plugin.sem"),
            ("no such module", self.patch({"g": {"plugin": "RZ_Glide.sem", "module": 1}}), "modules.g.module",
             "has no module 1"),
            ("missing duration", {"modules": {"g": g}}, "", 'missing "duration"'),
            ("misspelt key", self.patch({"g": g}, wirse=[]), "wirse", 'unknown key "wirse"'),
            ("unknown label", self.patch({"g": {**g, "set": {"Rise (s)": 1}}}), 'modules.g.set["Rise (s)"]',
             'no pin labelled "Rise (s)"'),
            ("unknown list entry", self.patch({"g": {**g, "set": {"Glide System": "Curved"}}}),
             'modules.g.set["Glide System"]', 'no list entry "Curved"'),
            ("ambiguous label", self.patch({"u": {"plugin": "kt_7seg.sem", "module": 1, "set": {"Value Out": 1}}}),
             'modules.u.set["Value Out"]', '"Value Out#12", "Value Out#14", "Value Out#15"'),
            ("index against label", self.patch({"u": {"plugin": "kt_7seg.sem", "module": 1, "set": {"min#12": 1}}}),
             'modules.u.set["min#12"]', 'is labelled "Value Out", not "min"'),
            ("output set", self.patch({"g": {**g, "set": {"Glide Out": 1}}}), 'modules.g.set["Glide Out"]',
             "is an output"),
            ("wrong value type", self.patch({"g": {**g, "set": {"Rise (ms)": "slow"}}}), 'modules.g.set["Rise (ms)"]',
             "expected volts or a source"),
            ("incompatible wire", self.patch({"g": g, "h": hold}, wires=[["g.Glide Out", "h.NOTES Input"]]),
             "wires[0]", 'cannot wire "g.Glide Out" (audio) to "h.NOTES Input" (midi)'),
            ("wire from an input", self.patch({"g": g, "f": g}, wires=[["f.Input", "g.Input"]]), "wires[0][0]",
             "is an input"),
            ("unknown module in wire", self.patch({"g": g}, wires=[["x.Glide Out", "g.Input"]]), "wires[0][0]",
             'no module named "x"'),
            ("wired input set", self.patch({"g": {**g, "set": {"Input": 1}}, "f": g}, wires=[["f.Glide Out", "g.Input"]]),
             "modules.g.set.Input", "a wired input cannot be set"),
            ("unreadable WAV", self.patch({"g": wav_input("not_audio.wav")}), "modules.g.set.Input.wav.file",
             "cannot read the WAV file"),
            ("missing WAV", self.patch({"g": wav_input("nowhere.wav")}), "modules.g.set.Input.wav.file",
             "nowhere.wav"),
            ("WAV at another rate", self.patch({"g": wav_input("rate_48k.wav")}), "modules.g.set.Input.wav.file",
             "runs at 48000 Hz"),
            ("unreadable MIDI", self.patch({"h": {**hold, "set": {"NOTES Input": {"midi": {"file": "not_midi.mid"}}}}}),
             'modules.h.set["NOTES Input"].midi.file', "cannot read the MIDI file"),
            ("damaged MIDI track", self.patch({"h": {**hold, "set": {"NOTES Input": {"midi": {"file": "damaged_track.mid"}}}}}),
             'modules.h.set["NOTES Input"].midi.file', "track 1: an event is cut off"),
            ("MIDI track out of range", self.patch({"h": {**hold, "set": {"NOTES Input": {"midi": {
                "file": os.path.join(EXAMPLES, "media", "chords.mid"), "track": 3}}}}}),
             'modules.h.set["NOTES Input"].midi.track', "has 2 track(s), no track 3"),
            ("WAV output of a MIDI pin", {"duration": 0.1, "modules": {"h": hold},
                                         "outputs": [{"file": "x.wav", "pins": ["h.MIDI Output"]}]},
             "outputs[0].pins[0]", "a WAV file holds audio pins only"),
            ("unknown output type", self.patch({"g": g}, outputs=[{"file": "x.mp3", "pins": ["g.Glide Out"]}]),
             "outputs[0].file", ".wav, .csv or .mid"),
            ("plot time past the end", self.patch({"c": {"plugin": "RZ_BiQuad_Filter_Coeff.sem"}}, plots=[
                {"kind": "response", "file": "r.svg", "coefficients": ["c.(*) a0", "c.a1", "c.a2", "c.b1", "c.b2"], "at": [0.5]}]), "plots[0].at[0]",
             "past the end"),
        ]
        for name, patch, place, what in cases:
            with self.subTest(name):
                self.check(patch, place, what)

    def test_wiring_errors_name_the_patch_modules_and_the_wire(self):
        # The host refuses the wire; the message speaks the patch's names and points at the wire.
        g = self.GLIDE
        cases = [
            ("a cycle through three modules", {"a": g, "b\x1b[31m": g, "c": g},
             [["a.Glide Out", "b\x1b[31m.Input"], ["b\x1b[31m.Glide Out", "c.Input"], ["c.Glide Out", "a.Input"]],
             "wires[2]", 'cannot connect "c.Glide Out" to "a.Input": the wires would form a cycle through a, '
                         '"b\\u001b[31m", c'),
            ("a module wired to itself", {"a": g}, [["a.Glide Out", "a.Input"]], "wires[0]",
             'cannot connect "a.Glide Out" to "a.Input": the wires would form a cycle through a'),
        ]
        for name, modules, wires, place, what in cases:
            with self.subTest(name):
                self.check({"duration": 0.01, "modules": modules, "wires": wires}, place, what)

    def test_json_syntax_error_names_line_and_column(self):
        self.check('{"duration": 1,\n  "modules": {"g": {"plugin": "RZ_Glide.sem",}}}', "2:46", "invalid JSON")

    def test_duplicate_keys_are_refused_at_their_place(self):
        # The last of two equal keys would win silently; the second is refused where it stands.
        self.check('{"duration": 0.1,\n "duration": 0.2, "modules": {"g": {"plugin": "RZ_Glide.sem"}}}', "2:2",
                   'duplicate key "duration" (first at 1:2)')
        self.check('{"duration": 0.1, "modules": {\n "g": {"plugin": "RZ_Glide.sem"},\n "g": {"plugin": "kt_7seg.sem"}}}',
                   "3:2", 'duplicate key "g" (first at 2:2)')
        contract = self.path("dup.contract.json")
        with open(contract, "w") as f:
            f.write('{"format": 1,\n  "format": 1, "modules": {}}')
        result = plughost("validate", os.path.join(PLUGINS, "RZ_Glide.sem"), "--contract", contract, "--seed", "1")
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertEqual(result.stderr, f'plughost: {contract}:2:3: duplicate key "format" (first at 1:2)\n')

    def test_number_too_large_is_located_bad_input(self):
        # Beyond the range of a double: the reader stops with the token and its place, not an escaped exception.
        self.check('{"duration": 0.1,\n  "sample_rate": 4e4100, "modules": {}}', "2:18",
                   "invalid JSON: number overflow parsing '4e4100'")

    def test_failed_write_leaves_no_outputs(self):
        # The second output's name is taken by a folder: the first output is not left behind either.
        os.makedirs(self.path("out/taken.wav"))
        patch = {"duration": 0.1, "modules": {"g": self.GLIDE}, "outputs": [
            {"file": "first.wav", "pins": ["g.Glide Out"]}, {"file": "taken.wav", "pins": ["g.Glide Out"]}]}
        result = plughost("render", self.write_patch("p.json", patch), "-o", self.path("out"))
        self.assertEqual(result.returncode, 2)
        self.assertRegex(result.stderr, r"^plughost: .*taken\.wav: cannot write the file: a folder has that name\n$")
        self.assertEqual(os.listdir(self.path("out")), ["taken.wav"])

    def test_info_on_bad_files(self):
        for name, what in [("missing.sem", "no such plug-in file"), (self.path("not_a_plugin.sem"), "not a loadable")]:
            with self.subTest(name):
                result = plughost("info", name)
                self.assertEqual(result.returncode, 2)
                self.assertRegex(result.stderr, rf"^plughost: {re.escape(name)}: .*{what}.*\n$")

    def test_command_line_errors(self):
        for args in [["render"], ["info", "RZ_Glide.sem", "--colour"], ["frobnicate"]]:
            with self.subTest(args=args):
                result = subprocess.run([PLUGHOST, *args], capture_output=True, text=True)
                self.assertEqual(result.returncode, 2)
                self.assertTrue(result.stderr.startswith("plughost: "), result.stderr)


    def test_whole_number_options_out_of_range_are_refused(self):
        # One rule for every whole-number option: decimal digits within the range, never clamped or read
        # as hexadecimal or octal.
        glide = os.path.join(PLUGINS, "RZ_Glide.sem")
        cases = [
            (["validate", glide, "--seed"], "18446744073709551616", "0 to 18446744073709551615"),
            (["validate", glide, "--seed"], "-1", "0 to 18446744073709551615"),
            (["validate", glide, "--seed"], "0x10", "0 to 18446744073709551615"),
            (["validate", glide, "--strictness"], "11", "1 to 10"),
            (["validate", glide, "--strictness"], "99999999999999999999999", "1 to 10"),
            (["validate", glide, "--timeout"], "4294967296", "0 to 4294967295"),
            (["info", glide, "--timeout"], "1e3", "0 to 4294967295"),
            (["render", "p.json", "--timeout"], "2.5", "0 to 4294967295"),
            (["plot", "p.json", "--timeout"], "+5", "0 to 4294967295"),
            (["play", "p.json", "--timeout"], "-3", "0 to 4294967295"),
            (["lv2", glide, "-o", self.folder, "--timeout"], "4294967296", "0 to 4294967295"),
        ]
        for args, value, range_text in cases:
            option = args[-1]
            with self.subTest(args=args, value=value):
                result = subprocess.run([PLUGHOST, *args, value], capture_output=True, text=True)
                self.assertEqual((result.returncode, result.stdout), (2, ""), result.stderr)
                self.assertEqual(result.stderr, f"plughost: {option}: {value} is not a whole number from {range_text} "
                                                "(see plughost --help)\n")


class SafetyTest(Workspace):
    """Hostile patches and interrupted runs: names that climb out of the output folder, nesting that
    would exhaust the stack, list indexes outside the entries; and every file that was there before a
    failed or interrupted run is left exactly as it was, with no temporary behind."""

    GLIDE = {"plugin": "RZ_Glide.sem"}

    def render_bad(self, patch):
        path = self.write_patch("bad.json", patch)
        result = plughost("render", path, "-o", self.path("out"))
        self.assertEqual((result.returncode, result.stdout), (2, ""), result.stderr)
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
        return path, result.stderr.rstrip("\n")

    def test_located_patch_errors(self):
        glide = self.GLIDE
        out = lambda name: {"duration": 0.01, "modules": {"g": glide}, "outputs": [{"file": name, "pins": ["g.Glide Out"]}]}
        picture = lambda name: {"duration": 0.01, "modules": {"g": glide},
                                "plots": [{"kind": "signals", "file": name, "pins": ["g.Glide Out"]}]}
        active = lambda value: {"duration": 0.01, "modules": {"g": {**glide, "set": {"Glide Active": value}}}}
        deep = '{"duration": 0.1, "modules": {"g": ' + "[" * 60000 + "]" * 60000 + "}}"
        cases = [
            # (name, patch, place, message)
            ("climbs out", out("../escape.wav"), "outputs[0].file", 'an output name must name a file inside the output folder; "../escape.wav" does not'),
            ("climbs out twice", picture("../../x.svg"), "plots[0].file", '"../../x.svg" does not'),
            ("climbs out from inside", out("a/../../x.wav"), "outputs[0].file", '"a/../../x.wav" does not'),
            ("absolute", out(self.path("abs.wav")), "outputs[0].file", "is absolute"),
            ("holds a NUL", out("a\u0000b.wav"), "outputs[0].file", "a file name cannot hold a NUL character"),
            ("names the folder", out("sub/.."), "outputs[0].file", "does not"),
            ("nested 60,000 levels", deep, "1:134", "nested more than 100 levels deep"),
            ("list index past the entries", active(7), 'modules.g.set["Glide Active"]',
             'no list entry 7 on "Glide Active" (entries: 0 = OFF, 1 = ON)'),
            ("negative list index", active(-1), 'modules.g.set["Glide Active"]', 'no list entry -1 on "Glide Active"'),
            ("list index in steps", active({"steps": [[0, 1], [0.005, 2]]}), 'modules.g.set["Glide Active"].steps[1][1]',
             "no list entry 2"),
        ]
        for name, patch, place, message in cases:
            with self.subTest(name):
                path, line = self.render_bad(patch)
                self.assertEqual(line, f"plughost: {path}:{place}: {line.split(': ', 2)[2]}")
                self.assertIn(message, line)
                self.assertFalse(os.path.exists(self.path("abs.wav")))
                self.assertEqual(self.files_in(self.folder), ["bad.json"])

    def test_failed_run_keeps_files_that_were_there(self):
        # a.wav and c.csv are the user's; b.wav cannot be written (a folder has its name), so the run
        # fails after a.wav's and c.csv's new contents were complete: the user's files stay as they were.
        os.makedirs(self.path("out/b.wav"))
        for name in ["a.wav", "c.csv"]:
            with open(self.path(f"out/{name}"), "w") as f:
                f.write(f"the user's {name}\n")
        patch = {"duration": 0.05, "modules": {"g": {**self.GLIDE, "set": {"Input": 3}}},
                 "outputs": [{"file": "a.wav", "pins": ["g.Glide Out"]}, {"file": "c.csv", "pins": ["g.Input"]},
                             {"file": "b.wav", "pins": ["g.Glide Out"]}],
                 "plots": [{"kind": "signals", "file": "new/p.svg", "pins": ["g.Input"]}]}
        result = plughost("render", self.write_patch("p.json", patch), "-o", self.path("out"))
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn("b.wav: cannot write the file", result.stderr)
        self.assertEqual(self.files_in(self.path("out")), ["a.wav", "c.csv"])
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["a.wav", "b.wav", "c.csv"])
        for name in ["a.wav", "c.csv"]:
            with open(self.path(f"out/{name}")) as f:
                self.assertEqual(f.read(), f"the user's {name}\n")

    def test_signal_removes_temporaries(self):
        # A long render is ended while it streams its outputs: the temporaries go, the user's file stays.
        os.makedirs(self.path("out"))
        with open(self.path("out/long.wav"), "w") as f:
            f.write("the user's long.wav\n")
        patch = {"duration": 3600, "sample_rate": 8000, "modules": {"g": {**self.GLIDE, "set": {"Input": {
            "sine": {"frequency": 1, "amplitude": 5}}}}},
            "outputs": [{"file": "long.wav", "pins": ["g.Glide Out"]}, {"file": "deep/long.csv", "pins": ["g.Input"]}],
            "plots": [{"kind": "signals", "file": "long.svg", "pins": ["g.Glide Out"]}]}
        path = self.write_patch("long.json", patch)
        for signal_number in [signal.SIGTERM, signal.SIGINT]:
            with self.subTest(signal=signal_number.name):
                process = subprocess.Popen([PLUGHOST, "render", path, "-q", "-o", self.path("out"), "--plugins", PLUGINS],
                                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                deadline = time.monotonic() + 30
                while not any(".plughost-" in f for f in self.files_in(self.path("out"))):
                    self.assertLess(time.monotonic(), deadline, "no temporary appeared")
                    if process.poll() is not None:
                        self.fail(process.communicate()[1].decode())
                    time.sleep(0.02)
                time.sleep(0.2)  # well into the run
                process.send_signal(signal_number)
                process.communicate(timeout=30)
                self.assertEqual(process.returncode, -signal_number)
                self.assertEqual(self.files_in(self.path("out")), ["long.wav"])
                with open(self.path("out/long.wav")) as f:
                    self.assertEqual(f.read(), "the user's long.wav\n")


class FilesTest(Workspace):
    """What a run reads and what it writes: an output may not replace an input of the same run, however
    the two are spelt; outputs on another mount below the output folder are written like any other."""

    GLIDE = {"plugin": "RZ_Glide.sem"}

    def test_output_over_an_input_is_refused(self):
        scipy.io.wavfile.write(self.path("a.wav"), RATE, np.zeros(100, dtype=np.float32))
        os.symlink("a.wav", self.path("link.wav"))
        os.makedirs(self.path("sub"))
        for name in ["RZ_Glide.sem", "RZ_Glide.contract.json"]:
            with open(os.path.join(PLUGINS, name), "rb") as source, open(self.path(name), "wb") as copy:
                copy.write(source.read())
        hold = {"plugin": "kt_MidiHold.sem", "set": {"NOTES Input": {"midi": {"file": "notes.mid"}}}}
        mido.MidiFile().save(self.path("notes.mid"))
        wav_in = lambda name: {"g": {**self.GLIDE, "set": {"Input": {"wav": {"file": name}}}}}
        out = lambda modules, name: {"duration": 0.01, "modules": modules,
                                     "outputs": [{"file": name, "pins": ["g.Glide Out"]}]}
        cases = [
            # (name, patch file name, patch, output folder, place of the input)
            ("the WAV input", "p.json", out(wav_in("a.wav"), "a.wav"), ".", "modules.g.set.Input.wav.file"),
            ("the WAV input spelt another way", "p.json", out(wav_in("./sub/../a.wav"), "a.wav"), ".",
             "modules.g.set.Input.wav.file"),
            ("the WAV input through a link", "p.json", out(wav_in("link.wav"), "a.wav"), ".",
             "modules.g.set.Input.wav.file"),
            ("the WAV input from another output folder", "p.json", out(wav_in("a.wav"), "a.wav"),
             "sub/..", "modules.g.set.Input.wav.file"),
            ("a WAV input not there yet", "p.json", out(wav_in("later.wav"), "later.wav"), ".",
             "modules.g.set.Input.wav.file"),
            ("the MIDI input", "p.json", {"duration": 0.01, "modules": {"h": hold},
                                          "outputs": [{"file": "notes.mid", "pins": ["h.MIDI Output"]}]}, ".",
             'modules.h.set["NOTES Input"].midi.file'),
            ("the patch", "p.csv", out({"g": self.GLIDE}, "p.csv"), ".", None),
            ("the plug-in", "p.json", out({"g": self.GLIDE}, "RZ_Glide.sem"), ".", "modules.g.plugin"),
            ("the plug-in's contract", "p.json", {"duration": 0.01, "modules": {"g": self.GLIDE}, "plots": [
                {"kind": "signals", "file": "RZ_Glide.contract.json", "pins": ["g.Glide Out"]}]}, ".",
             "the contract file of the plug-in at {}:modules.g.plugin"),
        ]
        def read(name):
            with open(self.path(name), "rb") as f:
                return f.read()

        before = {name: read(name) for name in ["a.wav", "notes.mid", "RZ_Glide.sem"]}
        for name, patch_name, patch, out_dir, input_place in cases:
            with self.subTest(name):
                path = self.write_patch(patch_name, patch)
                result = plughost("render", path, "-o", os.path.join(self.folder, out_dir))
                self.assertEqual((result.returncode, result.stdout), (2, ""), result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                place = "plots[0].file" if "plots" in patch else "outputs[0].file"
                self.assertTrue(result.stderr.startswith(f"plughost: {path}:{place}: "), result.stderr)
                shown_input = (path if input_place is None else input_place.format(path) if "{}" in input_place
                               else f"{path}:{input_place}")
                self.assertIn(f"is an input of this run ({shown_input}", result.stderr)
                self.assertIn("an output may not replace it", result.stderr)
                for file, content in before.items():
                    self.assertEqual(read(file), content, file)
                self.assertFalse([f for f in os.listdir(self.folder) if f.startswith(".plughost-")])
                os.remove(path)

    def test_output_names_are_shown_escaped_on_one_line(self):
        # Names from the patch reach the terminal as text: no control acts, no line is split.
        names = ["\x1b]0;TITLE\x07\x1b[31mred.wav", "new\nline.wav", "pic\x1b[2J.svg"]
        patch = {"duration": 0.01, "modules": {"g": self.GLIDE},
                 "outputs": [{"file": name, "pins": ["g.Glide Out"]} for name in names[:2]],
                 "plots": [{"kind": "signals", "file": names[2], "pins": ["g.Glide Out"]}]}
        path = self.write_patch("p.json", patch)
        out = self.path("out")
        for command, shown in [("render", names), ("plot", names[2:])]:
            with self.subTest(command):
                result = plughost(command, path, "-o", out)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                # Quoted with JSON's escapes, as json.dumps writes them.
                self.assertEqual(result.stdout.splitlines(),
                                 ["wrote " + json.dumps(os.path.join(out, name)) for name in shown])
        os.makedirs(self.path("out2/new\nline.wav"))
        result = plughost("render", path, "-o", self.path("out2"))
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stderr, 'plughost: "%s/new\\nline.wav": cannot write the file: a folder has that name\n'
                         % self.path("out2"))
        patch["outputs"].append({"file": names[1], "pins": ["g.Glide Out"]})
        result = plughost("render", self.write_patch("p.json", patch), "-o", out)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stderr, f'plughost: {path}:outputs[2].file: the file "new\\nline.wav" is written twice\n')

    def test_files_reach_the_disk_before_and_after_they_move(self):
        # plughost's own system calls (its child is not traced): every staged file is flushed before
        # the first rename, and the folders the files moved into after the last.
        strace = shutil.which("strace")
        if not strace:
            self.skipTest("strace is not installed")
        patch = {"duration": 0.01, "modules": {"g": self.GLIDE}, "outputs": [
            {"file": "a.wav", "pins": ["g.Glide Out"]}, {"file": "sub/b.csv", "pins": ["g.Input"]}]}
        log = self.path("calls")
        result = subprocess.run([strace, "-qq", "-e", "trace=fsync,rename,renameat,renameat2", "-o", log, PLUGHOST,
                                 "render", self.write_patch("p.json", patch), "-q", "-o", self.path("out"),
                                 "--plugins", PLUGINS], capture_output=True, text=True)
        if result.returncode != 0 and "ptrace" in result.stderr:
            self.skipTest("tracing is not allowed here: " + result.stderr.strip())
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(log) as f:
            calls = [line.split("(")[0] for line in f if line[:1].isalpha()]
        renames = [i for i, call in enumerate(calls) if call.startswith("rename")]
        self.assertEqual(len(renames), 2, calls)
        self.assertGreaterEqual(calls[:renames[0]].count("fsync"), 2, calls)
        self.assertGreaterEqual(calls[renames[-1]:].count("fsync"), 2, calls)

    def test_outputs_on_another_mount(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a tmpfs needs root")
        mount = self.path("out/mnt")
        os.makedirs(mount)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", mount], capture_output=True).returncode:
            self.skipTest("cannot mount a tmpfs here")
        try:
            with open(os.path.join(mount, "x.wav"), "w") as f:
                f.write("the user's x.wav\n")
            patch = {"duration": 0.01, "modules": {"g": {**self.GLIDE, "set": {"Input": 2}}},
                     "outputs": [{"file": "mnt/x.wav", "pins": ["g.Glide Out"]},
                                 {"file": "mnt/new/y.csv", "pins": ["g.Input"]},
                                 {"file": "z.wav", "pins": ["g.Glide Out"]}],
                     "plots": [{"kind": "signals", "file": "mnt/p.svg", "pins": ["g.Glide Out"]}]}
            result = plughost("render", self.write_patch("p.json", patch), "-o", self.path("out"))
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(self.files_in(self.path("out")), ["mnt/new/y.csv", "mnt/p.svg", "mnt/x.wav", "z.wav"])
            self.assertEqual(read_wav(self.path("out/mnt/x.wav"))[1].shape, (441,))
            self.assertEqual(sorted(os.listdir(mount)), ["new", "p.svg", "x.wav"])
        finally:
            subprocess.run(["umount", mount])


class MidiFileTest(Workspace):
    """The MIDI file plughost writes is read back by mido: a valid format-1 file whose note times are the
    sample clocks the module sent them at."""

    def test_written_file_parses_and_keeps_sample_times(self):
        out = self.render(os.path.join(EXAMPLES, "midihold.json"))
        midi = mido.MidiFile(os.path.join(out, "midihold.mid"))
        self.assertEqual((midi.type, midi.ticks_per_beat, len(midi.tracks)), (1, 960, 2))
        for track in midi.tracks:
            with self.subTest(track=track.name):
                self.assertEqual(track[-1].type, "end_of_track")
                now, sounding, times = 0, set(), []
                for message in track:
                    now += message.time
                    if message.type == "note_on" and message.velocity > 0:
                        self.assertNotIn(message.note, sounding)
                        sounding.add(message.note)
                        times.append(mido.tick2second(now, 960, 500000))
                    elif message.type in ("note_off", "note_on"):
                        sounding.discard(message.note)
                self.assertEqual(sounding, set(), "every note is released")
                # Note Ons come only with gate notes, which start at 0.125 + 0.25 k seconds.
                for seconds in times:
                    k = (seconds - 0.125) / 0.25
                    self.assertAlmostEqual(k, round(k), delta=1e-3)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[1:]], verbosity=1)
