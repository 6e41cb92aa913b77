"""No value from Python takes the interpreter down: arbitrary objects (hypothesis's, numpy's arrays and
scalars of every dtype, masked values, objects with raising or lying __index__, __float__, __len__,
__fspath__) at every argument of Instance(), set, midi, process, get, set_state, render and render_iter
raise an exception or give an answer. The fuzzing runs in a child process, so that a crash fails this
test with the child's exit status and its traceback instead of killing the test run."""
import os
import pathlib
import subprocess
import sys

SCRIPT = pathlib.Path(__file__).with_name("fuzz_values.py")


def test_arbitrary_objects_raise_or_answer_never_crash():
    result = subprocess.run([sys.executable, str(SCRIPT), "40"], capture_output=True, text=True, env=os.environ,
                            timeout=600)
    assert result.returncode == 0, f"exit {result.returncode}\n{result.stdout[-3000:]}\n{result.stderr[-6000:]}"
    last = result.stdout.strip().splitlines()[-1]
    assert last.endswith(" arguments") and int(last.split()[0]) > 2000, last
