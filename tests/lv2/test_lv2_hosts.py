"""Bundles written from a plug-in's contract metadata (tests/lv2/fixtures: the glide's times and reset level as
settings in their units, the coefficient generator's outputs as CV), seen by lv2info and run by the LV2 hosts
Debian ships: lv2apply, lv2file, ecasound and lv2proc, each with the settings given as its own control values
and compared bit for bit with `plughost render` of the same settings at the host's block size. Presets from
patch files, and the README's LV2 examples as written.

Run by CTest, one class per test: test_lv2_hosts.py HostsTest (environment as lv2tools says, and README, the
project's README.md)."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import lv2tools  # noqa: E402
from jack_server import JackServer  # noqa: E402
from lv2tools import COEFF_URI, GLIDE_URI, PLUGHOST, PLUGINS, lv2_env, read_wav, run, write_wav  # noqa: E402

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
RATE = 44100
MEANT = ["RZ_Glide", "RZ_BiQuad_Filter_Coeff", "se_lv2_template"]
TEMPLATE = os.path.join(os.path.dirname(os.environ["SE_LV2_BUNDLES"]), "plugins", "se_lv2_template.sem")
VCA_URI = "urn:se-sdk2:lv2:se_lv2_template/my_vca"


class MeantBundles(lv2tools.Bundles):
    """The glide and the coefficient generator with the fixtures' contract files beside them, as bundles
    (`out`) and as bundles with CV ports for settings (`cv`)."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="lv2-hosts-")
        cls.plugins = os.path.join(cls.tmp, "plugins")
        os.makedirs(cls.plugins)
        for name in MEANT:
            shutil.copy(TEMPLATE if name == "se_lv2_template" else os.path.join(PLUGINS, name + ".sem"), cls.plugins)
            shutil.copy(os.path.join(FIXTURES, name + ".contract.json"), cls.plugins)
        cls.out = os.path.join(cls.tmp, "bundles")
        cls.cv = os.path.join(cls.tmp, "cv")
        for name in MEANT:
            sem = os.path.join(cls.plugins, name + ".sem")
            run(PLUGHOST, "lv2", sem, "-o", cls.out)
            run(PLUGHOST, "lv2", sem, "-o", cls.cv, "--cv-ports")

    def ports(self, uri, folder=None):
        return {p.symbol: p for p in lv2tools.ports(uri, lv2_env(folder or self.out))}


