"""The dataset job as a user's cluster runs it: a dask-scheduler and two
dask-worker processes on the loopback address, and python3 -m
fzimage.tiepoints pointed at the scheduler."""

import csv
import io
import json
import os
import shutil
import subprocess
import sys
import time

import numpy as np
import pytest

pytest.importorskip("dask.distributed")

from conftest import JOB
from test_distributed import engine_records


def start(command, log):
    return subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT,
                            env=dict(os.environ), start_new_session=True)


def scheduler_address(path, process, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError("dask-scheduler ended at start")
        try:
            with open(path) as stream:
                return json.load(stream)["address"]
        except (OSError, ValueError, KeyError):
            time.sleep(0.1)
    raise TimeoutError("dask-scheduler wrote no scheduler file")


@pytest.fixture
def cluster(tmp_path):
    for command in ("dask-scheduler", "dask-worker"):
        if shutil.which(command) is None:
            pytest.skip(f"{command} is not installed")
    scheduler_file = tmp_path / "scheduler.json"
    log = open(tmp_path / "cluster.log", "w")
    processes = [start(["dask-scheduler", "--host", "127.0.0.1", "--port", "0",
                        "--no-dashboard", "--scheduler-file", str(scheduler_file)], log)]
    try:
        address = scheduler_address(scheduler_file, processes[0])
        for _ in range(2):
            processes.append(start(["dask-worker", address, "--host", "127.0.0.1",
                                    "--nworkers", "1", "--nthreads", "1", "--no-dashboard",
                                    "--local-directory", str(tmp_path / "workers")], log))
        yield address
    finally:
        for process in reversed(processes):
            process.terminate()
        for process in reversed(processes):
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        log.close()


def run_command(dataset, output, cluster_arguments):
    command = [sys.executable, "-m", "fzimage.tiepoints", *cluster_arguments,
               "--grid", "6", "5", "--template", str(JOB["template_size"]),
               "--search", str(JOB["search_size"]), "--block-size", "8", "-o", str(output),
               *dataset]
    finished = subprocess.run(command, capture_output=True, text=True, timeout=180)
    assert finished.returncode == 0, finished.stderr
    assert "pair 0-1" in finished.stderr and "pair 1-2" in finished.stderr
    with open(output) as stream:
        rows = list(csv.DictReader(stream))
    expected = engine_records(dataset, **JOB)
    assert len(rows) == len(expected)
    # The tool's CSV: pixels to 0.001, coefficient and residual to 0.0001,
    # sigmas to 0.00001, nothing for a number that is not one.
    decimals = {"x1": 3, "y1": 3, "x2": 3, "y2": 3, "coefficient": 4, "residual": 4,
                "sigma_x": 5, "sigma_y": 5}
    for row, record in zip(rows, expected):
        assert row["status"] == record["status"]
        for name, places in decimals.items():
            if np.isnan(record[name]):
                assert row[name] == ""
            else:
                assert float(row[name]) == pytest.approx(record[name], abs=0.6 * 10 ** -places)


def test_the_command_on_a_scheduler_and_two_workers_equals_the_engine(cluster, dataset, tmp_path):
    run_command(dataset, tmp_path / "points.csv", ["--scheduler", cluster])


def test_the_command_without_a_scheduler_runs_its_own_cluster(dataset, tmp_path):
    run_command(dataset, tmp_path / "points.csv", ["--workers", "2"])


def test_the_command_says_why_a_dataset_cannot_be_planned(tmp_path):
    finished = subprocess.run([sys.executable, "-m", "fzimage.tiepoints", "--workers", "1",
                               str(tmp_path / "a.tif"), str(tmp_path / "b.tif")],
                              capture_output=True, text=True, timeout=60)
    assert finished.returncode == 1
    assert "a.tif" in finished.stderr and "Traceback" not in finished.stderr
