"""The dataset job on a LocalCluster of two worker processes: equal to one
engine job per pair, settings refused on the client, a raster missing on one
worker or on all, a worker killed, a script without a main guard."""

import dataclasses
import json
import os
import signal
import subprocess
import sys
import threading
import time
import uuid

import numpy as np
from numpy.lib.recfunctions import repack_fields
import pytest

distributed = pytest.importorskip("dask.distributed")

from osgeo import gdal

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


@pytest.mark.parametrize("words, band", [(False, 0), (True, 0), (True, 1)],
                         ids=["8-bit", "16-bit", "16-bit band 1"])
@pytest.mark.parametrize("read", ["memory", "files"])
def test_the_dask_job_writes_the_tools_csv_byte_for_byte(client, big_texture, tmp_path, words,
                                                         band, read):
    tool = os.environ.get("FZ_TIEPOINTS")
    if not tool or not os.path.exists(tool):
        pytest.skip("fz-tiepoints is not built")
    dataset = crop_dataset(tmp_path, big_texture, words=words)
    settings = ["--grid", "6x5", "--template", "64", "--search", "96", "--factor", "1",
                "--read", read] + (["--band", str(band)] if band else [])
    subprocess.run([tool, *dataset, *settings, "--csv", str(tmp_path / "tool.csv"), "-q"],
                   check=True)
    result = fzd.tiepoints_dataset(dataset, client, grid=(6, 5), block_size=9, band=band,
                                   **JOB)
    result.to_csv(tmp_path / "python.csv")
    tool_csv = (tmp_path / "tool.csv").read_bytes()
    assert tool_csv.count(b",accepted,") > 30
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


class _Untouchable:
    """A client that fails the test when the job uses it."""

    def __getattr__(self, name):
        raise AssertionError(f"the job used its client ({name}) before refusing its settings")


@pytest.mark.parametrize("settings, words", [
    (dict(threads=-1), "thread count"),
    (dict(template_size=0), "template size"),
    (dict(template_size=200, search_size=100), "larger than the search window"),
    (dict(threshold=float("nan")), "threshold"),
    (dict(allowed_invalid=5), "invalid share"),
    (dict(factor=-1), "factor"),
    (dict(grid=(0, 5)), "grid"),
    (dict(round_trip_tolerance=-1), "round-trip tolerance"),
    (dict(model="spline"), "model"),
])
def test_bad_settings_raise_on_the_client_as_the_single_job_does(dataset, settings, words):
    with pytest.raises(ValueError) as dataset_error:
        fzd.tiepoints_dataset(dataset, _Untouchable(), **settings)
    assert words in str(dataset_error.value)
    with pytest.raises(ValueError) as job_error:
        fzimage.tiepoints(*dataset[:2], **settings)
    assert str(job_error.value) == str(dataset_error.value)


@pytest.mark.parametrize("paths, keywords, error, words", [
    ("a.tif", {}, TypeError, "sequence"),
    (__import__("pathlib").Path("a.tif"), {}, TypeError, "sequence"),
    (["a.tif", "b.tif"], dict(on_error="ignore"), ValueError, "on_error"),
    (["a.tif", "b.tif"], dict(block_size=0), ValueError, "block_size"),
])
def test_arguments_that_are_not_a_dataset_job(paths, keywords, error, words):
    with pytest.raises(error, match=words):
        fzd.tiepoints_dataset(paths, _Untouchable(), **keywords)


@pytest.fixture
def memory_dataset(client, big_texture):
    """The crop dataset in GDAL's /vsimem/ of this process and of the first
    worker only: each process has its own, so the second worker lacks it.
    Yields the paths, the worker that has them and the one that does not."""
    folder = f"/vsimem/fz-{uuid.uuid4().hex}"
    workers = sorted(client.scheduler_info()["workers"])
    paths = crop_dataset_in(folder, big_texture)
    client.run(crop_dataset_in, folder, big_texture, workers=workers[:1])
    try:
        yield paths, workers
    finally:
        for path in paths:
            gdal.Unlink(path)
        client.run(_unlink, paths)


