"""The reference host of the module format: load plug-ins, run modules and patches into numpy arrays.

Units are those of patch files: audio pins are set in volts (a sample value of 1.0 is 10 V), list pins
take an entry's text or index and answer with the entry's text, bool pins True/False, int and float pins
numbers (Python's or numpy's scalars). Arrays in and out hold sample values. Times are sample clocks:
sample 0 is the first sample processed.
"""

import enum
from os import PathLike
from typing import Any, Callable, Iterator, Mapping, Optional, Sequence, Union

import numpy as np
import numpy.typing as npt

Number = Union[int, float, np.integer[Any], np.floating[Any]]
Whole = Union[int, np.integer[Any]]
Time = Union[int, float, np.integer[Any], np.floating[Any]]
"""A time: an int (Python's or numpy's) counts samples, a float seconds."""
Path = Union[str, PathLike[str]]
MidiBytes = Union[bytes, bytearray, memoryview, Sequence[int], npt.NDArray[np.uint8]]
Midi = Union[MidiBytes, Any]
"""MIDI bytes, or mido's Message, MetaMessage, a list of them, or a MidiFile."""
Value = Union[float, int, bool, str, np.generic]
Automation = Union[npt.ArrayLike, Sequence[tuple[Time, Value]]]

__version__: str

plugin_dirs: list[str]
"""Folders in which a plug-in named by a relative path is looked for after the working folder: the
example plug-ins installed with the package, or the build tree's plug-in folder when the module runs from
a build tree."""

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
    """One pin as its module describes it. Pickles by value."""

    index: int
    """Description index, the number in "label#index"."""
    label: str
    direction: str
    """"in" or "out" (or the number the module declared)."""
    type: str
    """"audio", "midi", "list", "bool", "int", "float" or "type N"."""
    default: Optional[str]
    """The default text as declared (volts for audio pins; a list pin's entry text), or None."""
    flags: list[str]
    """Flag names: "ui" (a GUI pin), "ui-shared", "private", "auto-repeat", "patch-store", or hex bits."""
    gui: bool
    """A GUI pin: set and read on the panel side."""
    entries: Optional[list[str]]
    """The entries of a list pin, index 0 first; None for other pins."""
    range: Optional[str]
    """The range text of an audio pin in volts ("max,min,max,min"), or None."""
    role: Optional[str]
    """What the pin carries, as the plug-in's contract file says: "audio", "cv" or "control"; or None."""
    unit: Optional[str]
    """The unit of the pin's values ("ms", "Hz", "V", ...), or None."""
    scale: Optional[str]
    """How volts read in the unit, "1 V = 1 ms", or None."""
    unit_range: Optional[tuple[float, float]]
    """(minimum, maximum) in the unit, or None."""
    unit_default: Optional[float]
    """The default in the unit, or None."""
    step: Optional[float]
    """The step in the unit, or None."""
    group: Optional[str]
    """The port group of a stereo pair, or None."""
    channel: Optional[str]
    """"left", "right" or "center" within its group, or None."""

class Module:
    """One module of a plug-in file. Pickles by value."""

    index: int
    name: str
    id: str
    about: str
    has_gui: bool
    """The module has a panel-side object."""
    category: Optional[str]
    """What kind of module it is, as its contract file says ("filter", "utility", ...), or None."""
    pins: list[Pin]
    def pin(self, name: str) -> Pin:
        """The pin named as patch files name it: "label", "label#index" or "#index"."""

class Plugin:
    """A loaded plug-in file. Pickles as its path: unpickling loads the file again."""

    path: str
    modules: list[Module]

def load(path: Path, *, reload: bool = False) -> Plugin:
    """Loads a plug-in file (.sem) and describes its modules and pins.

    The file is loaded from a private copy: rebuilding or replacing it never touches a live Instance,
    and loading a rebuilt file gives its new code. reload=True always makes a new load with plug-in-wide
    state of its own, even when the file is unchanged.

    Raises PluginError when the file is missing or not a loadable plug-in.
    """

