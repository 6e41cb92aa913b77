"""Renders a sweep of glide settings (a few hundred variants of one patch) on a Dask cluster and shows
how long each variant takes to settle.

    python3 dask_sweep.py                              # a LocalCluster: one worker process per core
    python3 dask_sweep.py --scheduler tcp://host:8786  # a cluster on other machines (dask-scheduler there,
                                                       # dask-worker on each machine, sehost installed on each)

sehost.render is the task: its arguments (a patch dict, the pins asked for) and its answer (numpy arrays)
pickle, so Dask ships them between machines as they are. Plug-ins named without a folder are found in
each worker's sehost.plugin_dirs, which holds the example plug-ins that come with the package.
"""
import argparse
import itertools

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


def render_all(client, patches, outputs=("g.Glide Out",)):
    """The patches rendered on the cluster, answers in the patches' order."""
    futures = client.map(sehost.render, patches, outputs=list(outputs), pure=False)
    return client.gather(futures)


def settling_ms(samples, target=0.5, tolerance=0.001):
    """Milliseconds from the step until the output stays within tolerance of the target."""
    away = np.nonzero(np.abs(samples - target) > tolerance)[0]
    last = away[-1] + 1 if len(away) else 0
    return max(0.0, (last - STEP_AT * RATE) / RATE * 1000.0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--scheduler", help="address of a running Dask scheduler (default: a LocalCluster)")
    parser.add_argument("--workers", type=int, default=None, help="LocalCluster worker processes")
    args = parser.parse_args()

    from dask.distributed import Client, LocalCluster

    if args.scheduler:
        client = Client(args.scheduler)
    else:
        client = Client(LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                                     dashboard_address=None))
    with client:
        patches = sweep()
        answers = render_all(client, patches)
    for patch, answer in zip(patches[::30], answers[::30]):
        settings = patch["modules"]["g"]["set"]
        print(f'{settings["Glide System"]:>10}  rise {settings["Rise (ms)"]:6.1f} ms  '
              f'fall {settings["Fall (ms)"]:5.0f} ms: settles in {settling_ms(answer["g.Glide Out"]):6.1f} ms')
    print(f"{len(answers)} variants rendered")


if __name__ == "__main__":
    main()
