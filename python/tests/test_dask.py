"""Batch renders on a Dask cluster of worker processes equal the same patches rendered one by one here:
what render takes and answers pickles, and a worker's plug-ins are those a local render finds."""
import pathlib
import pickle
import sys

import numpy as np
from dask.distributed import Client, LocalCluster

import sehost

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "examples"))
import dask_sweep  # noqa: E402


def test_a_sweep_on_worker_processes_equals_rendering_one_by_one():
    plugin = sehost.load("RZ_Glide.sem").path  # the plug-in the local renders use, for the workers too
    patches = dask_sweep.sweep(plugin=plugin, seconds=0.05, rises=np.linspace(1, 100, 6), falls=(5, 50))
    assert len(patches) == 24
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            Client(cluster) as client:
        answers = dask_sweep.render_all(client, patches)
    assert len(answers) == len(patches)
    for patch, answer in zip(patches, answers):
        here = sehost.render(patch, outputs=["g.Glide Out"])
        assert answer.keys() == here.keys()
        assert answer["g.Glide Out"].tobytes() == here["g.Glide Out"].tobytes()
    # Variants differ (the fall time does not act on a rising step): the answers are no copies of one.
    assert len({answer["g.Glide Out"].tobytes() for answer in answers}) == len(patches) // 2


def test_what_render_takes_and_answers_pickles():
    patch = sehost.read_patch(pathlib.Path(__file__).resolve().parents[2] / "examples" / "midihold.json")
    for value in [sehost.State.STREAMING, sehost.PatchError("x"), sehost.PluginError("y")]:
        again = pickle.loads(pickle.dumps(value))
        assert type(again) is type(value) and str(again) == str(value)
    filter_patch = pathlib.Path(__file__).resolve().parents[2] / "examples" / "filter.json"
    answer = sehost.render(filter_patch, seconds=0.05)
    again = pickle.loads(pickle.dumps(answer))
    assert again.keys() == answer.keys()
    for key, value in answer.items():
        assert (value.tobytes() == again[key].tobytes()) if isinstance(value, np.ndarray) else value == again[key]
    assert patch == pickle.loads(pickle.dumps(patch))


def test_workers_that_cannot_import_the_package_or_none_at_all_are_an_error_not_a_wait():
    with LocalCluster(n_workers=1, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            Client(cluster) as client:
        dask_sweep.check_workers(client, wait=30)  # sehost imports there
        try:
            dask_sweep.check_workers(client, wait=30, module="sehost_not_installed")
        except RuntimeError as error:
            assert "Dask workers cannot import sehost_not_installed" in str(error)
            assert "No module named 'sehost_not_installed'" in str(error)
            assert "python -m distributed.cli.dask_worker" in str(error)
        else:
            raise AssertionError("a worker without the module passed")
    with LocalCluster(n_workers=0, dashboard_address=None) as empty, Client(empty) as client:
        try:
            dask_sweep.check_workers(client, wait=0.5)
        except RuntimeError as error:
            assert "no Dask worker joined" in str(error)
        else:
            raise AssertionError("no worker, yet no error")


def test_the_summary_shows_settings_across_the_sweep():
    patches = dask_sweep.sweep(rises=np.linspace(1, 300, 10), falls=(5, 50))
    settling = [float(i) for i in range(len(patches))]
    text = dask_sweep.summary(patches, settling)
    assert "rise   1.0" in text and "rise 300.0" in text and "Linear" in text and "Non-Linear" in text
    assert "quickest: rise 1.0 ms, fall 5 ms settles in 0.0 ms" in text