class PortsTest(MeantBundles):
    def test_settings_are_controls_in_their_units_and_signals_that_are_not_sound_are_cv(self):
        glide = self.ports(GLIDE_URI)
        cases = [  # symbol, port type, minimum, maximum, default
            ("Input", "AudioPort", None, None, None),
            ("Glide_Out", "AudioPort", None, None, None),
            ("Rise_ms", "ControlPort", 0.0, 5000.0, 1.0),
            ("Fall_ms", "ControlPort", 0.0, 5000.0, 10.0),
            ("Reset_Level", "ControlPort", 0.0, 10.0, 0.0),
            ("Midi_to_Cv_Gate_Reset", "CVPort", None, None, None),
        ]
        for symbol, kind, low, high, default in cases:
            port = glide[symbol]
            self.assertTrue(port.is_a(kind), (symbol, port.types))
            if low is not None:
                self.assertEqual((port.minimum, port.maximum, port.default), (low, high, default), symbol)
        coeff = self.ports(COEFF_URI)
        for symbol in ("a0", "a1", "a2", "b1", "b2"):
            self.assertTrue(coeff[symbol].is_a("CVPort"), symbol)
        self.assertTrue(coeff["Pitch_Freq"].is_a("ControlPort"))
        self.assertEqual((coeff["Pitch_Freq"].minimum, coeff["Pitch_Freq"].maximum), (-10.0, 10.0))
        # A list of numbers takes its numbers: Cascade 4 means 4.
        cascade = coeff["Cascade"]
        self.assertEqual((cascade.minimum, cascade.maximum, cascade.default), (1.0, 8.0, 1.0))
        self.assertEqual(cascade.points[4.0], "4")
        self.assertIn("enumeration", cascade.properties)

        # With --cv-ports the settings are CV inputs, for modular hosts.
        cv = self.ports(GLIDE_URI, self.cv)
        self.assertTrue(cv["Rise_ms"].is_a("CVPort"))
        self.assertTrue(cv["Input"].is_a("AudioPort"))

    def test_units_class_licence_maintainer_and_version_reach_the_turtle(self):
        ttl = open(os.path.join(self.out, "RZ_Glide.lv2", "RZ_Glide.ttl")).read()
        triples = run("sordi", "-i", "turtle", os.path.join(self.out, "RZ_Glide.lv2", "RZ_Glide.ttl")).stdout
        for fact in ["<%s> <http://www.w3.org/1999/02/22-rdf-syntax-ns#type> <http://lv2plug.in/ns/lv2core#UtilityPlugin>"
                     % GLIDE_URI,
                     "<http://usefulinc.com/ns/doap#license> <https://spdx.org/licenses/MIT>",
                     "<http://lv2plug.in/ns/lv2core#minorVersion> \"2\"",
                     "<http://lv2plug.in/ns/lv2core#microVersion> \"3\"",
                     "<http://xmlns.com/foaf/0.1/mbox> <mailto:maintainer@example.org>",
                     "<http://lv2plug.in/ns/extensions/units#unit> <http://lv2plug.in/ns/extensions/units#ms>"]:
            self.assertIn(fact, triples)
        self.assertIn('units:symbol "V"', ttl)  # Reset Level in volts
        schemas = sorted(os.path.join("/usr/lib/lv2", d, f) for d in os.listdir("/usr/lib/lv2") if d.endswith(".lv2")
                         for f in os.listdir(os.path.join("/usr/lib/lv2", d)) if f.endswith(".ttl"))
        for folder in (self.out, self.cv):
            for name in MEANT:
                own = [os.path.join(folder, name + ".lv2", f) for f in os.listdir(os.path.join(folder, name + ".lv2"))
                       if f.endswith(".ttl")]
                result = run("sord_validate", *schemas, *own, check=False)
                self.assertIn("Found 0 errors", result.stdout + result.stderr, name)


class Case:
    """A module run by the hosts: its input and output ports and pins, the settings as control values (port
    symbol, value) and as the patch names them (pin label, value in the patch's units)."""

    def __init__(self, uri, sem, input_pin, output_pin, controls):
        self.uri, self.sem, self.input_pin, self.output_pin, self.controls = uri, sem, input_pin, output_pin, controls


GLIDE = Case(GLIDE_URI, "RZ_Glide.sem", "Input", "Glide Out", [
    ("Rise_ms", "Rise (ms)", 150.0), ("Fall_ms", "Fall (ms)", 80.0), ("Glide_System", "Glide System", 0.0),
    ("Linear_Mode", "Linear Mode", 1.0), ("Reset_Level_Mode", "Reset Level Mode", 2.0)])
VCA = Case(VCA_URI, "se_lv2_template.sem", "Signal In", "Signal Out", [
    ("Gain", "Gain", 2.5), ("Response", "Response", 1.0)])


