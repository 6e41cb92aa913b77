"""The reference host of the module format: load plug-ins, run modules and patches into numpy arrays.

Units are those of patch files: audio pins are set in volts (a sample value of 1.0 is 10 V), list pins
take an entry's text or index, bool pins True/False, int and float pins numbers. Arrays in and out hold
sample values. Times are sample clocks: sample 0 is the first sample processed.
"""

import enum
from os import PathLike
from typing import Any, Mapping, Optional, Sequence, Union

import numpy as np
import numpy.typing as npt

plugin_dirs: list[str]
"""Folders in which a plug-in named by a relative path is looked for after the working folder. It
starts with the build tree's plug-in folder when the module runs from a build tree."""

class PatchError(ValueError):
    """A bad patch or value. The message is the line plughost prints after "plughost: "."""

class PluginError(OSError):
    """A plug-in file that cannot be loaded, or a plug-in that broke the contract."""

class State(enum.IntEnum):
    """A pin's status: what it says about the pin's value over time."""

    STOPPED = 0
    """Static."""
    ONE_OFF = 1
    """Changed once, static again."""
    STREAMING = 2
    """Changes sample by sample."""

class Pin:
    """One pin as its module describes it."""

    index: int
    """Description index, the number in "label#index"."""
    label: str
    direction: str
    """"in" or "out" (or the number the module declared)."""
    type: str
    """"audio", "midi", "list", "bool", "int", "float" or "type N"."""
    default: Optional[str]
    """The default text as declared (volts for audio pins), or None."""
    flags: list[str]
    """Flag names: "ui" (a GUI pin), "ui-shared", "private", "auto-repeat", "patch-store", or hex bits."""
    gui: bool
    """A GUI pin: set and read on the panel side."""
    entries: Optional[list[str]]
    """The entries of a list pin, index 0 first; None for other pins."""
    range: Optional[str]
    """The range text of an audio pin in volts ("max,min,max,min"), or None."""

class Module:
    """One module of a plug-in file."""

    index: int
    name: str
    id: str
    about: str
    has_gui: bool
    """The module has a panel-side object."""
    pins: list[Pin]
    def pin(self, name: str) -> Pin:
        """The pin named as patch files name it: "label", "label#index" or "#index"."""

class Plugin:
    """A loaded plug-in file."""

    path: str
    modules: list[Module]

def load(path: Union[str, PathLike[str]]) -> Plugin:
    """Loads a plug-in file (.sem) and describes its modules and pins.

    Raises PluginError when the file is missing or not a loadable plug-in.
    """

def render(patch: Union[str, PathLike[str], Mapping[str, Any]], seconds: Optional[float] = None,
           inputs: Optional[Mapping[str, Union[npt.ArrayLike, Sequence[tuple[int, bytes]]]]] = None) -> dict[str, Any]:
    """Runs a patch, as `plughost render` does, and answers what its pins did.

    `patch` is a patch file's path or a dict in the patch-file format (<prefix>/share/doc/se_sdk2/patch-format.md); a dict's
    relative plug-in and media names are looked for in the working folder, and messages name it
    "<dict>". `seconds` runs that long instead of the patch's "duration" (which a dict may then leave
    out). `inputs` drives unwired inputs with sources only Python has: "module.pin" to an array of
    sample values (1.0 = 10 V; 0 after its end) for an audio input, or to a list of (sample, bytes)
    for a MIDI input.

    The answer maps "module.pin" (pins named as in patches: "label", "label#index" where labels are
    shared) for every output and GUI pin, and every pin the patch's outputs and pictures name, to:
    a float32 array for audio pins (the same samples as plughost's files, bit for bit); a list of
    (sample, bytes) for MIDI pins; a list of (sample, value) changes for list, number, bool and GUI
    pins, the first at sample 0.

    Raises PatchError for a bad patch or input, PluginError for a plug-in file that cannot be loaded
    or is refused; the message is the line plughost prints after "plughost: ". The GIL is released
    while the patch runs.
    """

class Instance:
    """One module alone, driven from Python: for a module's unit tests.

    The module opens at the first call that needs it running (process, midi, get, or a set with a
    time or of a GUI pin); set() before that gives an input its initial value. Unset audio inputs hold
    their defaults. Every plug-in file runs at one sample rate at a time in a process: an instance
    at another rate raises PluginError when it opens, while one opened at the first rate lives.
    """

    module: Module
    sample_rate: float
    block_size: int
    clock: int
    """The sample clock of the next sample to process."""
    status_reports: list[tuple[int, str, State]]
    """Every status the module reported on its outputs: (sample, pin, state), in time order."""
    sleeping: bool
    """The module asked the host to stop calling it."""
    faults: list[str]
    """Contract breaches the host noticed and survived, one text each."""

    def __init__(self, path: Union[str, PathLike[str]], module: Union[int, str] = 0, sample_rate: float = 44100,
                 block_size: int = 64) -> None:
        """Loads the plug-in and creates the module (by index, name or id).

        Raises PluginError for a file that cannot be loaded, PatchError for a module that is not there
        or a sample rate (1000 to 768000 Hz) or block size (1 to 65536) out of range.
        """
    def set(self, pin: str, value: Union[float, int, bool, str], at: Optional[int] = None) -> None:
        """Sets an input or GUI pin at sample `at` (default: now), as a patch file's "set" does.

        Audio pins take volts and are announced static; list pins an entry's text or index.
        Raises PatchError for a pin that cannot be set, a value that does not fit it, or a past time.
        """
    def midi(self, data: bytes, at: Optional[int] = None, pin: Optional[str] = None) -> None:
        """Sends one MIDI message (status byte and up to two data bytes) into a MIDI input at sample
        `at` (default: now). `pin` may be left out when the module has one MIDI input."""
    def process(self, n: int, inputs: Optional[Mapping[str, npt.ArrayLike]] = None) -> dict[str, Any]:
        """Runs the next n samples and answers what the outputs did in them.

        `inputs` maps audio inputs to arrays of at least n sample values (1.0 = 10 V); such an input
        streams while arrays come, and holds its last sample (announced static) in a call without one.
        The answer maps pins (named "label", or "label#index" where labels are shared) to:
        a float32 array of n samples for audio outputs; a list of (sample, bytes) for MIDI outputs;
        a list of (sample, value) changes for list, number and GUI pins (at the first call, every one
        starts with its value at sample 0).
        """
    def get(self, pin: str) -> Union[float, int, bool]:
        """The value a value pin or GUI pin holds now."""
