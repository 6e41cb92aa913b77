"""Renders a sweep of glide settings (a few hundred variants of one patch) on a Dask cluster and shows
how long each variant takes to settle.

    python3 dask_sweep.py                              # a LocalCluster: one worker process per core
    python3 dask_sweep.py --scheduler tcp://host:8786  # a cluster on other machines (see below)
    python3 dask_sweep.py --serial                     # the same sweep in this process, for comparison

One variant renders in about 5 ms, less than Dask's cost per task, so the variants go to the workers in
batches (--batch, default: about four tasks per worker), and each task answers the settling times
alone rather than the samples. Measured on the 2-core development machine with 2 workers, 300 variants
of 0.5 s, plug-ins loaded before timing, while other builds kept it busy (load average 14): one variant
per task 6.2 to 9.7 s, in batches 2.2 to 2.6 s, serially in one process 1.5 to 1.9 s. Batching makes
Dask three to four times as fast; on that busy machine two worker processes still got less CPU than one
process, so the cluster pays off where workers have cores of their own (more machines, or an idle one).

Workers elsewhere must import sehost: start each from the Python where it is installed, e.g. in a venv
`python -m distributed.cli.dask_worker tcp://host:8786` (Debian's `dask worker` script runs
/usr/bin/python3). Before the sweep, each worker is asked to import sehost: a worker that cannot, or no
worker within --wait seconds, stops the example with a message instead of leaving it waiting.

sehost.render is the work: its arguments (a patch dict, the pins asked for) pickle, so Dask ships them
between machines as they are. Plug-ins named without a folder are found in each worker's
sehost.plugin_dirs, which holds the example plug-ins that come with the package.
"""
import argparse
import concurrent.futures
import itertools
import time

import numpy as np

import sehost

RATE = 44100
STEP_AT = 0.01  # seconds


def glide_variant(rise_ms, fall_ms, system, plugin="RZ_Glide.sem", seconds=0.5):
    """One variant: a step from 0 V to 5 V at 0.01 s through a glide with these settings."""
    settings = {"Input": {"steps": [[0, 0], [STEP_AT, 5]]}, "Glide System": system, "Rise (ms)": rise_ms,
                "Fall (ms)": fall_ms}
    return {"sample_rate": RATE, "block_size": 64, "duration": seconds,
            "modules": {"g": {"plugin": plugin, "set": settings}}}


def sweep(plugin="RZ_Glide.sem", seconds=0.5, rises=np.linspace(1, 300, 50), falls=(5, 50, 500)):
    """Every combination of rise, fall and curve: 50 x 3 x 2 = 300 patches by default."""
    return [glide_variant(float(rise), float(fall), system, plugin, seconds)
            for rise, fall, system in itertools.product(rises, falls, ["Linear", "Non-Linear"])]


def render_batch(patches, outputs=("g.Glide Out",)):
    """One task: several variants rendered one after the other on a worker."""
    return [sehost.render(patch, outputs=list(outputs)) for patch in patches]


def settling_batch(patches):
    """One task that answers settling times (a few bytes) instead of samples."""
    return [settling_ms(answer["g.Glide Out"]) for answer in render_batch(patches)]


def batches(items, size):
    return [items[i:i + size] for i in range(0, len(items), size)]