class HostsTest(MeantBundles):
    """Each host with its settings; lv2apply, ecasound and lv2proc set them before activation (the module
    starts with them, as a patch's "set"), lv2file after: a change at the first frame, which the render gives
    as a step at clock 0 (the same as a "set" there). The glide's Reset Level keeps its default: changed
    after activation together with the mode, the module meets it in the mode it started with (the start
    announcements come first) and resets, where a render's initial values never do. The
    glide's gate, a CV port that the file hosts leave unconnected, is 0 V in the render too. lv2proc drives
    no CV port at all, so it runs the amplifier only."""

    FRAMES = RATE // 2
    HOSTS = [("lv2apply", 1, [GLIDE, VCA]), ("lv2file", 64, [GLIDE, VCA]), ("ecasound", 64, [GLIDE, VCA]),
             ("lv2proc", 64, [VCA])]

    def host_command(self, host, case, wav_in, wav_out):
        given = [(symbol, value) for symbol, _, value in case.controls]
        if host == "lv2apply":
            return ["lv2apply", "-i", wav_in, "-o", wav_out] + \
                [a for s, v in given for a in ("-c", s, repr(v))] + [case.uri]
        if host == "lv2file":
            return ["lv2file", "-i", wav_in, "-o", wav_out, "-b", "64"] + \
                [a for s, v in given for a in ("-p", "%s:%r" % (s, v))] + [case.uri]
        if host == "lv2proc":
            return ["lv2proc", "-i", wav_in, "-o", wav_out, "-n", "64"] + \
                [a for s, v in given for a in ("-c", "%s:%r" % (s, v))] + [case.uri]
        # ecasound: every control input, in port order, its value or its default.
        values = dict(given)
        controls = [p for p in lv2tools.ports(case.uri, lv2_env(self.out)) if p.is_input and p.is_a("ControlPort")]
        return ["ecasound", "-q", "-f:f32_le,1,%d" % RATE, "-i", wav_in, "-o", wav_out, "-b:64",
                "-elv2:%s,%s" % (case.uri, ",".join(repr(values.get(p.symbol, p.default)) for p in controls))]

    def test_each_host_gives_what_render_gives_at_its_block_size(self):
        t = np.arange(self.FRAMES) / RATE
        melody = np.select([t < 0.05, t < 0.2, t < 0.35], [0.0, 0.5, -0.3], 0.1)
        wav_in = os.path.join(self.tmp, "melody.wav")
        write_wav(wav_in, RATE, [melody])
        for host, block, cases in self.HOSTS:
            for case in cases:
                with self.subTest(host=host, module=case.uri):
                    wav_out = os.path.join(self.tmp, host + ".wav")
                    run(*self.host_command(host, case, wav_in, wav_out), env=lv2_env(self.out))
                    lv2 = read_wav(wav_out)[1].reshape(-1)
                    settings = {case.input_pin: {"wav": {"file": wav_in, "channel": 1}}}
                    for symbol, label, value in case.controls:
                        settings[label] = value
                    ref = lv2tools.render(self.tmp, "ref-" + host, RATE, block, self.FRAMES, {
                        "m": {"plugin": os.path.join(self.plugins, case.sem), "set": settings}},
                        ["m." + case.output_pin]).reshape(-1)
                    self.assertGreater(np.ptp(ref), 0.01)
                    self.assertBitEqual(lv2[:ref.size], ref, host)
                    self.assertEqual(lv2.size, ref.size)


