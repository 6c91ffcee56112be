"""The dataset job on a LocalCluster of two worker processes: equal to one
engine job per pair, a raster missing on the workers, a worker killed."""

import os
import shutil
import signal
import subprocess
import threading
import time

import numpy as np
from numpy.lib.recfunctions import repack_fields
import pytest

distributed = pytest.importorskip("dask.distributed")

import fzimage
import fzimage.distributed as fzd
from conftest import JOB, crop_dataset


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       dashboard_address=":0", host="127.0.0.1")
    client = distributed.Client(cluster, timeout="60s")
    try:
        yield client
    finally:
        client.close()
        cluster.close()


def engine_records(paths, grid=(6, 5), own_guess=False, **job):
    """What the single-process engine gives, pair by pair in the plan's order:
    given the plan's guess, or (own_guess) working it out from the
    georeferencing and checking that it is the plan's."""
    windows = {k: job[k] for k in ("factor", "template_size", "search_size") if k in job}
    planned = fzd.plan(paths, grid=grid, **windows)
    out = []
    for pair in planned["pairs"]:
        windows = {}
        if pair["template_size"][0] > 0:  # a narrow strip's own windows
            windows = dict(template_size=pair["template_size"], search_size=pair["search_size"])
        result = fzimage.tiepoints(paths[pair["first"]], paths[pair["second"]],
                                   points=pair["points"],
                                   mapping=None if own_guess else pair["mapping"],
                                   **{**job, **windows})
        if own_guess:
            np.testing.assert_array_equal(result.summary["mapping"], pair["mapping"])
        out.append(result.records)
    return np.concatenate(out)


def pair_part(result):
    """The records without the pair's positions, packed as the engine's."""
    return repack_fields(result.records[list(fzimage.RECORD_DTYPE.names)])


def test_the_cli_writes_the_tools_csv_byte_for_byte(client, dataset, tmp_path):
    tool = os.environ.get("FZ_TIEPOINTS")
    if not tool or not os.path.exists(tool):
        pytest.skip("fz-tiepoints is not built")
    settings = ["--grid", "6x5", "--template", "64", "--search", "96", "--factor", "1"]
    subprocess.run([tool, *dataset, *settings, "--csv", str(tmp_path / "tool.csv"), "-q"],
                   check=True)
    result = fzd.tiepoints_dataset(dataset, client, grid=(6, 5), block_size=9, **JOB)
    result.to_csv(tmp_path / "python.csv")
    tool_csv = (tmp_path / "tool.csv").read_bytes()
    assert tool_csv.count(b"\n") > 30
    assert (tmp_path / "python.csv").read_bytes() == tool_csv


def test_equal_to_the_engine_in_its_order_whatever_the_blocks(client, dataset):
    expected = engine_records(dataset, **JOB)
    assert len(expected) > 30 and (expected["status"] == "accepted").sum() > 30
    for block_size in (7, 1000):
        result = fzd.tiepoints_dataset(dataset, client, grid=(6, 5), block_size=block_size, **JOB)
        assert pair_part(result).tobytes() == expected.tobytes()
        # Crops 0 and 2 overlap in a 60 px strip, matched with its own windows.
        assert sorted((p["first"], p["second"]) for p in result.pairs) == [(0, 1), (0, 2), (1, 2)]
        assert not any(p["failures"] for p in result.pairs)
        assert all(p["model"]["kind"] == "affine" for p in result.pairs
                   if (p["first"], p["second"]) != (0, 2))


def test_blocks_matched_with_the_plans_guess_equal_the_engine_working_it_out(client, dataset):
    assert all(pair["mapping"] is not None for pair in fzd.plan(dataset, **JOB)["pairs"])
    expected = engine_records(dataset, own_guess=True, **JOB)
    result = fzd.tiepoints_dataset(dataset, client, grid=(6, 5), block_size=9, **JOB)
    assert pair_part(result).tobytes() == expected.tobytes()


def test_a_raster_missing_on_the_workers_fails_its_pairs_with_the_reason(client, tmp_path,
                                                                        big_texture):
    # The client plans in one folder; the workers resolve the same relative
    # paths in another, where the last raster is missing.
    here, there = tmp_path / "client", tmp_path / "workers"
    here.mkdir()
    there.mkdir()
    paths = crop_dataset(here, big_texture)
    for path in paths[:-1]:
        shutil.copy(path, there)
    relative = [os.path.basename(p) for p in paths]
    old = os.getcwd()
    folders = client.run(os.getcwd)
    client.run(os.chdir, str(there))
    os.chdir(here)
    try:
        result = fzd.tiepoints_dataset(relative, client, grid=(6, 5), block_size=9, **JOB)
    finally:
        os.chdir(old)
        for worker, folder in folders.items():
            client.run(os.chdir, folder, workers=[worker])
    good = [p for p in result.pairs if p["second"] != 2]
    bad = [p for p in result.pairs if p["second"] == 2]
    assert len(good) == 1 and not good[0]["failures"] and good[0]["summary"]["accepted"] > 20
    for pair in bad:
        assert len(pair["failures"]) == 1 and "crop2.tif" in pair["failures"][0], pair["failures"]
    failed = result.records[result.records["second"] == 2]
    assert len(failed) == sum(p["summary"]["points"] for p in bad) > 0
    assert set(failed["status"]) == {"failed"}


def test_a_killed_worker_loses_no_record(client, dataset):
    expected = engine_records(dataset, grid=(16, 12), **JOB)
    pids = client.run(os.getpid)
    victim, pid = sorted(pids.items())[0]
    outcome = {}

    def job():
        try:
            outcome["result"] = fzd.tiepoints_dataset(dataset, client, grid=(16, 12),
                                                      block_size=1, **JOB)
        except BaseException as error:  # reported by the test below
            outcome["error"] = error

    thread = threading.Thread(target=job)
    thread.start()
    try:
        # Kill the worker once it is busy with the job's tasks.
        deadline = time.monotonic() + 60
        while not any(client.processing().get(victim, ())) and time.monotonic() < deadline:
            time.sleep(0.01)
        os.kill(pid, signal.SIGKILL)
        killed_mid_job = thread.is_alive()
    finally:
        thread.join(timeout=240)
    assert not thread.is_alive(), "the job did not finish"
    assert killed_mid_job, "the job ended before the worker was killed"
    assert "error" not in outcome, outcome.get("error")
    result = outcome["result"]
    assert pair_part(result).tobytes() == expected.tobytes()
    client.wait_for_workers(2, timeout=60)
    assert pid not in client.run(os.getpid).values()
