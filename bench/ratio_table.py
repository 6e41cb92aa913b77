#!/usr/bin/python3
"""Prints the ratio tables of one se_bench run from its JSON output (--benchmark_out=FILE).

Absolute times on a shared machine are noise; the ratios between figures of the same run are what the
tables are for. Times are CPU time per iteration divided by the benchmark's "frames" counter (samples,
messages or blocks per iteration); with --benchmark_repetitions the median of the repetitions is used.

    ratio_table.py RESULTS.json [--markdown]
"""
import json
import re
import sys


def load(path):
    with open(path) as f:
        data = json.load(f)
    iterations, medians = {}, {}
    for b in data["benchmarks"]:
        name = re.sub(r"/iterations:\d+$", "", b.get("run_name", b["name"]))
        if b.get("error_occurred"):
            iterations[name] = None
            continue
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
        entry = {"ns": b["cpu_time"] * scale, "frames": b.get("frames", 1.0), "allocs": b.get("allocs", 0.0),
                 "event_ns": b.get("event_ns")}
        (medians if b.get("run_type") == "aggregate" else iterations)[name] = entry
    iterations.update(medians)
    return iterations, data.get("context", {})


class Tables:
    def __init__(self, runs, markdown):
        self.runs = runs
        self.markdown = markdown
        self.lines = []

    def per_unit(self, name):
        r = self.runs.get(name)
        return None if r is None else r["ns"] / r["frames"]

    def per_iteration(self, name):
        r = self.runs.get(name)
        return None if r is None else r["ns"]

    def allocs(self, names):
        values = [self.runs[n]["allocs"] for n in names if self.runs.get(n)]
        return "0" if values and max(values) == 0 else ("-" if not values else "%g" % max(values))

    def table(self, title, header, rows):
        measured = [c for row in rows for c in row[1:] if c is not None and not isinstance(c, (str, tuple))]
        if not measured:
            return  # filtered out of this run
        self.lines.append("")
        self.lines.append(("### " if self.markdown else "") + title)
        self.lines.append("")
        cells = [header] + [[c if isinstance(c, str) else fmt(c) for c in row] for row in rows]
        widths = [max(len(row[i]) for row in cells) for i in range(len(header))]
        for k, row in enumerate(cells):
            text = " | ".join(c.ljust(w) if i == 0 else c.rjust(w) for i, (c, w) in enumerate(zip(row, widths)))
            self.lines.append("| " + text + " |" if self.markdown else "  " + text)
            if k == 0:
                rule = "|".join(("-" * (w + 2)) if i == 0 else ("-" * (w + 1) + ":") for i, w in enumerate(widths))
                self.lines.append("|" + rule + "|" if self.markdown else "  " + "-" * (sum(widths) + 3 * len(widths)))


def fmt(value):
    if value is None:
        return "n/a"
    if isinstance(value, tuple):  # (number, suffix)
        number, suffix = value
        return "n/a" if number is None else fmt_number(number) + suffix
    return fmt_number(value)


def fmt_number(x):
    if abs(x) >= 100:
        return "%.0f" % x
    if abs(x) >= 10:
        return "%.1f" % x
    return "%.2f" % x


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b


DESIGNS = ["lpf_a", "lpf_b", "lpf_c", "lpf_d", "lpf_e", "hpf_a", "hpf_b", "hpf_c", "hpf_d", "hpf_e",
           "bpf", "bpf_peak", "notch", "notch2", "parametric", "allpass"]


def coefficient_tables(t):
    floor = t.per_unit("coeff/bypass_floor")
    fill = t.per_unit("coeff/plain_fill/1024")
    rows = []
    for d in DESIGNS:
        row = [d]
        for axis in ("khz", "oct"):
            own = t.per_unit("coeff/per_sample/%s/%s" % (axis, d))
            trig = t.per_unit("coeff/trig_baseline/%s/%s" % (axis, d))
            row += [own, (ratio(trig, own), "x"), (ratio(own, floor), "x")]
        rows.append(row)
    names = ["coeff/per_sample/%s/%s" % (a, d) for a in ("khz", "oct") for d in DESIGNS]
    t.table("Coefficient generator, per sample (Realtime, \"Pitch/Freq\" streaming), ns per sample; "
            "bypass floor %s ns, five plain fills %s ns; allocations per call: %s"
            % (fmt(floor), fmt(fill), t.allocs(names + ["coeff/bypass_floor"])),
            ["design", "Khz ns", "trig/own", "own/bypass", "Oct ns", "trig/own", "own/bypass"], rows)

    rows = []
    names = []
    for block in (16, 64, 256, 1024, 4096):
        plain = t.per_iteration("coeff/plain_fill/%d" % block)
        row = [str(block), plain]
        for design in ("lpf_a", "parametric"):
            for kind in ("economy_fill", "economy_element0"):
                name = "coeff/%s/%s/%d" % (kind, design, block)
                names.append(name)
                own = t.per_iteration(name)
                row += [own] if kind == "economy_element0" else [own, (ratio(own, plain), "x")]
        rows.append(row)
    t.table("Coefficient generator, once per call (Economy), ns per call; allocations per call: %s"
            % t.allocs(names),
            ["block", "plain fill", "LPF A fill", "/plain", "LPF A el.0", "Param. fill", "/plain", "Param. el.0"],
            rows)


