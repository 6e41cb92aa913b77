"""Builds the sehost extension and the example plug-ins with the project's CMake build and puts them in
the package: sehost/_sehost*.so beside the Python part, the plug-ins in sehost/plugins/.

The CMake build folder is SEHOST_CMAKE_BUILD when set (an existing build is reused as it stands, only
the targets the package needs are built), else one in setuptools' temporary folder."""
import os
import pathlib
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
PLUGINS = ["RZ_Glide", "RZ_BiQuad_Filter_Coeff", "kt_MidiHold", "kt_7seg"]


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = pathlib.Path(os.environ.get("SEHOST_CMAKE_BUILD") or pathlib.Path(self.build_temp) / "cmake").resolve()
        if not (build / "CMakeCache.txt").exists():
            subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release", "-DSE_CHECKS=OFF",
                            "-DSE_BUILD_TESTS=OFF", "-DSE_BUILD_BENCH=OFF", f"-DPython3_EXECUTABLE={sys.executable}"],
                           check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
        subprocess.run(["cmake", "--build", str(build), "-j", jobs, "--target", "sehost_python", *PLUGINS], check=True)

        built = build / "python" / "sehost"
        extension = next(built.glob("_sehost*.so"))
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(extension, target)
        plugins = target.parent / "plugins"
        plugins.mkdir(exist_ok=True)
        for name in PLUGINS:
            shutil.copyfile(build / "plugins" / f"{name}.sem", plugins / f"{name}.sem")


setup(ext_modules=[CMakeExtension("sehost._sehost")], cmdclass={"build_ext": CMakeBuild})
