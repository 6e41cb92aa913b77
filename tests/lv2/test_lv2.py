"""plughost lv2 and its bundles, judged by the LV2 world's own tools: sord_validate against the schemas
Debian installs, lv2ls and lv2info reading the bundles, lv2apply running the bridge against plughost
render of the same patch (bit for bit), and jalv on a private dummy JACK server.

Run by CTest, one class per test: test_lv2.py BundleTest (environment: PLUGHOST, SE_PLUGIN_DIR, and
SE_LV2_BUNDLES, the folder of the bundles the build made)."""
import glob
import os
import signal
import subprocess
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from jack_server import JackServer, die_with_parent, wait_for  # noqa: E402
import lv2tools  # noqa: E402
from lv2tools import (BRIDGED, COEFF_URI, GLIDE_URI, HOLD_URI, PLUGHOST, PLUGINS, Bundles, lv2_env,  # noqa: E402
                      read_wav, run, write_bundles, write_wav)


class BundleTest(Bundles):
    def test_every_bundle_passes_sord_validate_against_the_installed_schemas(self):
        schemas = sorted(glob.glob("/usr/lib/lv2/*.lv2/*.ttl"))
        self.assertTrue(any(s.endswith("lv2core.ttl") for s in schemas), "no LV2 schemas in /usr/lib/lv2")
        # This run's bundles, and those the build made with se_add_lv2_bundle (the template's among them).
        bundles = [os.path.join(self.out, name + ".lv2") for name in BRIDGED]
        bundles += sorted(glob.glob(os.path.join(os.environ["SE_LV2_BUNDLES"], "*.lv2")))
        self.assertGreaterEqual(len(bundles), 7)
        for bundle in bundles:
            name = os.path.basename(bundle)
            own = sorted(glob.glob(os.path.join(bundle, "*.ttl")))
            self.assertGreaterEqual(len(own), 2, name)
            result = run("sord_validate", *schemas, *own, check=False)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            self.assertIn("Found 0 errors", result.stdout + result.stderr, name)

    def test_bundle_holds_manifest_module_description_bridge_and_plugin_file(self):
        files = sorted(os.listdir(os.path.join(self.out, "RZ_Glide.lv2")))
        self.assertEqual(files, ["RZ_Glide.sem", "RZ_Glide.ttl", "bridge.index", "manifest.ttl", "se_lv2_bridge.so"])
        with open(os.path.join(PLUGINS, "RZ_Glide.sem"), "rb") as a, \
                open(os.path.join(self.out, "RZ_Glide.lv2", "RZ_Glide.sem"), "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_lv2ls_lists_every_bridged_module(self):
        listed = run("lv2ls", env=lv2_env(self.out)).stdout.split()
        for uri in (GLIDE_URI, COEFF_URI, HOLD_URI):
            self.assertIn(uri, listed)

    def test_lv2info_shows_names_ranges_defaults_and_scale_points(self):
        info = run("lv2info", GLIDE_URI, env=lv2_env(self.out)).stdout
        self.assertIn("Name:              RZ_Glide", info)
        port = info[info.index("Symbol:      Glide_System") - 200:info.index("Port 5:")]
        for line in ['0.0 = "Non-Linear"', '1.0 = "Linear"', "Name:        Glide System", "Minimum:     0.000000",
                     "Maximum:     1.000000", "Default:     1.000000", "lv2core#integer", "lv2core#enumeration"]:
            self.assertIn(line, port)
        self.assertIn("Name:        Rise (ms)", info)
        self.assertIn("lv2core#AudioPort", info)

        info = run("lv2info", COEFF_URI, env=lv2_env(self.out)).stdout
        for entry in ['3.0 = "LPF B"', '16.0 = "Parametric"', '17.0 = "Allpass"']:
            self.assertIn(entry, info)
        self.assertIn("Maximum:     17.000000", info)

        info = run("lv2info", HOLD_URI, env=lv2_env(self.out)).stdout
        self.assertIn("http://lv2plug.in/ns/ext/urid#map", info[info.index("Required Features"):])
        self.assertEqual(info.count("http://lv2plug.in/ns/ext/atom#AtomPort"), 3)
        self.assertIn("Symbol:      pin3", info)  # the unlabelled mode pin

    def test_uri_base_starts_every_uri(self):
        out = os.path.join(self.tmp, "based")
        write_bundles(out, ["RZ_Glide"], "--uri-base", "https://example.org/lv2/")
        self.assertEqual(run("lv2ls", env=lv2_env(out)).stdout.split(),
                         ["https://example.org/lv2/RZ_Glide/Glide_RZ2008"])

    def test_a_plugin_file_without_an_audio_side_is_refused_with_the_reasons(self):
        out = os.path.join(self.tmp, "panel")
        result = run(PLUGHOST, "lv2", os.path.join(PLUGINS, "kt_7seg.sem"), "-o", out, check=False)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn("no audio side", result.stderr)
        self.assertIn("module 1 'kt_int_unitizer'", result.stderr)
        self.assertFalse(os.path.exists(out))

    def test_bad_command_lines_are_refused_without_output(self):
        cases = [
            (["--uri-base", "no scheme"], "not a URI"),
            (["--bridge", "/nonexistent/bridge.so"], "cannot read the LV2 bridge"),
        ]
        for extra, message in cases:
            out = os.path.join(self.tmp, "bad")
            result = run(PLUGHOST, "lv2", os.path.join(PLUGINS, "RZ_Glide.sem"), "-o", out, *extra, check=False)
            self.assertEqual(result.returncode, 2, extra)
            self.assertIn(message, result.stderr)
            self.assertFalse(os.path.exists(os.path.join(out, "RZ_Glide.lv2")), extra)
        result = run(PLUGHOST, "lv2", os.path.join(self.tmp, "missing.sem"), "-o", self.tmp, check=False)
        self.assertEqual(result.returncode, 2)
        self.assertIn("no such plug-in file", result.stderr)


RATE = 44100


class ApplyTest(Bundles):
    """lv2apply runs one frame per call; plughost render of the same patch at block size 1 must give the
    same samples, bit for bit."""

    def render(self, modules, pins, name):
        return lv2tools.render(self.tmp, name, RATE, 1, self.frames, modules, pins)

    def apply(self, uri, inputs, controls, name):
        wav_in = os.path.join(self.tmp, name + "-in.wav")
        write_wav(wav_in, RATE, inputs)
        wav_out = os.path.join(self.tmp, name + "-lv2.wav")
        args = ["lv2apply", "-i", wav_in, "-o", wav_out]
        for symbol, value in controls:
            args += ["-c", symbol, str(value)]
        run(*args, uri, env=lv2_env(self.out))
        return wav_in, read_wav(wav_out)[1]

    def test_glide_through_lv2apply_equals_plughost_render(self):
        self.frames = RATE // 2
        t = np.arange(self.frames) / RATE
        melody = np.select([t < 0.05, t < 0.2, t < 0.35], [0.0, 0.5, -0.3], 0.1)
        rise, fall = np.full(self.frames, 15.0), np.full(self.frames, 8.0)  # 150 ms, 80 ms
        gate = np.where((t > 0.4) & (t < 0.42), 1.0, 0.0)
        zero = np.zeros(self.frames)
        for system, mode in [(0, 1), (1, 0), (1, 1)]:
            name = "glide%d%d" % (system, mode)
            wav_in, lv2 = self.apply(GLIDE_URI, [melody, rise, fall, zero + 0.2, gate],
                                     [("Glide_System", system), ("Linear_Mode", mode), ("Reset_Level_Mode", 2)], name)
            source = lambda channel: {"wav": {"file": wav_in, "channel": channel}}
            ref = self.render({"g": {"plugin": "RZ_Glide.sem", "set": {
                "Input": source(1), "Rise (ms)": source(2), "Fall (ms)": source(3), "Reset Level": source(4),
                "Midi_to_Cv:Gate (Reset)": source(5), "Glide System": system, "Linear Mode": mode,
                "Reset Level Mode": 2}}}, ["g.Glide Out"], name)
            self.assertGreater(np.ptp(ref), 0.1)
            self.assertBitEqual(lv2, ref)

    def test_coefficient_generator_through_lv2apply_equals_plughost_render(self):
        self.frames = RATE // 4
        t = np.arange(self.frames) / RATE
        pitch = 0.2 + 0.6 * t / t[-1]  # a sweep, in octave mode's volts / 10
        q = np.full(self.frames, 0.3)
        gain = 0.5 + 0.2 * np.sin(2 * np.pi * 3 * t)
        for filter_type, quality, mode in [(3, 0, 0), (16, 0, 0), (7, 1, 1)]:
            name = "coeff%d%d%d" % (filter_type, quality, mode)
            wav_in, lv2 = self.apply(COEFF_URI, [pitch, q, gain], [
                ("Filter_Type", filter_type), ("Quality", quality), ("Pitch_Freq_Mode", mode)], name)
            source = lambda channel: {"wav": {"file": wav_in, "channel": channel}}
            ref = self.render({"c": {"plugin": "RZ_BiQuad_Filter_Coeff.sem", "set": {
                "Pitch/Freq": source(1), "Res/Q 0:10": source(2), "Gain 0:10": source(3),
                "Filter Type": filter_type, "Quality": quality, "Pitch/Freq Mode": mode}}},
                ["c.(*) a0", "c.a1", "c.a2", "c.b1", "c.b2"], name)
            self.assertGreater(np.ptp(ref[:, 0]), 0.0)
            self.assertBitEqual(lv2, ref)


class JalvTest(Bundles):
    """jalv runs the bridged glide as a JACK client on a private dummy server for a few seconds, takes a
    control change, and exits cleanly when its input ends and on SIGINT."""

    def setUp(self):
        self.server = JackServer("lv2-test", rate=48000, period=256)
        self.addCleanup(self.server.stop)
        self.env = self.server.client_env(lv2_env(self.out))

    def start_jalv(self, name):
        jalv = subprocess.Popen(["jalv", "-n", name, GLIDE_URI], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, env=self.env, preexec_fn=die_with_parent)
        wait_for(lambda: name + ":Glide_Out" in (self.server.ports() or []), "jalv's ports")
        return jalv

    def test_jalv_runs_the_glide_and_exits_cleanly(self):
        for ending in ("end of input", "SIGINT"):
            name = "glide_" + ending.split()[0]
            jalv = self.start_jalv(name)
            jalv.stdin.write(b"set Glide_System 0\n")
            jalv.stdin.flush()
            time.sleep(3)
            self.assertIsNone(jalv.poll(), "jalv ended early")
            if ending == "SIGINT":
                jalv.send_signal(signal.SIGINT)
                out, _ = jalv.communicate(timeout=20)
            else:
                out, _ = jalv.communicate(b"", timeout=20)
            text = out.decode(errors="replace")
            self.assertEqual(jalv.returncode, 0, text)
            self.assertIn("Block length: 256 frames", text)
            self.assertNotIn("error", text.replace("invalid command", ""))
            self.assertNotIn("se_lv2_bridge", text)

    def test_a_control_set_from_jalvs_console_changes_the_output_as_render_says(self):
        """The coefficient generator's five outputs, recorded by a JACK client, before and after `set
        Filter_Type 16` on jalv's console: each a constant that plughost render of the same settings gives
        (its inputs unconnected, so 0 V or the settings' defaults on both sides)."""
        import jack
        ports = lv2tools.ports(COEFF_URI, lv2_env(self.out))
        outputs = [p for p in ports if not p.is_input and (p.is_a("AudioPort") or p.is_a("CVPort"))]
        self.assertEqual(len(outputs), 5)
        expected = {}
        for filter_type in (None, 16):  # the pin's default, then Parametric
            settings = {} if filter_type is None else {"Filter Type": filter_type}
            rendered = lv2tools.render(self.tmp, "jalv%s" % filter_type, 48000, 256, 4096, {
                "c": {"plugin": "RZ_BiQuad_Filter_Coeff.sem", "set": settings}}, ["c." + p.name for p in outputs])
            expected[filter_type] = rendered[-1]
            self.assertTrue(np.all(rendered[-256:] == rendered[-1]), "render settles to constants")
        self.assertFalse(np.array_equal(expected[None], expected[16]))

        latest = {}
        recorder = self.server.client("recorder")
        inputs = [recorder.inports.register("in%d" % i) for i in range(5)]

        def process(frames):
            latest["values"] = np.array([port.get_array()[-1] for port in inputs], dtype=np.float32)
            latest["periods"] = latest.get("periods", 0) + 1
        recorder.set_process_callback(process)
        recorder.activate()
        jalv = subprocess.Popen(["jalv", "-n", "coeff", COEFF_URI], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, env=self.env, preexec_fn=die_with_parent)
        try:
            wait_for(lambda: "coeff:" + outputs[-1].symbol in (self.server.ports() or []), "jalv's ports")
            for port, source in zip(inputs, outputs):
                recorder.connect("coeff:" + source.symbol, port)

            def settled_at(filter_type):
                start = latest.get("periods", 0)
                return lambda: (latest.get("periods", 0) > start + 8 and
                                np.array_equal(latest["values"].view(np.uint32), expected[filter_type].view(np.uint32)))
            try:
                wait_for(settled_at(None), "the default Filter Type's coefficients", timeout=20)
            except AssertionError:
                raise AssertionError("%s against %s" % (latest.get("values"), expected[None]))
            jalv.stdin.write(b"set Filter_Type 16\n")
            jalv.stdin.flush()
            wait_for(settled_at(16), "the Parametric coefficients after the change")
        finally:
            recorder.deactivate()
            recorder.close()
            out, _ = jalv.communicate(b"", timeout=30)
        self.assertEqual(jalv.returncode, 0, out.decode(errors="replace"))


if __name__ == "__main__":
    lv2tools.main(sys.modules[__name__])
