"""Arbitrary Python objects at every argument of Instance(), set, midi, process and render: each call
answers or raises an exception, and the interpreter lives. Run as a script (test_fuzz.py runs it in a
child process, so that a crash is a failed test, not a dead test run); it prints how many objects it
threw at how many arguments."""
import faulthandler
import math
import sys

import numpy as np
from hypothesis import HealthCheck, given, settings, strategies as st
from hypothesis.extra import numpy as hnp

import sehost

faulthandler.enable()


def hostile(name, **methods):
    """An object whose special methods misbehave: each named one raises or answers a wrong type."""
    namespace = {f"__{key}__": (lambda answer: (lambda self, *args: answer(self)))(value)
                 for key, value in methods.items()}
    return type(name, (), namespace)()


def fail(_):
    raise ValueError("hostile")


HOSTILE = [
    hostile("IndexRaises", index=fail), hostile("IndexGivesFloat", index=lambda s: 1.5),
    hostile("IndexHuge", index=lambda s: 10 ** 400), hostile("FloatRaises", float=fail),
    hostile("FloatGivesText", float=lambda s: "1.0"), hostile("FloatNan", float=lambda s: math.nan),
    hostile("IntRaises", int=fail, index=fail, float=fail), hostile("LenRaises", len=fail, iter=fail, getitem=fail),
    hostile("IterGivesJunk", iter=lambda s: iter([object(), None])), hostile("FspathRaises", fspath=fail),
    hostile("FspathGivesInt", fspath=lambda s: 3), hostile("StrRaises", str=fail, repr=fail, float=lambda s: 1.0),
    hostile("BoolRaises", bool=fail, index=lambda s: 1), hostile("EqRaises", eq=fail, hash=lambda s: 1),
    np.ma.masked, np.ma.array([1.0, 2.0], mask=[True, False]), np.array(3.0), np.array([3.0]), np.array("Linear"),
    np.array([[1, 2], [3, 4]]), np.array([1 + 2j]), np.float64("nan"), np.complex64(1), np.datetime64("2020"),
    object(), object, len, sys, Ellipsis, NotImplemented, slice(1, 2), range(3), frozenset({1}), memoryview(b"\x90<@"),
    bytearray(b"\x90<@"), [(0, b"\x90<@")], [(0.5, 1), (1, 2)], [(1, "Linear")], [[0, 1]], {"Input": [0.0]},
    {"g.Input": np.zeros(4)}, {1: 2}, [], (), "", "\x00", "Rise (ms)", "RZ_Glide.sem", -1, 2 ** 63, -2 ** 63, 1e308,
    -0.0, math.inf,
]

OBJECTS = st.one_of(
    st.none(), st.booleans(), st.integers(), st.floats(), st.complex_numbers(), st.text(max_size=6),
    st.binary(max_size=6), st.lists(st.integers(-300, 300), max_size=5),
    st.lists(st.tuples(st.one_of(st.integers(-5, 500), st.floats()), st.binary(max_size=4)), max_size=3),
    st.dictionaries(st.text(max_size=4), st.integers(), max_size=2),
    hnp.arrays(hnp.scalar_dtypes(), hnp.array_shapes(min_dims=0, max_dims=2, max_side=3)),
    hnp.from_dtype(np.dtype("float64")).map(np.float64), hnp.from_dtype(np.dtype("int64")).map(np.int64),
    st.integers(0, len(HOSTILE) - 1).map(lambda i: HOSTILE[i]),  # not sampled_from, which compares them
)

PATCH = {"duration": 0.002, "modules": {"g": {"plugin": "RZ_Glide.sem"}}}


def bounded(value, limit):
    """Numbers that ask for long work (a billion samples) are valid requests, not faults: kept small."""
    try:
        if isinstance(value, (int, float, np.integer, np.floating)) and not isinstance(value, bool):
            return abs(float(value)) <= limit or not math.isfinite(float(value))
    except Exception:
        return True
    return True