PARTS = [("five_stores", "five float stores (what Bypass writes)"),
         ("five_conversions", "five conversions to float and their stores"),
         ("table_read", "one table value: position, entries, interpolation; one store"),
         ("division", "one division; one store")]


def coefficient_parts_table(t):
    floor = t.per_unit("coeff/bypass_floor")
    rows = [[label, t.per_unit("coeff/parts/" + name), (ratio(t.per_unit("coeff/parts/" + name), floor), "x")]
            for name, label in PARTS]
    if all(row[1] is None for row in rows):
        return  # no AVX-512 on this processor, or filtered out
    t.table("Coefficient generator, parts of a set alone at 8 lanes (AVX-512), ns per sample; bypass floor %s ns"
            % fmt(floor), ["part", "ns", "/bypass"], rows)


GLIDE = [("nonlinear", "exponential"), ("nonlinear_noisy", "exponential"), ("nonlinear_abs", "exponential_abs"), ("linear", "linear"),
         ("linear_abs", "linear_abs"), ("linear_ramp", "ramp"), ("hold", "fill"), ("bypass", "copy")]


def glide_table(t):
    rows = []
    for function, floor in GLIDE:
        own = t.per_unit("glide/" + function)
        bare = t.per_unit("glide/floor/" + floor)
        rows.append([function, own, floor, bare, (ratio(own, bare), "x")])
    t.table("Glide, ns per sample (1024-sample calls); allocations per call: %s"
            % t.allocs(["glide/" + f for f, _ in GLIDE]),
            ["function", "ns", "bare loop", "bare ns", "own/bare"], rows)

    # The exponential with its rise/fall choice against the bare recurrence with the same choice, as a
    # select and as a branch, on the slow sine and on noise.
    rows = []
    for function, suffix, label in (("nonlinear", "", "smooth (slow sine)"),
                                    ("nonlinear_noisy", "_noisy", "noisy (direction turns)")):
        own = t.per_unit("glide/" + function)
        select = t.per_unit("glide/floor/choice_select" + suffix)
        branch = t.per_unit("glide/floor/choice_branch" + suffix)
        better = min([x for x in (select, branch) if x is not None], default=None)
        rows.append([label, own, select, branch, (ratio(own, better), "x")])
    t.table("Glide, non-linear: the rise/fall choice against bare recurrences with the choice, ns per sample",
            ["input", "module", "bare select", "bare branch", "module/better"], rows)


def midihold_table(t):
    floor = t.per_iteration("midihold/floor/send_128")
    rows = []
    for case, label in (("gate_on_off_128", "gate Note On/Off, 128 notes sent"),
                        ("notes_key_follow", "NOTES Note On/Off, key-follow"),
                        ("ignored_message", "ignored (control change)")):
        own = t.per_unit("midihold/" + case)
        rows.append([label, own, (ratio(own, floor), "x")])
    t.table("MIDI hold with 128 notes held, ns per incoming message; 128 bare sends %s ns; "
            "allocations per message: %s" % (fmt(floor), t.allocs(["midihold/" + c for c in
                                                                   ("gate_on_off_128", "notes_key_follow",
                                                                    "ignored_message")])),
            ["message", "ns", "/128 sends"], rows)


def host_table(t):
    unsplit = t.per_iteration("host/block/unsplit")
    rows = [["unsplit (one call)", unsplit, (1.0, "x"), None]]
    at_start = t.per_iteration("host/block/event_at_start")
    rows.append(["one event at the block start", at_start, (ratio(at_start, unsplit), "x"),
                 None if at_start is None or unsplit is None else at_start - unsplit])
    for every in (64, 8, 1):
        own = t.per_iteration("host/block/split_every/%d" % every)
        events = 1024 // every
        rows.append(["an event every %d samples (%d calls)" % (every, events), own, (ratio(own, unsplit), "x"),
                     None if own is None or unsplit is None else (own - unsplit) / events])
    sleeping = t.per_iteration("host/block/sleeping_glide")
    rows.append(["a settled, sleeping glide", sleeping, (ratio(sleeping, unsplit), "x"), None])
    long_session = t.per_iteration("host/block/long_session")
    rows.append(["unsplit, 8192 blocks in one patch", long_session, (ratio(long_session, unsplit), "x"), None])
    t.table("Reference host, one glide in Hold, 1024-sample blocks, ns per block",
            ["block", "ns", "/unsplit", "ns per event"], rows)


