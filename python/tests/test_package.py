"""sehost installs as a Python package: pip builds a wheel from python/ without the network, and the
installed package carries its stub, py.typed and the example plug-ins, so a plug-in named alone loads
from any folder. Without numpy the import itself fails, naming numpy."""
import os
import pathlib
import subprocess
import sys

import pytest

PROJECT_PYTHON = pathlib.Path(__file__).resolve().parents[1]
PLUGINS = {"RZ_Glide.sem", "RZ_BiQuad_Filter_Coeff.sem", "kt_MidiHold.sem", "kt_7seg.sem"}


def python(code, path, cwd):
    env = {key: value for key, value in os.environ.items() if key not in ("PYTHONPATH", "SE_PLUGIN_DIR")}
    return subprocess.run([sys.executable, "-c", code], cwd=cwd, capture_output=True, text=True,
                          env={**env, "PYTHONPATH": str(path)})


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    target = tmp_path_factory.mktemp("site")
    # The build tree the tests run from, reused: only the package's files are built and copied.
    build = os.environ.get("SEHOST_CMAKE_BUILD")
    if not build:
        pytest.fail("SEHOST_CMAKE_BUILD names the CMake build folder the package is made from")
    result = subprocess.run([sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-index", "--no-deps",
                             "--target", str(target), str(PROJECT_PYTHON)], capture_output=True, text=True,
                            env={**os.environ, "SEHOST_CMAKE_BUILD": build})
    assert result.returncode == 0, result.stdout + result.stderr
    return target


def test_the_installed_package_carries_stub_types_and_plug_ins(installed):
    package = installed / "sehost"
    assert {"__init__.py", "__init__.pyi", "py.typed"} <= {p.name for p in package.iterdir()}
    assert any(p.name.startswith("_sehost") and p.suffix == ".so" for p in package.iterdir())
    files = {p.name for p in (package / "plugins").iterdir()}
    assert files == PLUGINS | {name.replace(".sem", ".contract.json") for name in PLUGINS}


def test_a_plug_in_named_alone_loads_after_a_plain_install(installed, tmp_path):
    code = ("import sehost; g = sehost.Instance('RZ_Glide.sem'); print(sehost.__file__); "
            "print(sehost.plugin_dirs[0]); print(g.process(8)['Glide Out'].shape)")
    result = python(code, installed, tmp_path)
    assert result.returncode == 0, result.stderr
    file, folder, shape = result.stdout.splitlines()
    assert file.startswith(str(installed)) and folder == str(installed / "sehost" / "plugins")
    assert shape == "(8,)"


def test_without_numpy_the_import_fails_naming_numpy(tmp_path):
    hidden = "import sys; sys.modules['numpy'] = None  # as if numpy were not installed\nimport sehost"
    build_python = os.environ["PYTHONPATH"].split(os.pathsep)[0]  # <build>/python, where the package lies
    result = python(hidden, build_python, tmp_path)
    assert result.returncode != 0
    assert result.stderr.strip().splitlines()[-1].startswith("ImportError: sehost needs numpy"), result.stderr


def test_the_stub_takes_numpy_types_where_the_docs_say(tmp_path):
    pytest.importorskip("mypy")  # scripts/deps.sh installs it
    stubs = tmp_path / "stubs"
    (stubs / "sehost").mkdir(parents=True)
    (stubs / "sehost" / "__init__.pyi").write_text((PROJECT_PYTHON / "sehost" / "__init__.pyi").read_text())
    (tmp_path / "use.py").write_text(
        "import numpy as np\nimport sehost\n"
        "g = sehost.Instance('RZ_Glide.sem', module=np.int64(0), sample_rate=np.float32(48000), "
        "block_size=np.int64(32))\n"
        "g.set('Input', np.float32(5), at=np.int64(100))\n"
        "g.set('Input', 1, at=0.5)\n"
        "g.set('Rise (ms)', np.linspace(1, 9, 9), rate=100)\n"
        "g.set('Glide Active', np.bool_(True))\n"
        "g.midi(b'\\x90<@', at=np.uint32(3))\n"
        "out = g.process(np.int64(64))['Glide Out']\n"
        "it = sehost.render_iter('p.json', chunk=np.int32(100), block_size=np.int16(8), progress=True)\n"
        "n: int = len(it)\n"
        "version: str = sehost.__version__\n"
        "state = g.get_state()\n"
        "h = sehost.Instance.from_state(state)\n")
    env = {**os.environ, "MYPYPATH": str(stubs)}
    result = subprocess.run([sys.executable, "-m", "mypy", "--no-incremental", "--cache-dir", str(tmp_path / "c"),
                             str(tmp_path / "use.py")], capture_output=True, text=True, env=env, cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