def crop_dataset_in(folder, big_texture):
    import pathlib
    return [str(p) for p in crop_dataset(pathlib.PurePosixPath(folder), big_texture)]


def _unlink(paths):
    for path in paths:
        if gdal.VSIStatL(path) is not None:
            gdal.Unlink(path)


def test_a_raster_missing_on_one_worker_is_read_on_the_other(client, memory_dataset):
    paths, workers = memory_dataset
    expected = engine_records(paths, **JOB)
    for _ in range(3):
        result = fzd.tiepoints_dataset(paths, client, grid=(6, 5), block_size=3, **JOB)
        assert pair_part(result).tobytes() == expected.tobytes()
        assert not any(p["failures"] for p in result.pairs)


@pytest.mark.parametrize("on_workers, error, words", [
    (None, FileNotFoundError, "does not exist"),
    (b"not a raster", OSError, "cannot be opened"),
])
def test_a_raster_no_worker_can_read(client, memory_dataset, on_workers, error, words):
    paths, workers = memory_dataset
    # The last raster as the workers see it: gone, or not a raster.
    client.run(_unlink, paths[-1:])
    if on_workers is not None:
        client.run(gdal.FileFromMemBuffer, paths[-1], on_workers)
    with pytest.raises(error) as raised:
        fzd.tiepoints_dataset(paths, client, grid=(6, 5), block_size=9, **JOB)
    message = str(raised.value)
    assert paths[-1] in message and words in message and all(w in message for w in workers)
    assert error is OSError or isinstance(raised.value, FileNotFoundError)
    if error is OSError:
        assert not isinstance(raised.value, FileNotFoundError)

    expected = engine_records(paths, **JOB)
    records = []
    for _ in range(2):
        result = fzd.tiepoints_dataset(paths, client, grid=(6, 5), block_size=9,
                                       on_error="record", **JOB)
        records.append(result.records.tobytes())
        for pair in result.pairs:
            part = result.records[(result.records["first"] == pair["first"])
                                  & (result.records["second"] == pair["second"])]
            if pair["second"] == 2:
                assert set(part["status"]) == {"failed"} and pair["model"]["kind"] is None
                assert len(pair["failures"]) == 1 and words in pair["failures"][0]
            else:
                assert not pair["failures"] and pair["summary"]["accepted"] > 20
    assert records[0] == records[1]
    good = result.records[result.records["second"] != 2]
    assert len(result.records) == len(expected)
    assert (good["status"] == expected[result.records["second"] != 2]["status"]).all()


def test_a_script_without_a_main_guard_runs_its_own_cluster(dataset, tmp_path):
    # A cluster of processes would start them by running the script again.
    script = (f"import fzimage.distributed as fzd\n"
              f"result = fzd.tiepoints_dataset({dataset!r}, grid=(3, 3), n_workers=2,"
              f" template_size=64, search_size=96)\n"
              f"print(len(result.records), sum(p['summary']['accepted'] for p in result.pairs))\n")
    (tmp_path / "job.py").write_text(script)
    for command, stdin in (([sys.executable, str(tmp_path / "job.py")], None),
                           ([sys.executable, "-"], script)):
        finished = subprocess.run(command, input=stdin, capture_output=True, text=True,
                                  timeout=120, cwd=tmp_path)
        assert finished.returncode == 0, finished.stderr
        points, accepted = map(int, finished.stdout.split())
        assert points == 27 and accepted > 15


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


#: The crops' misregistrations, px; the first is true.
OFFSETS = [(0.0, 0.0), (1.6, -2.3), (-2.7, 1.2)]


