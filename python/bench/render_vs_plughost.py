"""Time and peak memory of sehost.render beside `plughost render` for every example, and a 1-hour glide.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/render_vs_plughost.py build/bin/plughost [--hour]

Each run is a process of its own, measured by its maximum resident set (getrusage). For Python the
table gives the peak above the interpreter with sehost and numpy imported ("over import"), and what is
left when the arrays the render answers are taken off ("over arrays"): the goal is that this stays
within 1.2 times plughost's peak, and that Python takes no longer than the command line.
"""
import json
import os
import pathlib
import resource
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"

PYTHON_RUN = """
import resource, sys, time, sehost
patch, mode = sys.argv[1], sys.argv[2]
base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
start = time.perf_counter()
if mode == "whole":
    answer = sehost.render(patch)
    arrays = sum(v.nbytes for v in answer.values() if hasattr(v, "nbytes"))
else:
    arrays = 0
    for chunk in sehost.render_iter(patch, chunk=65536):
        pass
seconds = time.perf_counter() - start
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(seconds, base, peak, arrays)
"""


def child_peak_kb(command, **kwargs):
    """Runs a command in a child and answers (seconds, its peak RSS in kB, its output)."""
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:  # the child: the measured process itself
        try:
            out = kwargs.get("stdout")
            if out is not None:
                os.dup2(out.fileno(), 1)
            os.execvp(command[0], command)
        finally:
            os._exit(127)
    _, status, usage = os.wait4(pid, 0)
    seconds = time.perf_counter() - start
    if status != 0:
        raise RuntimeError(f"{command[0]} failed with status {status}")
    return seconds, usage.ru_maxrss


def plughost_run(plughost, patch, plugins):
    with tempfile.TemporaryDirectory() as out, open(os.devnull, "w") as quiet:
        return child_peak_kb([plughost, "render", str(patch), "-o", out, "--plugins", plugins], stdout=quiet)


def python_run(patch, mode):
    with tempfile.TemporaryFile("w+") as out:
        child_peak_kb([sys.executable, "-c", PYTHON_RUN, str(patch), mode], stdout=out)
        out.seek(0)
        seconds, base, peak, arrays = out.read().split()
    return float(seconds), int(base), int(peak), int(arrays)


def main():
    plughost = sys.argv[1]
    import sehost
    plugins = sehost.plugin_dirs[0]
    patches = [EXAMPLES / f"{name}.json" for name in ("glide", "filter", "midihold", "display")]
    folder = tempfile.TemporaryDirectory()
    if "--hour" in sys.argv:
        hour = sehost.read_patch(EXAMPLES / "glide.json")
        hour["duration"] = 3600
        hour["plots"] = []
        path = pathlib.Path(folder.name) / "glide_hour.json"
        path.write_text(json.dumps(hour))
        patches.append(path)
    print(f"{'patch':<16}{'plughost s':>11}{'MB':>8}{'python s':>10}{'over import MB':>16}{'arrays MB':>11}"
          f"{'over arrays MB':>16}{'chunks s':>10}{'chunks MB':>11}")
    for patch in patches:
        cli_seconds, cli_kb = plughost_run(plughost, patch, plugins)
        seconds, base, peak, arrays = python_run(patch, "whole")
        chunk_seconds, chunk_base, chunk_peak, _ = python_run(patch, "chunks")
        over = (peak - base) / 1024
        print(f"{patch.stem:<16}{cli_seconds:>11.2f}{cli_kb / 1024:>8.1f}{seconds:>10.2f}{over:>16.1f}"
              f"{arrays / 2**20:>11.1f}{over - arrays / 2**20:>16.1f}{chunk_seconds:>10.2f}"
              f"{(chunk_peak - chunk_base) / 1024:>11.1f}")


if __name__ == "__main__":
    main()
