"""Python values as users write them, turned into what the extension takes: times (seconds or samples),
mido's messages and files, automation from arrays or (time, value) pairs, and patch dicts as JSON.

The extension calls these while it holds the GIL; every fault is a TypeError (a value of the wrong kind)
or a ValueError the extension words as PatchError, never anything that could take the interpreter down.
"""

import json
import math
import numbers

import numpy as np

# Times beyond this are refused: the patch reader's bound for a time in a patch, in seconds.
MAX_SECONDS = 1.0e7


def _kind(value):
    text = repr(value) if not isinstance(value, np.ndarray) else f"an array of shape {value.shape}"
    return text if len(text) <= 80 else text[:77] + "..."


def is_whole(value):
    """An int as Python or numpy writes one; bools and arrays are not."""
    return isinstance(value, (numbers.Integral, np.integer)) and not isinstance(value, (bool, np.bool_))


def is_real(value):
    return isinstance(value, (numbers.Real, np.floating)) and not isinstance(value, (bool, np.bool_)) \
        and not is_whole(value)


def clock_of(at, sample_rate, what="at"):
    """A time as sample clock: an int (Python's or numpy's) counts samples, a float (Python's or numpy's)
    seconds, rounded to the nearest sample. None stays None (now)."""
    if at is None:
        return None
    if is_whole(at):
        samples = int(at)
    elif is_real(at):
        seconds = float(at)
        if not math.isfinite(seconds):
            raise ValueError(f"{what}= takes a finite time, not {_kind(at)}")
        if abs(seconds) > MAX_SECONDS:
            raise ValueError(f"{what}= must lie within {MAX_SECONDS:g} seconds, not {_kind(at)}")
        samples = round(seconds * sample_rate)
    else:
        raise TypeError(f"{what}= takes samples as an int or seconds as a float, not {_kind(at)}")
    if samples < 0:
        raise ValueError("a time must be sample 0 or later")
    if samples > MAX_SECONDS * sample_rate:
        raise ValueError(f"{what}= must lie within {MAX_SECONDS:g} seconds, not sample {samples}")
    return samples


def frame_count(n):
    """process()'s number of samples: an int, never a float (64.0 is refused rather than guessed)."""
    if not is_whole(n):
        raise TypeError(f"process() takes a whole number of samples as an int, not {_kind(n)}")
    return int(n)


def _is_mido(value):
    return type(value).__module__.startswith("mido.")


def _message_bytes(message, place):
    if getattr(message, "is_meta", False):
        return None  # a file's tempo, names and end marks reach no pin
    data = message.bytes()
    if data and data[0] == 0xF0:
        raise ValueError(f"{place}: a system-exclusive message (0xF0) cannot be sent: MIDI pins of this format "
                         "carry messages of up to three bytes")
    return bytes(data)


def midi_events(data, sample_rate):
    """mido's Message, MetaMessage or MidiFile (or a list of Messages) as [(offset in samples, bytes)],
    or None for plain MIDI bytes, which the extension reads itself. A file's messages come at their times
    in seconds from its start (tempo changes applied, as mido plays it); a single message's own `time`
    is ignored, as when it is sent at once. Meta messages carry nothing to a pin and are left out."""
    if _is_mido(data) and hasattr(data, "tracks"):
        events, seconds = [], 0.0
        for index, message in enumerate(data):  # times in seconds since the previous message
            seconds += float(message.time)
            found = _message_bytes(message, f"message {index} of the MIDI file")
            if found is not None:
                events.append((round(seconds * sample_rate), found))
        return events
    if _is_mido(data) and hasattr(data, "bytes"):
        found = _message_bytes(data, repr(data))
        return [] if found is None else [(0, found)]
    if isinstance(data, (list, tuple)) and data and all(_is_mido(item) for item in data):
        events = []
        for item in data:
            found = _message_bytes(item, repr(item))
            if found is not None:
                events.append((0, found))
        return events
    return None


def midi_input(value, sample_rate):
    """A MIDI input of render(): a MidiFile or mido messages as [(sample, bytes)]; other values as they
    are."""
    events = midi_events(value, sample_rate)
    return value if events is None else events