def batch_size(client, count):
    """About four tasks per worker: few enough that Dask's cost per task is small beside the work, enough
    that a slow worker does not hold the others up."""
    workers = max(1, len(client.scheduler_info()["workers"]))
    return max(1, -(-count // (4 * workers)))


def render_all(client, patches, outputs=("g.Glide Out",), size=None):
    """The patches rendered on the cluster in batches, answers in the patches' order."""
    groups = batches(patches, size or batch_size(client, len(patches)))
    futures = client.map(render_batch, groups, outputs=tuple(outputs), pure=False)
    return [answer for group in client.gather(futures) for answer in group]


def settling_all(client, patches, size=None):
    groups = batches(patches, size or batch_size(client, len(patches)))
    futures = client.map(settling_batch, groups, pure=False)
    return [value for group in client.gather(futures) for value in group]


def _import_probe(module):
    """Run on each worker: None when it imports `module`, else why not."""
    import importlib
    try:
        importlib.import_module(module)
        return None
    except Exception as error:  # ImportError, or a broken install's own error
        return f"{type(error).__name__}: {error}"


def check_workers(client, wait=30.0, module="sehost"):
    """Waits up to `wait` seconds for a worker, then asks every worker to import `module`; RuntimeError
    saying what to do when none came or one cannot, instead of tasks that wait for ever."""
    try:
        client.wait_for_workers(1, timeout=wait)
    except Exception as error:  # TimeoutError (asyncio's or distributed's, by version)
        raise RuntimeError(f"no Dask worker joined {client.scheduler.address} within {wait:g} s; start one "
                           "with `python -m distributed.cli.dask_worker ADDRESS` from the Python where "
                           f"{module} is installed") from error
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        try:
            answers = pool.submit(client.run, _import_probe, module).result(timeout=wait)
        except concurrent.futures.TimeoutError as error:
            raise RuntimeError(f"the Dask workers did not answer within {wait:g} s") from error
    failing = {worker: why for worker, why in answers.items() if why}
    if failing:
        lines = "\n".join(f"  {worker}: {why}" for worker, why in sorted(failing.items()))
        raise RuntimeError(f"Dask workers cannot import {module}; start them from the Python where it is "
                           f"installed (python -m distributed.cli.dask_worker ADDRESS):\n{lines}")


def settling_ms(samples, target=0.5, tolerance=0.001):
    """Milliseconds from the step until the output stays within tolerance of the target."""
    away = np.nonzero(np.abs(samples - target) > tolerance)[0]
    last = away[-1] + 1 if len(away) else 0
    return max(0.0, (last - STEP_AT * RATE) / RATE * 1000.0)


def summary(patches, settling):
    """Per curve: the settling time at five rises across the sweep, and the quickest and slowest variant."""
    rows = [(p["modules"]["g"]["set"], ms) for p, ms in zip(patches, settling)]
    lines = []
    for system in sorted({s["Glide System"] for s, _ in rows}):
        mine = [(s, ms) for s, ms in rows if s["Glide System"] == system]
        rises = sorted({s["Rise (ms)"] for s, _ in mine})
        shown = [rises[round(i * (len(rises) - 1) / 4)] for i in range(5)] if len(rises) >= 5 else rises
        cells = [f"rise {rise:5.1f}: {np.mean([ms for s, ms in mine if s['Rise (ms)'] == rise]):6.1f} ms"
                 for rise in shown]
        lines.append(f"{system:>10}  " + "  ".join(cells))
        quick, slow = min(mine, key=lambda r: r[1]), max(mine, key=lambda r: r[1])
        for word, (s, ms) in [("quickest", quick), ("slowest", slow)]:
            lines.append(f"{'':>10}  {word}: rise {s['Rise (ms)']:.1f} ms, fall {s['Fall (ms)']:.0f} ms "
                         f"settles in {ms:.1f} ms")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--scheduler", help="address of a running Dask scheduler (default: a LocalCluster)")
    parser.add_argument("--workers", type=int, default=None, help="LocalCluster worker processes")
    parser.add_argument("--batch", type=int, default=None, help="variants per task")
    parser.add_argument("--wait", type=float, default=30.0, help="seconds to wait for workers")
    parser.add_argument("--serial", action="store_true", help="render in this process, without Dask")
    args = parser.parse_args()

    patches = sweep()
    if args.serial:
        render_batch(patches[:1])  # loading the plug-in is not timed
        started = time.perf_counter()
        settling = [settling_ms(answer["g.Glide Out"]) for answer in render_batch(patches)]
        took = time.perf_counter() - started
    else:
        from dask.distributed import Client, LocalCluster

        if args.scheduler:
            client = Client(args.scheduler, timeout=args.wait)
        else:
            client = Client(LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                                         dashboard_address=None))
        with client:
            try:
                check_workers(client, args.wait)
            except RuntimeError as error:
                raise SystemExit(f"dask_sweep: {error}")
            # One variant per worker first, so that loading the plug-in is not timed.
            workers = len(client.scheduler_info()["workers"])
            settling_all(client, patches[:workers], size=1)
            started = time.perf_counter()
            settling = settling_all(client, patches, args.batch)
            took = time.perf_counter() - started
    print(summary(patches, settling))
    print(f"{len(settling)} variants rendered in {took:.2f} s")


if __name__ == "__main__":
    main()