def misregistered(tmp_path, big_texture):
    """The crops of crop_dataset, their geotransforms moved by OFFSETS."""
    paths = crop_dataset(tmp_path, big_texture)
    for path, (dx, dy) in zip(paths, OFFSETS):
        dataset = gdal.Open(path, gdal.GA_Update)
        gt = list(dataset.GetGeoTransform())
        gt[0] += dx * gt[1]
        gt[3] += dy * gt[5]
        dataset.SetGeoTransform(gt)
        dataset = None
    return paths


def test_the_job_adjusts_on_the_client_and_adjust_refuses_a_stranger(client, big_texture,
                                                                      tmp_path):
    paths = misregistered(tmp_path, big_texture)
    offsets = OFFSETS
    corrected = tmp_path / "corrected"
    result = fzd.tiepoints_dataset(paths, client, grid=(6, 5), block_size=9,
                                   adjust=dict(references=[paths[0]], correct=corrected), **JOB)
    report = result.adjustment
    assert report["components"][0]["fixed"] == [0]
    for raster, (dx, dy) in zip(report["rasters"], offsets):
        assert raster["shift_px"] == pytest.approx([-dx, -dy], abs=0.05), raster["path"]
    assert sorted(os.listdir(corrected)) == ["crop0.vrt", "crop1.vrt", "crop2.vrt"]
    corrected_gt = gdal.Open(str(corrected / "crop1.vrt")).GetGeoTransform()
    assert corrected_gt[0] == pytest.approx(40 + 230, abs=0.05)
    # Adjusted again from the records alone, with a stricter loss: the same.
    again = fzimage.adjust(result, references=paths[:1], loss="cauchy")
    for a, b in zip(again["rasters"], report["rasters"]):
        assert a["shift_px"] == pytest.approx(b["shift_px"], abs=0.01)
    with pytest.raises(ValueError, match="is not a raster of the dataset"):
        fzimage.adjust(result, references=[str(tmp_path / "elsewhere.tif")])
    # The true first crop's corners as ground control instead of a reference.
    control = tmp_path / "control.csv"
    gt = gdal.Open(paths[0]).GetGeoTransform()
    control.write_text("raster,pixel,line,map_x,map_y\n" + "".join(
        f"crop0.tif,{x},{y},{gt[0] + x * gt[1]!r},{gt[3] + y * gt[5]!r}\n"
        for x, y in ((10, 10), (500, 20), (20, 400), (480, 390))))
    held = fzimage.adjust(result, gcp=control)
    assert held["components"][0]["fixed"] == []
    for a, b in zip(held["rasters"], report["rasters"]):
        assert a["shift_px"] == pytest.approx(b["shift_px"], abs=0.01)
    control.write_text("raster,pixel\n")
    with pytest.raises(ValueError, match="map_x"):
        fzimage.adjust(result, gcp=control)


def test_adjust_names_corrected_rasters_as_the_tool_and_spares_the_inputs(client, big_texture,
                                                                          tmp_path):
    """Two rasters of one stem get two corrected files, named as the tool
    names them; a corrected raster that is an input is refused, with no
    folder left behind."""
    paths = misregistered(tmp_path, big_texture)
    result = fzd.tiepoints_dataset(paths, client, grid=(6, 5), block_size=9, **JOB)
    (tmp_path / "other").mkdir()
    moved = str(tmp_path / "other" / "crop0.tif")
    os.rename(paths[1], moved)
    rasters = [dict(r) for r in result.rasters]
    rasters[1]["path"] = moved
    alike = dataclasses.replace(result, paths=[paths[0], moved, paths[2]], rasters=rasters)
    corrected = tmp_path / "corrected"
    report = fzimage.adjust(alike, references=[paths[0]], correct=corrected)
    assert sorted(os.listdir(corrected)) == ["crop0_0.vrt", "crop0_1.vrt", "crop2.vrt"]
    assert report["written"] == [str(corrected / n) for n in ("crop0_0.vrt", "crop0_1.vrt",
                                                              "crop2.vrt")]
    with pytest.raises(ValueError, match="would be overwritten"):
        fzimage.adjust(result, correct=tmp_path / "other" / "..", correct_format="GTiff")
    fresh = tmp_path / "fresh"
    with pytest.raises(ValueError, match="loss must be"):
        fzimage.adjust(result, loss="squared", correct=fresh)
    assert not fresh.exists()
    with pytest.raises(TypeError, match="tiepoints_dataset returns, not TiePoints"):
        fzimage.adjust(fzimage.tiepoints(paths[0], moved, **JOB), correct=fresh)
    assert not fresh.exists()


