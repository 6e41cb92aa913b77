"""Builds the sehost extension and the example plug-ins with the project's CMake build and puts them in
the package: sehost/_sehost*.so beside the Python part, the plug-ins in sehost/plugins/.

Only what the package holds is built: the host core, the patch-file and contract libraries, the
extension and the four example plug-ins (no command-line tools, LV2 bridge, tests or benchmarks), with
-O2 and the extension's sources compiled as one unit. The CMake build folder is SEHOST_CMAKE_BUILD when
set (an existing build is reused as it stands), else a temporary folder outside the checkout, removed
afterwards. Each stage prints a line (pip shows them with -v)."""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
PLUGINS = ["RZ_Glide", "RZ_BiQuad_Filter_Coeff", "kt_MidiHold", "kt_7seg"]
STAGES = [
    ("the host core, the patch-file and contract libraries", ["sehost", "sepatch", "secontract"]),
    ("the Python extension", ["sehost_python"]),
    ("the example plug-ins", PLUGINS),
]


def say(text):
    print(f"sehost: {text}", file=sys.stderr, flush=True)


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        given = os.environ.get("SEHOST_CMAKE_BUILD")
        if given:
            self.build_in(pathlib.Path(given).resolve(), ext)
            return
        with tempfile.TemporaryDirectory(prefix="sehost-build-") as folder:
            self.build_in(pathlib.Path(folder), ext)

    def build_in(self, build, ext):
        started = time.monotonic()
        if not (build / "CMakeCache.txt").exists():
            say(f"configuring the CMake build in {build}")
            subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                            "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG", "-DSE_CHECKS=OFF", "-DSE_BUILD_TESTS=OFF",
                            "-DSE_BUILD_BENCH=OFF", "-DSE_WERROR=OFF", "-DSE_PYTHON_UNITY_BUILD=ON",
                            f"-DPython3_EXECUTABLE={sys.executable}"],
                           check=True, stdout=subprocess.DEVNULL)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
        for number, (what, targets) in enumerate(STAGES, 1):
            say(f"building {what} ({number}/{len(STAGES)}, {time.monotonic() - started:.0f} s so far)")
            subprocess.run(["cmake", "--build", str(build), "-j", jobs, "--target", *targets], check=True)

        say(f"copying into the package ({time.monotonic() - started:.0f} s in all)")
        built = build / "python" / "sehost"
        extension = next(built.glob("_sehost*.so"))
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(extension, target)
        plugins = target.parent / "plugins"
        plugins.mkdir(exist_ok=True)
        for name in PLUGINS:
            # Each with its contract file, where the pins' units, ranges and roles come from.
            for file in (f"{name}.sem", f"{name}.contract.json"):
                if (build / "plugins" / file).exists():
                    shutil.copyfile(build / "plugins" / file, plugins / file)


setup(ext_modules=[CMakeExtension("sehost._sehost")], cmdclass={"build_ext": CMakeBuild})
