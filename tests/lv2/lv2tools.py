"""What the LV2 tool tests share: the plug-ins and their bundles, the LV2 tools run as subprocesses, the
ports as lv2info shows them, and `plughost render` of a patch for comparison.

Environment: PLUGHOST, SE_PLUGIN_DIR, and SE_LV2_BUNDLES (the folder of the bundles the build made)."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import warnings

import numpy as np
from scipy.io import wavfile

PLUGHOST = os.environ["PLUGHOST"]
PLUGINS = os.environ["SE_PLUGIN_DIR"]
GLIDE_URI = "urn:se-sdk2:lv2:RZ_Glide/Glide_RZ2008"
COEFF_URI = "urn:se-sdk2:lv2:RZ_BiQuad_Filter_Coeff/BiQuad_Filter_Coeff_Gen_RZ2006"
HOLD_URI = "urn:se-sdk2:lv2:kt_MidiHold/gh_34222-345"
BRIDGED = ["RZ_Glide", "RZ_BiQuad_Filter_Coeff", "kt_MidiHold"]
LV2 = "http://lv2plug.in/ns/lv2core#"


def run(*args, env=None, check=True, timeout=120, cwd=None):
    result = subprocess.run(list(args), capture_output=True, text=True, env=env, timeout=timeout, cwd=cwd)
    if check and result.returncode != 0:
        raise AssertionError("%s exited with %d:\n%s%s" % (" ".join(args), result.returncode, result.stdout,
                                                          result.stderr))
    return result


def write_bundles(out, plugins=BRIDGED, *extra):
    for name in plugins:
        run(PLUGHOST, "lv2", os.path.join(PLUGINS, name + ".sem"), "-o", out, *extra)


def lv2_env(path):
    return dict(os.environ, LV2_PATH=path)


def read_wav(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # scipy names the float format's fact chunk
        rate, data = wavfile.read(path)
    return rate, data


def write_wav(path, rate, channels):
    wavfile.write(path, rate, np.stack(channels, axis=1).astype(np.float32))


class Port:
    """A port as lv2info shows it."""

    def __init__(self, index):
        self.index = index
        self.types = set()
        self.symbol = self.name = None
        self.default = self.minimum = self.maximum = None
        self.properties = set()
        self.points = {}  # value -> label

    def is_a(self, kind):
        return kind in self.types

    @property
    def is_input(self):
        return "InputPort" in self.types


def ports(uri, env):
    """The ports of a plug-in in index order, read from lv2info."""
    text = run("lv2info", uri, env=env).stdout
    result = []
    port = None
    for line in text.splitlines():
        line = line.strip()
        match = re.match(r"Port (\d+):$", line)
        if match:
            port = Port(int(match.group(1)))
            result.append(port)
            continue
        if port is None:
            continue
        for field, attr in (("Symbol:", "symbol"), ("Name:", "name")):
            if line.startswith(field):
                setattr(port, attr, line[len(field):].strip())
        for field, attr in (("Default:", "default"), ("Minimum:", "minimum"), ("Maximum:", "maximum")):
            if line.startswith(field):
                setattr(port, attr, float(line[len(field):]))
        for uri_text in re.findall(r"http://lv2plug\.in/ns/lv2core#(\w+)", line):
            (port.types if uri_text.endswith("Port") else port.properties).add(uri_text)
        point = re.match(r'(-?[\d.]+) = "(.*)"$', line)
        if point:
            port.points[float(point.group(1))] = point.group(2)
    return result


def render(folder, name, rate, block, frames, modules, pins):
    """plughost render of a patch with one WAV output of `pins`; the samples, as float32 [frame, pin]."""
    patch = {"sample_rate": rate, "block_size": block, "duration": frames / rate, "modules": modules,
             "outputs": [{"file": name + ".wav", "pins": pins}]}
    path = os.path.join(folder, name + ".json")
    with open(path, "w") as f:
        json.dump(patch, f)
    run(PLUGHOST, "render", path, "-o", folder, "--plugins", PLUGINS)
    return read_wav(os.path.join(folder, name + ".wav"))[1]


class Bundles(unittest.TestCase):
    """Bundles of the bridged plug-ins in a scratch folder of the test class, written from the pin tables
    alone (the plug-in files copied without their contract files), so that every audio-rate pin is an audio
    port whatever the plug-ins' metadata says."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="lv2-test-")
        cls.out = os.path.join(cls.tmp, "bundles")
        cls.bare = os.path.join(cls.tmp, "bare")
        os.makedirs(cls.bare)
        for name in BRIDGED:
            shutil.copy(os.path.join(PLUGINS, name + ".sem"), cls.bare)
            run(PLUGHOST, "lv2", os.path.join(cls.bare, name + ".sem"), "-o", cls.out)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def assertBitEqual(self, a, b, what=""):
        self.assertEqual(a.dtype, np.float32, what)
        self.assertEqual(a.shape, b.shape, what)
        differ = np.flatnonzero(a.reshape(-1).view(np.uint32) != b.reshape(-1).view(np.uint32))
        self.assertEqual(differ.size, 0, "%s: first differences at %s" % (what, differ[:5]))


def main(module):
    suite = unittest.defaultTestLoader.loadTestsFromName(sys.argv[1], module)
    sys.exit(0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1)