def render(patch: Union[Path, Mapping[str, Any]], seconds: Optional[Number] = None,
           inputs: Optional[Mapping[str, Union[npt.ArrayLike, Sequence[tuple[Time, MidiBytes]], Any]]] = None,
           outputs: Optional[Sequence[str]] = None, sample_rate: Optional[Number] = None,
           block_size: Optional[Whole] = None,
           progress: Union[None, bool, Callable[[int, int], None]] = None) -> dict[str, Any]:
    """Runs a patch, as `plughost render` does, and answers what its pins did.

    `patch` is a patch file's path or a dict in the patch-file format (read_patch() gives one); a dict's
    relative plug-in and media names are looked for in the working folder, and messages name it
    "<dict>". `seconds` runs that long instead of the patch's "duration" (which a dict may then leave
    out), at most an hour (render_iter() runs longer); `sample_rate` and `block_size` replace the
    patch's. A dict may hold numpy numbers and arrays (steps() makes automation from an array); NaN and
    infinity are refused at their place. `inputs` drives unwired inputs with sources only Python has:
    "module.pin" to an array of sample values (1.0 = 10 V; 0 after its end) for an audio input, or for a
    MIDI input to a list of (time, message bytes) (int samples, float seconds) or mido's MidiFile.

    `outputs` names the pins to answer ("module.pin"); by default the pins the patch's output files and
    pictures show, or every output and GUI pin when it names none. The answer maps "module.pin" (pins
    named as in patches: "label", "label#index" where labels are shared) to: a float32 array for audio
    pins (the samples plughost writes, bit for bit); a list of (sample, bytes) for MIDI pins; a list of
    (sample, value) changes for list, number, bool and GUI pins, the first at sample 0 (list pins answer
    with their entry's text).

    `progress`, when given, is called as progress(clock, frames) every few thousand samples; True
    shows a progress bar (tqdm's when installed). Ctrl-C
    stops the run with KeyboardInterrupt. The GIL is released while the patch runs. Raises PatchError
    for a bad patch or input, PluginError for a plug-in file that cannot be loaded or is refused; the
    message is the line plughost prints after "plughost: ". Arguments and answer pickle, so the call
    runs on Dask workers as it is.
    """

class RenderIterator(Iterator[dict[str, Any]]):
    """A patch running chunk by chunk: what render_iter() answers."""

    clock: int
    """The sample clock handed over so far."""
    frames: int
    """The run's length in samples."""
    def __iter__(self) -> RenderIterator: ...
    def __next__(self) -> dict[str, Any]: ...
    def __len__(self) -> int:
        """The chunks still to come."""

def render_iter(patch: Union[Path, Mapping[str, Any]], chunk: Whole = 44100, seconds: Optional[Number] = None,
                inputs: Optional[Mapping[str, Union[npt.ArrayLike, Sequence[tuple[Time, MidiBytes]], Any]]] = None,
                outputs: Optional[Sequence[str]] = None, sample_rate: Optional[Number] = None,
                block_size: Optional[Whole] = None,
                progress: Union[None, bool, Callable[[int, int], None]] = None) -> RenderIterator:
    """Runs a patch as render() does and yields its results `chunk` samples at a time, so memory stays
    the same however long the patch runs.

    Each item is a dict like render()'s for the samples [start, start + n) of the run: a float32 array
    of n samples per audio pin, the MIDI messages and value changes stamped in that stretch (with run
    clocks). The first chunk carries every value pin's value at sample 0. Put together, the chunks are
    render()'s answer, bit for bit. Nothing is held, so the run may last up to 10 million seconds.
    """

def steps(values: npt.ArrayLike, rate: Number, start: Number = 0.0) -> dict[str, Any]:
    """A value pin's automation for a patch dict's "set": {"steps": [[seconds, value], ...]} from values at
    `rate` per second from `start` seconds, keeping only the changes."""

def read_patch(path: Path) -> dict[str, Any]:
    """The patch file at `path` as a dict, read as plughost reads it: "//" and "/* */" comments are
    allowed. Raises PatchError for a file that cannot be read or is not valid JSON, with the place."""