INSTANCES = [("glide_streaming", "Glide, streaming input (Non-Linear)"),
             ("coeff_per_sample", "Coefficient generator, per sample (Realtime, pitch streaming)"),
             ("coeff_economy", "Coefficient generator, Economy (pitch streaming)"),
             ("midihold_note_per_block", "MIDI hold, a gate note every block (4 notes held)"),
             ("glide_sleeping", "Glide, settled and sleeping")]


def instances_table(t):
    block_ns = 64 / 48000.0 * 1e9
    rows = []
    for case, label in INSTANCES:
        own = t.per_unit("instances/" + case)
        rows.append([label, own, None if own is None else "%d" % (block_ns / own)])
    t.table("Instances one core runs in real time, reference host, 48 kHz, 64-sample blocks "
            "(CPU ns per instance and block; a block lasts %.0f ns)" % block_ns,
            ["module", "ns per block", "instances"], rows)


def host_core_tables(t):
    rows = []
    for block in (16, 64, 256):
        direct = t.per_unit("chain/direct/%d" % block)
        host = t.per_unit("chain/host/%d" % block)
        rows.append(["wired chain, %d samples" % block, direct, host, (ratio(host, direct), "x")])
    host64 = t.per_unit("chain/host/64")
    direct64 = t.per_unit("chain/direct/64")
    for label, direct_name, host_name in [("chain, a value event per block", "chain/direct_event/64", "chain/host_event/64"),
                                          ("unwired, fed from a buffer", "parallel/direct/64", "parallel/host/64"),
                                          ("unwired, a value event per block", "parallel/direct_event/64",
                                           "parallel/host_event/64")]:
        direct = t.per_unit(direct_name)
        host = t.per_unit(host_name)
        rows.append([label + ", 64", direct, host, (ratio(host, direct), "x")])
    recording = t.per_unit("chain/host_recording/64")
    rows.append(["chain, recorded and taken every block, 64", None, recording, (ratio(recording, host64), "x host")])
    asleep = t.per_unit("chain/host_asleep/64")
    rows.append(["chain, every glide asleep, 64", None, asleep, None])
    t.table("Host core against direct calls: 32 Non-Linear glides, 48 kHz, ns per instance-block (allocations: %s)"
            % t.allocs(["chain/host/64", "chain/host_event/64", "chain/host_recording/64", "chain/host_asleep/64"]),
            ["case", "direct", "host", "host/direct"], rows)

    def extra(host_name, base_name):
        a, b = t.per_unit(host_name), t.per_unit(base_name)
        return None if a is None or b is None else a - b

    def paired(name):
        r = t.runs.get(name)
        return None if r is None else r["event_ns"]

    t.table("Host core: what a value event adds, ns per event (one per instance and block, 64 samples)",
            ["case", "direct", "host"],
            [["chain", extra("chain/direct_event/64", "chain/direct/64"), extra("chain/host_event/64", "chain/host/64")],
             ["chain, paired blocks (median difference)", paired("chain/direct_event_paired/64"),
              paired("chain/host_event_paired/64")],
             ["unwired", extra("parallel/direct_event/64", "parallel/direct/64"),
              extra("parallel/host_event/64", "parallel/host/64")]])
    mixed = t.per_unit("patch1000/host")
    t.table("1000 mixed instances (glides, coefficient generators, MIDI holds), 48 kHz, 64 samples",
            ["patch", "ns per instance-block", "instances per core"],
            [["patch1000", mixed, None if mixed is None else "%d" % (64 / 48000.0 * 1e9 / mixed)]])
    rows = []
    for n in (500, 1000, 2000, 4000, 8000):
        r = t.runs.get("wiring/chain/%d" % n)
        if r:
            rows.append(["%d" % n, r["ns"] / 1e6, "%.1f" % (r["ns"] / n / 1e3)])
    t.table("Wiring: a chain of n glides built, started and run 4 blocks", ["n", "ms", "us per glide"], rows)
    short, long = t.runs.get("scale/patch_chain/10000"), t.runs.get("scale/patch_chain/40000")
    if short and long:
        t.table("A wired chain from patch text (read, built, started, 4 blocks): 40k against 10k",
                ["10k ms", "40k ms", "ratio (4 is linear)"],
                [[short["ns"] / 1e6, long["ns"] / 1e6, "%.2f" % (long["ns"] / short["ns"])]])


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    if len(args) != 1:
        sys.exit(__doc__)
    runs, context = load(args[0])
    t = Tables(runs, "--markdown" in sys.argv)
    coefficient_tables(t)
    coefficient_parts_table(t)
    glide_table(t)
    midihold_table(t)
    host_table(t)
    instances_table(t)
    host_core_tables(t)
    print("se_bench ratios (%s, %s CPUs)" % (context.get("date", "?"), context.get("num_cpus", "?")))
    print("\n".join(t.lines))


if __name__ == "__main__":
    main()
