"""The examples in python/examples run as their users would run them."""
import os
import pathlib
import subprocess
import sys

EXAMPLES = pathlib.Path(__file__).resolve().parent.parent / "examples"


def run(script, *args):
    return subprocess.run([sys.executable, str(EXAMPLES / script), *args], capture_output=True, text=True,
                          env={**os.environ, "MPLBACKEND": "Agg"})


def test_curves_are_drawn(tmp_path):
    picture = tmp_path / "curves.png"
    result = run("glide_and_filter_curves.py", str(picture))
    assert result.returncode == 0, result.stderr
    assert picture.read_bytes().startswith(b"\x89PNG")


def test_scipy_check_passes():
    result = run("check_lowpass_with_scipy.py")
    assert result.returncode == 0, result.stdout + result.stderr
    assert "0 mismatches" in result.stdout