class PresetTest(MeantBundles):
    SETTINGS = {"Glide System": 1, "Linear Mode": 1, "Rise (ms)": 300, "Fall (ms)": 40}

    def write_patch(self, name, text):
        path = os.path.join(self.tmp, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_a_patch_files_settings_become_a_preset_that_lv2file_applies_as_render_does(self):
        import json
        patch = self.write_patch("slow.json", json.dumps({"sample_rate": RATE, "duration": 1, "modules": {
            "g": {"plugin": os.path.join(self.plugins, "RZ_Glide.sem"), "set": self.SETTINGS}}}))
        out = os.path.join(self.tmp, "preset")
        report = run(PLUGHOST, "lv2", os.path.join(self.plugins, "RZ_Glide.sem"), "-o", out,
                     "--preset", "Slow \"linear\"=" + patch).stdout
        self.assertIn("preset " + GLIDE_URI, report)
        info = run("lv2info", GLIDE_URI, env=lv2_env(out)).stdout
        self.assertIn('Slow "linear"', info[info.index("Presets:"):])
        triples = "".join(run("sordi", "-i", "turtle", f).stdout
                          for f in glob_ttl(os.path.join(out, "RZ_Glide.lv2"), "preset_"))
        self.assertIn('"Rise_ms"', triples)
        self.assertIn('"300.0"', triples)  # in ms, the port's unit

        frames = RATE // 2
        t = np.arange(frames) / RATE
        wav_in = os.path.join(self.tmp, "preset-in.wav")
        write_wav(wav_in, RATE, [np.select([t < 0.1, t < 0.3], [0.0, 0.6], -0.2)])
        wav_out = os.path.join(self.tmp, "preset-out.wav")
        run("lv2file", "-i", wav_in, "-o", wav_out, "-b", "64", "-P", 'Slow "linear"', GLIDE_URI, env=lv2_env(out))
        settings = dict(self.SETTINGS, Input={"wav": {"file": wav_in, "channel": 1}})
        ref = lv2tools.render(self.tmp, "preset-ref", RATE, 64, frames, {
            "g": {"plugin": os.path.join(self.plugins, "RZ_Glide.sem"), "set": settings}}, ["g.Glide Out"])
        self.assertBitEqual(read_wav(wav_out)[1].reshape(-1), ref.reshape(-1), "lv2file -P")

    def test_a_bad_preset_is_refused_at_its_place_without_output(self):
        two = self.write_patch("two.json", '{"sample_rate": 44100, "duration": 1, "modules": {'
                               '"a": {"plugin": "RZ_Glide.sem"}, "b": {"plugin": "RZ_Glide.sem"}}}')
        broken = self.write_patch("broken.json", '{"sample_rate": 44100,\n "modules": {,}}')
        cases = [
            ("Slow", "not a preset: give --preset NAME=PATCH.json"),
            ("Slow=" + broken, "broken.json:2:"),
            ("Slow=" + two, "more than one module of RZ_Glide.sem ('a' and 'b'); a preset is one module's settings: name one"),
            ("Slow=" + two + "#c", "no module of RZ_Glide.sem named 'c'"),
        ]
        for preset, message in cases:
            with self.subTest(preset=preset):
                out = os.path.join(self.tmp, "bad-preset")
                result = run(PLUGHOST, "lv2", os.path.join(self.plugins, "RZ_Glide.sem"), "-o", out, "--plugins",
                             self.plugins, "--preset", preset, check=False)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(out))
        # Naming the module makes the preset.
        run(PLUGHOST, "lv2", os.path.join(self.plugins, "RZ_Glide.sem"), "-o", os.path.join(self.tmp, "named"),
            "--plugins", self.plugins, "--preset", "B=" + two + "#b")


def glob_ttl(folder, prefix):
    return sorted(os.path.join(folder, f) for f in os.listdir(folder) if f.startswith(prefix) and f.endswith(".ttl"))


class ReadmeTest(unittest.TestCase):
    """The README's LV2 examples run as written: in a scratch folder where build/ and examples/ are the
    project's, ~ is the scratch folder, and jalv finds a private JACK server (its console input ends at
    once, so it stops)."""

    def test_the_readmes_lv2_examples_run_as_written(self):
        text = open(os.environ["README"]).read()
        section = text[text.index("## In any LV2 host"):]
        section = section[:section.index("\n## ", 3)]
        block = re.search(r"```sh\n(.*?)```", section, re.S).group(1)
        commands = [line for line in block.splitlines() if line.strip()]
        self.assertGreaterEqual(len(commands), 3)
        tmp = tempfile.mkdtemp(prefix="lv2-readme-")
        self.addCleanup(shutil.rmtree, tmp)
        os.symlink(os.environ["SE_BUILD_DIR"], os.path.join(tmp, "build"))
        os.symlink(os.path.join(os.path.dirname(os.environ["README"]), "examples"), os.path.join(tmp, "examples"))
        server = JackServer("lv2-readme")
        self.addCleanup(server.stop)
        env = server.client_env(dict(os.environ, HOME=tmp, LV2_PATH=os.path.join(tmp, ".lv2")))
        for command in commands:
            with self.subTest(command=command):
                result = subprocess.run(["bash", "-c", command], cwd=tmp, env=env, stdin=subprocess.DEVNULL,
                                        capture_output=True, text=True, timeout=120)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertNotIn("error", (result.stdout + result.stderr).lower())


if __name__ == "__main__":
    lv2tools.main(sys.modules[__name__])