def test_a_misspelt_adjust_keyword_fails_before_any_task(dataset):
    with pytest.raises(TypeError, match="referenc"):
        fzd.tiepoints_dataset(dataset, "tcp://127.0.0.1:1", adjust=dict(referenc=[dataset[0]]))


def test_the_cli_adjusts_as_the_tool_does(big_texture, tmp_path):
    """--adjust and its options, spelt as the tool spells them, give the
    tool's report from the same points; a reference not in the dataset is
    exit 2 with nothing written."""
    tool = os.environ.get("FZ_TIEPOINTS")
    if not tool or not os.path.exists(tool):
        pytest.skip("fz-tiepoints is not built")
    paths = misregistered(tmp_path, big_texture)
    settings = ["--grid", "6x5", "--template", "64", "--search", "96", "--factor", "1",
                "--adjust", "--reference", paths[0], "--adjust-model", "affine",
                "--adjust-loss", "cauchy", "--correct-format", "GTiff"]
    cli = [sys.executable, "-m", "fzimage.tiepoints", "--workers", "2"]
    reports = {}
    for name, command in (("tool", [tool, "-q"]), ("python", cli)):
        out = tmp_path / name
        finished = subprocess.run(
            [*command, *paths, *settings, "--csv", str(tmp_path / f"{name}.csv"),
             "--report", str(tmp_path / f"{name}.json"), "--correct", str(out)],
            capture_output=True, text=True, timeout=120, cwd=tmp_path)
        assert finished.returncode == 0, finished.stderr
        assert sorted(os.listdir(out)) == ["crop0.tif", "crop1.tif", "crop2.tif"]
        reports[name] = json.loads((tmp_path / f"{name}.json").read_text())
    tool_report, report = reports["tool"], reports["python"]
    assert (tmp_path / "python.csv").read_bytes() == (tmp_path / "tool.csv").read_bytes()
    assert report["components"] == tool_report["components"]
    for raster, expected, (dx, dy) in zip(report["rasters"], tool_report["rasters"], OFFSETS):
        assert raster.keys() == expected.keys()
        assert raster["model"] == ("none" if raster["fixed"] else "affine")
        assert (raster["model"], raster["points"]) == (expected["model"], expected["points"])
        assert raster["shift_px"] == pytest.approx(expected["shift_px"], abs=1e-9)
        assert raster["shift_px"] == pytest.approx([-dx, -dy], abs=0.05), raster["path"]
    for pair, expected in zip(report["pairs"], tool_report["pairs"]):
        assert pair["rmse_after_px"] == pytest.approx(expected["rmse_after_px"], abs=1e-9)
    refused = subprocess.run(
        [*cli, *paths, "--adjust", "--reference", str(tmp_path / "elsewhere.tif"),
         "--report", str(tmp_path / "refused.json"), "--csv", str(tmp_path / "refused.csv"),
         "--correct", str(tmp_path / "refused")],
        capture_output=True, text=True, timeout=120, cwd=tmp_path)
    assert refused.returncode == 2 and "is not a raster of the dataset" in refused.stderr
    assert not any((tmp_path / f"refused{suffix}").exists() for suffix in (".json", ".csv", ""))
    needs = subprocess.run([*cli, *paths, "--report", "x.json"], capture_output=True, text=True,
                           cwd=tmp_path)
    assert needs.returncode == 2 and "--report needs --adjust" in needs.stderr