def glide():
    return sehost.Instance("RZ_Glide.sem")


CALLS = {
    "Instance(path)": lambda x: sehost.Instance(x),
    "Instance(module)": lambda x: sehost.Instance("RZ_Glide.sem", module=x),
    "Instance(sample_rate)": lambda x: sehost.Instance("RZ_Glide.sem", sample_rate=x),
    "Instance(block_size)": lambda x: sehost.Instance("RZ_Glide.sem", block_size=x),
    "set(pin)": lambda x: glide().set(x, 1),
    "set(audio value)": lambda x: glide().set("Rise (ms)", x),
    "set(list value)": lambda x: glide().set("Glide System", x),
    "set(OFF/ON value)": lambda x: glide().set("Glide Active", x),
    "set(GUI int value)": lambda x: sehost.Instance("kt_7seg.sem").set("INPUT", x),
    "set(GUI float value)": lambda x: sehost.Instance("kt_7seg.sem").set("A", x),
    "set(at)": lambda x: glide().set("Input", 1, at=x),
    "set(rate)": lambda x: glide().set("Rise (ms)", [1, 2, 3], rate=x),
    "set(value, rate)": lambda x: glide().set("Rise (ms)", x, rate=1000),
    "midi(data)": lambda x: sehost.Instance("kt_MidiHold.sem").midi(x, pin="NOTES Input"),
    "midi(at)": lambda x: sehost.Instance("kt_MidiHold.sem").midi(b"\x90<@", at=x, pin="NOTES Input"),
    "midi(pin)": lambda x: sehost.Instance("kt_MidiHold.sem").midi(b"\x90<@", pin=x),
    "process(n)": lambda x: glide().process(x) if bounded(x, 5000) else None,
    "process(inputs)": lambda x: glide().process(8, inputs=x),
    "process(input array)": lambda x: glide().process(8, inputs={"Input": x}),
    "get(pin)": lambda x: glide().get(x),
    "set_state(state)": lambda x: glide().set_state(x),
    "render(patch)": lambda x: sehost.render(x),
    "render(seconds)": lambda x: sehost.render(PATCH, seconds=x) if bounded(x, 0.05) else None,
    "render(inputs)": lambda x: sehost.render(PATCH, inputs=x),
    "render(input array)": lambda x: sehost.render(PATCH, inputs={"g.Input": x}),
    "render(outputs)": lambda x: sehost.render(PATCH, outputs=x),
    "render(sample_rate)": lambda x: sehost.render(PATCH, sample_rate=x),
    "render(block_size)": lambda x: sehost.render(PATCH, block_size=x),
    "render(progress)": lambda x: sehost.render(PATCH, progress=x),
    "render(duration in dict)": lambda x: sehost.render({**PATCH, "duration": x}) if bounded(x, 0.05) else None,
    "render(setting in dict)": lambda x: sehost.render(
        {**PATCH, "modules": {"g": {"plugin": "RZ_Glide.sem", "set": {"Rise (ms)": x}}}}),
    "render_iter(chunk)": lambda x: next(iter(sehost.render_iter(PATCH, chunk=x))),
}


def main():
    examples = int(sys.argv[1]) if len(sys.argv) > 1 else 60
    thrown = 0
    for name, call in CALLS.items():
        @settings(max_examples=examples, deadline=None, database=None, derandomize=True,
                  suppress_health_check=list(HealthCheck))
        @given(OBJECTS)
        def check(value):
            nonlocal thrown
            thrown += 1
            try:
                call(value)
            except (KeyboardInterrupt, SystemExit):
                raise
            except Exception:  # an exception of any kind is an answer; only a crash is not
                pass

        check()
        # The hostile objects every time, whatever hypothesis drew.
        for value in HOSTILE:
            thrown += 1
            try:
                call(value)
            except Exception:
                pass
        print(f"{name}: done", flush=True)
    print(f"{thrown} objects thrown at {len(CALLS)} arguments")


if __name__ == "__main__":
    main()
