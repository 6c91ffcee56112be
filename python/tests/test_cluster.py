"""The dataset job as a user's cluster runs it: a dask-scheduler and two
dask-worker processes on the loopback address, in a folder of their own,
and python3 -m fzimage.tiepoints pointed at the scheduler; the scheduler
lost or out of reach."""

import csv
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
from types import SimpleNamespace

import numpy as np
import pytest

pytest.importorskip("dask.distributed")

import fzimage
import fzimage.distributed as fzd
from conftest import JOB, crop_dataset
from test_distributed import engine_records, pair_part


def start(command, log, cwd):
    return subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, cwd=cwd,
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
    # The cluster runs in a folder of its own, where the client's relative
    # paths name nothing.
    folder = tmp_path / "cluster"
    folder.mkdir()
    scheduler_file = folder / "scheduler.json"
    log = open(folder / "cluster.log", "w")
    processes = [start(["dask-scheduler", "--host", "127.0.0.1", "--port", "0",
                        "--no-dashboard", "--scheduler-file", str(scheduler_file)], log, folder)]
    try:
        address = scheduler_address(scheduler_file, processes[0])
        for _ in range(2):
            processes.append(start(["dask-worker", address, "--host", "127.0.0.1",
                                    "--nworkers", "1", "--nthreads", "1", "--no-dashboard",
                                    "--local-directory", str(folder / "workers")], log, folder))
        yield SimpleNamespace(address=address, scheduler=processes[0])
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
               "--grid", "6x5", "--template", str(JOB["template_size"]),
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
    run_command(dataset, tmp_path / "points.csv", ["--scheduler", cluster.address])


def test_the_command_without_a_scheduler_runs_its_own_cluster(dataset, tmp_path):
    run_command(dataset, tmp_path / "points.csv", ["--workers", "2"])


def test_the_command_says_why_a_dataset_cannot_be_planned(tmp_path):
    finished = subprocess.run([sys.executable, "-m", "fzimage.tiepoints", "--workers", "1",
                               str(tmp_path / "a.tif"), str(tmp_path / "b.tif")],
                              capture_output=True, text=True, timeout=60)
    assert finished.returncode == 1
    assert "a.tif" in finished.stderr and "Traceback" not in finished.stderr


def test_relative_paths_reach_workers_in_another_folder(cluster, tmp_path, big_texture):
    here = tmp_path / "client"
    here.mkdir()
    crop_dataset(here, big_texture)
    old = os.getcwd()
    os.chdir(here)
    try:
        relative = [f"crop{i}.tif" for i in range(3)]
        expected = engine_records(relative, **JOB)
        result = fzd.tiepoints_dataset(relative, cluster.address, grid=(6, 5), block_size=9, **JOB)
    finally:
        os.chdir(old)
    assert pair_part(result).tobytes() == expected.tobytes()
    assert result.paths == [str(here / p) for p in relative]


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_an_unreachable_scheduler_is_one_line_and_exit_1(dataset):
    address = f"tcp://127.0.0.1:{_free_port()}"
    start = time.monotonic()
    with pytest.raises(fzimage.SchedulerLost, match="cannot reach") as raised:
        fzd.tiepoints_dataset(dataset, address, connect_timeout=2, **JOB)
    assert isinstance(raised.value, ConnectionError) and time.monotonic() - start < 30
    finished = subprocess.run([sys.executable, "-m", "fzimage.tiepoints", "--scheduler", address,
                               "--timeout", "2", *dataset], capture_output=True, text=True,
                              timeout=60)
    assert finished.returncode == 1
    lines = finished.stderr.strip().splitlines()
    assert len(lines) == 1 and "cannot reach" in lines[0] and address in lines[0], finished.stderr


def test_a_scheduler_lost_during_the_job_raises_scheduler_lost(cluster, dataset):
    outcome = {}

    def job():
        try:
            outcome["result"] = fzd.tiepoints_dataset(dataset, cluster.address, grid=(16, 12),
                                                      block_size=1, **JOB)
        except BaseException as error:  # judged below
            outcome["error"] = error

    thread = threading.Thread(target=job)
    thread.start()
    try:
        from dask.distributed import Client
        with Client(cluster.address, timeout="20s") as watcher:
            deadline = time.monotonic() + 60
            while not any(watcher.processing().values()) and time.monotonic() < deadline:
                time.sleep(0.01)
        cluster.scheduler.send_signal(signal.SIGKILL)
    finally:
        thread.join(timeout=150)
    assert not thread.is_alive(), "the job did not end when its scheduler was lost"
    assert isinstance(outcome.get("error"), fzimage.SchedulerLost), outcome


def test_the_command_on_the_cluster_writes_the_tools_csv_on_16_bit_rasters(cluster, tmp_path,
                                                                         big_texture):
    tool = os.environ.get("FZ_TIEPOINTS")
    if not tool or not os.path.exists(tool):
        pytest.skip("fz-tiepoints is not built")
    dataset = crop_dataset(tmp_path, big_texture, words=True)
    settings = ["--grid", "6x5", "--template", str(JOB["template_size"]),
                "--search", str(JOB["search_size"])]
    # The tool's default reading holds the rasters in memory; the workers
    # read them from the files.
    subprocess.run([tool, *dataset, *settings, "--csv", str(tmp_path / "tool.csv"), "-q"],
                   check=True, timeout=120)
    finished = subprocess.run([sys.executable, "-m", "fzimage.tiepoints", "--scheduler",
                               cluster.address, *settings, "--block-size", "8",
                               "-o", str(tmp_path / "dask.csv"), *dataset],
                              capture_output=True, text=True, timeout=180)
    assert finished.returncode == 0, finished.stderr
    tool_csv = (tmp_path / "tool.csv").read_bytes()
    assert tool_csv.count(b",accepted,") > 30
    assert (tmp_path / "dask.csv").read_bytes() == tool_csv