class Instance:
    """One module alone, driven from Python: for a module's unit tests.

    The module opens at the first call that needs it running (process, midi, get, or a set with a
    time or of a GUI pin); set() before that gives an input its initial value. Unset audio inputs hold
    their defaults. Every plug-in file runs at one sample rate at a time in a process: an instance
    at another rate raises PluginError when it opens, while one opened at the first rate lives. The
    module runs as in a patch of it alone: render() of such a patch, with the same settings at the same
    samples, answers the same.

    A call that raises changes nothing: the clock, the recordings and the pins stay as they were. Used
    in a `with` block, the module is closed at its end.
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

    def __init__(self, path: Path, module: Union[Whole, str] = 0, sample_rate: Number = 44100,
                 block_size: Whole = 64) -> None:
        """Loads the plug-in and creates the module (by index, name or id).

        Raises PluginError for a file that cannot be loaded, PatchError for a module that is not there
        or a sample rate (1000 to 768000 Hz) or block size (1 to 65536) out of range.
        """
    def set(self, pin: str, value: Union[Value, Automation], at: Optional[Time] = None,
            rate: Optional[Number] = None) -> None:
        """Sets an input or GUI pin at time `at` (default: now), as a patch file's "set" does.

        `at` is a sample clock as an int (Python's or numpy's) or seconds as a float (rounded to the
        nearest sample). Audio pins take volts within their declared range and are announced static; list
        pins an entry's text or index (True/False on an OFF/ON list); values must be finite.
        Automation: a 1-D array of values at `rate` values per second from `at`, or (time, value) pairs.
        Raises PatchError for a pin that cannot be set, a value that does not fit it (naming the range),
        or a past time; TypeError for a time of the wrong kind.
        """
    def midi(self, data: Midi, at: Optional[Time] = None, pin: Optional[str] = None) -> None:
        """Sends MIDI messages into a MIDI input at time `at` (default: now), in their order.

        `data` holds one message or several, each a status byte and its data bytes (bytes, bytearray,
        memoryview or a sequence of ints), or is mido's Message, MetaMessage (left out: it reaches no
        pin), a list of them, or a MidiFile, whose messages come at their times in seconds from `at`.
        `pin` may be left out when the module has one MIDI input. The module format's MIDI pins carry
        messages of up to three bytes: system-exclusive messages raise PatchError."""
    def get_state(self) -> dict[str, Any]:
        """The settings as a plain dict that pickles ("plugin", "module", "sample_rate", "block_size",
        "settings"): each list, number, bool and GUI input's value now, each audio input's last set()."""
    def set_state(self, state: Mapping[str, Any]) -> None:
        """Sets every pin of a get_state() dict now. PatchError for a state of another module."""
    @staticmethod
    def from_state(state: Mapping[str, Any]) -> Instance:
        """A new instance of the state's plug-in and module with its settings."""
    def process(self, n: Whole, inputs: Optional[Mapping[str, npt.ArrayLike]] = None) -> dict[str, Any]:
        """Runs the next n samples and answers what the outputs did in them.

        `inputs` maps audio inputs to arrays of at least n sample values (1.0 = 10 V); such an input
        streams while arrays come, and holds its last sample (announced static) in a call without one.
        The answer maps pins (named "label", or "label#index" where labels are shared) to:
        a float32 array of n samples for audio outputs; a list of (sample, bytes) for MIDI outputs;
        a list of (sample, value) changes for list, number and GUI pins (at the first call, every one
        starts with its value at sample 0; list pins answer with their entry's text). `n` is an int (a
        float is a TypeError). MemoryError, before anything runs, when the arrays do not fit in memory.
        Ctrl-C stops the call with KeyboardInterrupt within a few thousand samples; what ran is dropped
        and the clock stays where the module stopped.
        """
    def get(self, pin: str) -> Value:
        """The value a value pin or GUI pin holds now (a list pin's entry text)."""
    def close(self) -> None:
        """Closes the module and lets go of the plug-in; later calls that need it raise PatchError."""
    def __enter__(self) -> Instance: ...
    def __exit__(self, *exc: object) -> None: ...
