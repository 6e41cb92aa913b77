"""The reference host of the module format: load plug-ins, run modules and patches into numpy arrays.

Units are those of patch files: audio pins are set in volts (a sample value of 1.0 is 10 V), list pins
take an entry's text or index and answer with the entry's text, bool pins True/False, int and float
pins numbers (numpy scalars included). Arrays in and out hold sample values. Times are sample clocks:
sample 0 is the first sample processed.

    import sehost
    with sehost.Instance("RZ_Glide.sem") as glide:
        glide.set("Rise (ms)", 150)
        out = glide.process(4410)["Glide Out"]
    out = sehost.render("glide.json", outputs=["curved.Glide Out"])
    for chunk in sehost.render_iter("glide.json", chunk=44100):
        ...
"""

import json as _json
import os as _os
import sys as _sys

__version__ = "0.2.0"

try:
    import numpy as _numpy  # noqa: F401  (the extension hands out numpy arrays)
except ImportError as _missing:
    raise ImportError(
        "sehost needs numpy, which this Python cannot import (" + str(_missing) + "); "
        "install it (Debian: apt install python3-numpy; elsewhere: pip install numpy)") from _missing

from ._sehost import Instance, Module, PatchError, Pin, Plugin, PluginError, RenderIterator, State, load
from ._sehost import _patch_json
from ._sehost import render as _render
from ._convert import steps

__all__ = ["Instance", "Module", "PatchError", "Pin", "Plugin", "PluginError", "RenderIterator", "State",
           "load", "plugin_dirs", "read_patch", "render", "render_iter", "steps"]


def _default_plugin_dirs():
    here = _os.path.dirname(_os.path.abspath(__file__))
    # The example plug-ins installed with the package, then <build>/plugins when this is a build tree's
    # <build>/python/sehost.
    folders = [_os.path.join(here, "plugins"), _os.path.normpath(_os.path.join(here, "..", "..", "plugins"))]
    return [folder for folder in folders if _os.path.isdir(folder)]


plugin_dirs = _default_plugin_dirs()
"""Folders in which a plug-in named by a relative path is looked for after the working folder: the
example plug-ins that come with the package, or the build tree's plug-in folder when the module runs
from a build tree. Assign or append to change it."""


class _ProgressBar:
    """progress=True: a tqdm bar when tqdm is installed, else a line on stderr redrawn in place. Made at
    the first report, when the run's length is known; closed when the run reaches its end."""

    def __init__(self):
        self._bar = None
        self._shown = -1

    def __call__(self, clock, frames):
        if self._bar is None:
            try:
                from tqdm.auto import tqdm
            except ImportError:
                self._bar = False
            else:
                self._bar = tqdm(total=frames, unit="sample", unit_scale=True, desc="rendering")
        if self._bar is False:
            percent = 100 * clock // max(frames, 1)
            if percent != self._shown:
                self._shown = percent
                _sys.stderr.write(f"\rrendering: {percent}%" + ("\n" if clock >= frames else ""))
                _sys.stderr.flush()
        else:
            self._bar.update(clock - self._bar.n)
            if clock >= frames:
                self.close()

    def close(self):
        if self._bar:
            self._bar.close()
            self._bar = False
            self._shown = 101  # nothing more to draw


def _progress(progress):
    return _ProgressBar() if progress is True else progress


def render(patch, seconds=None, inputs=None, outputs=None, sample_rate=None, block_size=None, progress=None):
    # A Python function around the extension's, so that pickle (and Dask with it) ships it by name.
    shown = _progress(progress)
    try:
        return _render(patch, seconds=seconds, inputs=inputs, outputs=outputs, sample_rate=sample_rate,
                       block_size=block_size, progress=shown)
    finally:
        if isinstance(shown, _ProgressBar):
            shown.close()


render.__doc__ = _render.__doc__.split("\n", 1)[1].lstrip("\n")  # the text without pybind11's signature line


def read_patch(path):
    """The patch file at `path` (str or os.PathLike) as a dict, read as plughost reads it: "//" and
    "/* */" comments are allowed. The dict can be changed and given to render().

    Raises PatchError for a file that cannot be read or is not valid JSON, with the place."""
    return _json.loads(_patch_json(_os.fspath(path)))


def render_iter(patch, chunk=44100, seconds=None, inputs=None, outputs=None, sample_rate=None, block_size=None,
                progress=None):
    """Runs a patch as render() does and yields its results `chunk` samples at a time, so memory stays
    the same however long the patch runs.

    Each item is a dict like render()'s for the samples [start, start + n) of the run: a float32 array
    of n samples per audio pin, the MIDI messages and value changes stamped in that stretch (with run
    clocks, not clocks within the chunk). The first chunk carries every value pin's value at sample 0.
    The iterator's `clock` is the sample clock reached, `frames` the run's length, len() the chunks to
    come. Arguments are render()'s; since nothing is held, `seconds` (or the patch's "duration") may
    reach 10 million seconds, where render() stops at an hour."""
    return RenderIterator(patch, chunk=chunk, seconds=seconds, inputs=inputs, outputs=outputs,
                          sample_rate=sample_rate, block_size=block_size, progress=_progress(progress))