def automation(value, at, rate, sample_rate, clock, pin="the pin"):
    """A value pin's automation as [(sample clock, value)]: a 1-D array (or sequence) of values at `rate`
    values per second from `at` (default now), or a sequence of (time, value) pairs whose times follow the
    at= rule. None when `value` is one value, which set() takes as it is."""
    if rate is not None:
        if not is_whole(rate) and not is_real(rate):
            raise TypeError(f"rate= takes values per second as a number, not {_kind(rate)}")
        if not (math.isfinite(float(rate)) and float(rate) > 0):
            raise ValueError(f"rate= takes values per second above 0, not {_kind(rate)}")
        try:
            values = np.asarray(value)
        except Exception as error:
            raise TypeError(f"with rate=, set() takes an array of values, not {_kind(value)}") from error
        if values.ndim != 1 or values.size == 0 or values.dtype.kind not in "biuf" or isinstance(value, str):
            raise ValueError(f"with rate=, set() takes a 1-D array of one value or more, not {_kind(value)}")
        start = clock if at is None else clock_of(at, sample_rate)
        step = sample_rate / float(rate)
        last = start + (values.size - 1) * step
        if not (math.isfinite(step) and last <= MAX_SECONDS * sample_rate):
            raise ValueError(f"the automation must end within {MAX_SECONDS:g} seconds; "
                             f"{values.size} values at rate={rate!r} do not")
        return [(start + round(i * step), item) for i, item in enumerate(values.tolist())]
    if isinstance(value, np.ndarray) and value.ndim == 1 and value.size > 0:
        raise ValueError(f"{pin} takes a number, not {_kind(value)}: an array is automation, which needs "
                         "rate= (values per second); or give (time, value) pairs")
    if isinstance(value, (list, tuple)) and value and all(isinstance(p, (tuple, list)) and len(p) == 2
                                                          for p in value):
        if at is not None:
            raise ValueError("(time, value) pairs carry their own times: leave at= out")
        return [(clock_of(time, sample_rate, "a pair's time"), item) for time, item in value]
    return None


def steps(values, rate, start=0.0):
    """A value pin's automation for a patch dict's "set": {"steps": [[seconds, value], ...]} from an array
    of values at `rate` values per second from `start` seconds, keeping only the changes."""
    values = np.asarray(values)
    if values.ndim != 1 or values.size == 0:
        raise ValueError("steps() takes a 1-D array of one value or more")
    if not (math.isfinite(float(rate)) and float(rate) > 0):
        raise ValueError(f"rate takes values per second above 0, not {rate!r}")
    kept, last = [], object()
    for i, item in enumerate(values.tolist()):
        if item != last:
            kept.append([float(start) + i / float(rate), item])
            last = item
    return {"steps": kept}


def _plain(value):
    """numpy's values as JSON's: scalars as numbers, arrays as lists; mido's files are not patch values."""
    if isinstance(value, np.generic):
        return value.item()
    if isinstance(value, np.ndarray):
        return value.tolist()
    raise TypeError(f"a patch holds no {type(value).__name__}: {_kind(value)}")


def _non_finite_place(value, place):
    if isinstance(value, (float, np.floating)) and not math.isfinite(float(value)):
        return place
    if isinstance(value, np.ndarray) and value.dtype.kind == "f" and not np.isfinite(value).all():
        return place
    if isinstance(value, dict):
        for key, item in value.items():
            found = _non_finite_place(item, f"{place}.{key}" if place else str(key))
            if found:
                return found
    if isinstance(value, (list, tuple)):
        for index, item in enumerate(value):
            found = _non_finite_place(item, f"{place}[{index}]")
            if found:
                return found
    return None


def patch_json(patch):
    """A patch dict as JSON text: numpy's numbers and arrays as JSON's. NaN and infinity, which JSON
    cannot carry, are refused at their place."""
    place = _non_finite_place(patch, "")
    if place:
        raise ValueError(f"<dict>:{place}: a number must be finite (not NaN or infinity)")
    return json.dumps(patch, default=_plain, allow_nan=False)
