"""Renders that scale: only the pins asked for, results in chunks equal to the whole, Ctrl-C and progress
between steps, and the run's settings from Python."""
import os
import pathlib
import signal
import subprocess
import sys
import threading

import numpy as np
import pytest

import sehost

EXAMPLES = pathlib.Path(os.environ.get("EXAMPLES", pathlib.Path(__file__).parents[2] / "examples")).resolve()


def joined(chunks):
    """Chunks put back together as one answer."""
    whole = {}
    for chunk in chunks:
        for key, value in chunk.items():
            if isinstance(value, np.ndarray):
                whole.setdefault(key, []).append(value)
            else:
                whole.setdefault(key, []).extend(value)
    return {key: np.concatenate(value) if value and isinstance(value[0], np.ndarray) else value
            for key, value in whole.items()}


@pytest.mark.parametrize("example", ["glide", "filter", "midihold", "display"])
@pytest.mark.parametrize("chunk", [1000, 4410, 64])
def test_chunks_put_together_equal_the_whole_render(example, chunk):
    path = EXAMPLES / f"{example}.json"
    whole = sehost.render(path, seconds=0.3)
    chunks = list(sehost.render_iter(path, chunk=chunk, seconds=0.3))
    frames = round(0.3 * sehost.read_patch(path)["sample_rate"])
    assert len(chunks) == -(-frames // chunk)
    for got in chunks[:-1]:
        assert all(len(v) == chunk for v in got.values() if isinstance(v, np.ndarray))
    together = joined(chunks)
    assert together.keys() == whole.keys()
    for key, value in whole.items():
        if isinstance(value, np.ndarray):
            assert value.tobytes() == together[key].tobytes(), key
        else:
            assert value == together[key], key


def test_value_changes_come_once_per_clock_in_the_chunk_that_holds_their_clock():
    # The generator's function output changes with the filter type at every step of it.
    iterator = sehost.render_iter(EXAMPLES / "filter.json", chunk=8820, outputs=["types.Filter Function"])
    for n, chunk in enumerate(iterator):
        clocks = [clock for clock, _ in chunk["types.Filter Function"]]
        assert all(n * 8820 <= clock < (n + 1) * 8820 for clock in clocks)
        assert len(set(clocks)) == len(clocks)
    assert iterator.clock == iterator.frames == 52920
    # At sample 0 the value the module settled on, once, as in the CSV file.
    assert sehost.render(EXAMPLES / "filter.json", seconds=0.01)["types.Filter Function"] == [(0, "IIR(all)")]


def test_outputs_name_the_pins_answered_and_bad_names_say_why():
    answer = sehost.render(EXAMPLES / "glide.json", seconds=0.1, outputs=["curved.Glide Out", "linear.Rise (ms)"])
    assert list(answer) == ["curved.Glide Out", "linear.Rise (ms)"]
    for name, message in [("curved", 'outputs name pins as "module.pin"'), ("nope.Glide Out", "outputs: "),
                          ("curved.Nope", "outputs: ")]:
        with pytest.raises(sehost.PatchError, match=message):
            sehost.render(EXAMPLES / "glide.json", seconds=0.1, outputs=[name])


def test_progress_is_called_with_the_clock_reached_and_may_stop_the_run():
    seen = []
    sehost.render(EXAMPLES / "glide.json", seconds=2, outputs=[], progress=lambda clock, frames: seen.append(
        (clock, frames)))
    assert seen and seen[-1] == (88200, 88200)
    assert [clock for clock, _ in seen] == sorted(clock for clock, _ in seen)

    def stop(clock, frames):
        if clock > 20000:
            raise RuntimeError("enough")

    with pytest.raises(RuntimeError, match="enough"):
        sehost.render(EXAMPLES / "glide.json", progress=stop)


def test_ctrl_c_stops_a_long_render_with_keyboard_interrupt():
    # SIGINT comes from another thread once the run is on; the render must end with KeyboardInterrupt at
    # once, not after the hour. The signal is sent when the first chunk is done rather than after a fixed
    # time, and the glide follows a sine so that it never sleeps through the rest.
    hours = 1
    patch = {"duration": hours * 3600,
             "modules": {"glide": {"plugin": "RZ_Glide.sem",
                                   "set": {"Input": {"sine": {"frequency": 5, "amplitude": 5}}}}}}
    clocks = []
    sender = []

    def progress(clock, frames):
        clocks.append(clock)
        if not sender:
            sender.append(threading.Thread(target=os.kill, args=(os.getpid(), signal.SIGINT)))
            sender[0].start()

    with pytest.raises(KeyboardInterrupt):
        sehost.render(patch, outputs=[], progress=progress)
    sender[0].join()
    assert clocks and clocks[-1] < hours * 3600 * 44100


SAME_AS_AN_INSTANCE = """
import sys, numpy as np, sehost
rate, block = int(sys.argv[1]), int(sys.argv[2])
answer = sehost.render(sys.argv[3], seconds=0.5, sample_rate=rate, block_size=block,
                       outputs=["curved.Glide Out", "linear.Input"])
assert answer["curved.Glide Out"].shape == (rate // 2,)
first = int(np.argmax(answer["linear.Input"] != 0))  # 5 V at 0.1 s, on the sample of the new rate
assert first == round(0.1 * rate), first
alone = sehost.Instance("RZ_Glide.sem", sample_rate=rate, block_size=block)
for pin, value in [("Glide System", "Non-Linear"), ("Rise (ms)", 150), ("Fall (ms)", 300)]:
    alone.set(pin, value)
ref = alone.process(rate // 2, inputs={"Input": answer["linear.Input"]})["Glide Out"]
assert ref.tobytes() == answer["curved.Glide Out"].tobytes()
"""


@pytest.mark.parametrize("rate, block", [(48000, 64), (22050, 7), (44100, 1)])
def test_sample_rate_and_block_size_replace_the_patchs(rate, block):
    # In a process of its own: a plug-in file runs at one sample rate at a time in a process.
    result = subprocess.run([sys.executable, "-c", SAME_AS_AN_INSTANCE, str(rate), str(block),
                             str(EXAMPLES / "glide.json")], capture_output=True, text=True,
                            env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert result.returncode == 0, result.stderr


def test_read_patch_gives_the_dict_of_a_commented_file(tmp_path, monkeypatch):
    patch = sehost.read_patch(EXAMPLES / "glide.json")  # the file starts with // comment lines
    assert patch["modules"]["curved"]["set"]["Glide System"] == "Non-Linear"
    patch["modules"]["curved"]["set"]["Rise (ms)"] = 10
    monkeypatch.chdir(EXAMPLES)  # a dict's relative names are found in the working folder
    assert sehost.render(patch, seconds=0.1)["curved.Glide Out"].shape == (4410,)
    broken = tmp_path / "broken.json"
    broken.write_text('{\n  // fine\n  "duration": 1,,\n}')
    with pytest.raises(sehost.PatchError, match="broken.json:3"):
        sehost.read_patch(broken)


def test_a_live_source_in_a_render_says_it_belongs_to_play():
    patch = {"duration": 0.1, "modules": {"hold": {"plugin": "kt_MidiHold.sem",
                                                   "set": {"NOTES Input": {"live": {"port": "keys"}}}}}}
    with pytest.raises(sehost.PatchError, match='a "live" source belongs to plughost play'):
        sehost.render(patch)


def test_render_iter_runs_past_an_hour_where_render_holds_at_most_one():
    glide = {"modules": {"g": {"plugin": "RZ_Glide.sem"}}}
    day = 24 * 3600
    for patch, seconds in [({**glide, "duration": day}, None), (glide, 36000.0), ({**glide, "duration": 1}, day)]:
        iterator = sehost.render_iter(patch, chunk=44100, seconds=seconds)
        assert iterator.frames == (seconds or day) * 44100 and len(next(iterator)["g.Glide Out"]) == 44100
    held = "the duration must lie between 0 and 3600 seconds"
    with pytest.raises(sehost.PatchError, match=held):
        sehost.render(glide, seconds=36000)
    with pytest.raises(sehost.PatchError, match=held):
        sehost.render({**glide, "duration": 3601})
    with pytest.raises(sehost.PatchError, match="the duration must lie between 0 and 10000000 seconds"):
        sehost.render_iter(glide, seconds=1e8)


@pytest.mark.parametrize("call, message", [
    (lambda p: sehost.render(p, seconds=float("nan")), "the duration must lie between 0 and 3600 seconds"),
    (lambda p: sehost.render({**p, "duration": float("nan")}), "<dict>:duration: a number must be finite"),
    (lambda p: sehost.render({**p, "duration": np.float64(float("inf"))}), "<dict>:duration: a number must be"),
    (lambda p: sehost.render(p, sample_rate=float("inf")), "the sample rate must lie between 1000 and 768000 Hz"),
    (lambda p: sehost.render_iter(p, sample_rate=float("nan")), "the sample rate must lie between"),
    (lambda p: sehost.render(p, block_size=0), "the block size must lie between 1 and 65536 samples"),
    (lambda p: sehost.render({**p, "modules": {"g": {"plugin": "RZ_Glide.sem", "set": {"Input": [float("nan")]}}}}),
     "<dict>:modules.g.set.Input[0]: a number must be finite"),
])
def test_numbers_json_cannot_carry_are_named_not_a_syntax_error(call, message):
    patch = {"duration": 0.01, "modules": {"g": {"plugin": "RZ_Glide.sem"}}}
    with pytest.raises(sehost.PatchError) as raised:
        call(patch)
    assert str(raised.value).startswith(message), str(raised.value)


def test_patch_dicts_take_numpy_numbers_and_arrays():
    patch = {"duration": np.float32(0.01), "sample_rate": np.int64(44100), "modules": {"g": {
        "plugin": "RZ_Glide.sem", "set": {"Rise (ms)": np.float64(0), "Input": {"steps": np.array([[0, 0], [0.005, 5]])}}}}}
    out = sehost.render(patch)["g.Glide Out"]
    assert out.shape == (441,) and out[0] == 0 and out[-1] == np.float32(0.5)
