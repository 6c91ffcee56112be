"""Tie points over a dataset on Dask's distributed scheduler.

The dataset is planned on the client (which pairs overlap, where their points
lie), each pair's points are cut into blocks, and each block is one task:
a pure function of two paths, a block of points, the pair's mapping guess
and the job's settings, which opens the rasters by path on its worker and
returns the block's records. The client gathers the blocks by position and
fits each pair's model once over all its records, so the result equals one
engine job per pair, in the same order, whatever the number of workers. A
task whose worker dies is run again by the scheduler; a raster a worker
cannot open gives that block's records the status "failed" and its reason.
"""

from __future__ import annotations

import dataclasses
import math
import os
import uuid
from typing import List, Optional, Sequence

import numpy as np

from . import _fzimage, _raise_for, _records, _columns, _summary, _arguments, RECORD_DTYPE

__all__ = ["tiepoints_dataset", "DatasetTiePoints", "block_size_for", "DATASET_DTYPE"]

#: A dataset record: the pair's raster positions, then RECORD_DTYPE.
DATASET_DTYPE = np.dtype([("first", "i8"), ("second", "i8")] + RECORD_DTYPE.descr)

#: Seconds one worker takes for a point at the default windows (96 in 160
#: working pixels, checked both ways), measured by python/bench/bench_python.py;
#: the cost grows with the search area times the template area.
_SECONDS_PER_DEFAULT_POINT = 0.0016


@dataclasses.dataclass
class DatasetTiePoints:
    """The result of a dataset job."""

    #: Structured array of DATASET_DTYPE: every pair's points, pairs in the
    #: plan's order, points in each pair's order.
    records: np.ndarray
    #: One dict per pair: first, second (positions in paths), model, summary,
    #: and failures (the reasons blocks failed, empty when none did).
    pairs: List[dict]
    #: Why rasters or pairs were left out of the plan.
    notes: List[str]
    #: The dataset's rasters, as the positions in records and pairs count them.
    paths: List[str] = dataclasses.field(default_factory=list)

    def to_csv(self, path_or_stream) -> None:
        """Writes the records as fz-tiepoints --csv does (the same columns and
        digits, by the same writer): to a path, or to a text stream."""
        pairs = []
        for pair in self.pairs:
            rows = self.records[(self.records["first"] == pair["first"])
                                & (self.records["second"] == pair["second"])]
            pairs.append((int(pair["first"]), int(pair["second"]), _columns(rows)))
        text = _fzimage._tie_point_csv(list(self.paths), pairs)
        if hasattr(path_or_stream, "write"):
            path_or_stream.write(text)
        else:
            with open(os.fspath(path_or_stream), "w", newline="") as stream:
                stream.write(text)

    def dataframe(self):
        """The records as a pandas DataFrame (needs pandas)."""
        import pandas
        return pandas.DataFrame(self.records)


def block_size_for(arguments, seconds: float = 1.0) -> int:
    """Points per task so that a task takes about `seconds` on one core."""
    area = (arguments.template_width * arguments.template_height
            * arguments.search_width * arguments.search_height)
    per_point = _SECONDS_PER_DEFAULT_POINT * area / (_fzimage.TEMPLATE_SIZE ** 2 * _fzimage.SEARCH_SIZE ** 2)
    if per_point <= 0:
        return 4096  # sizes the engine refuses, with its own message
    if not arguments.forward_backward:
        per_point /= 2
    return int(min(4096, max(4, round(seconds / per_point))))


def match_block(first: str, second: str, points: np.ndarray, mapping: Optional[np.ndarray],
                arguments) -> dict:
    """One task: the block's points matched with model none (the client fits
    the pair's model over all blocks). Never raises for a raster it cannot
    read: the records come back failed, with the reason."""
    out = _fzimage._run_job(first, second, points, mapping, arguments)
    if out["status"] != "error":
        return {"columns": out["columns"], "failure": ""}
    return {"columns": _failed_columns(points), "failure": out["message"]}


def _failed_columns(points: np.ndarray) -> dict:
    n = len(points)
    columns = {name: np.full(n, np.nan) for name in
               ("predicted_x", "predicted_y", "x2", "y2", "round_trip", "residual",
                "map_x1", "map_y1", "map_x2", "map_y2", "sigma_x", "sigma_y")}
    columns["x1"] = np.ascontiguousarray(points[:, 0], dtype=float)
    columns["y1"] = np.ascontiguousarray(points[:, 1], dtype=float)
    columns["coefficient"] = np.zeros(n)
    columns["status"] = np.full(n, _fzimage.STATUS_NAMES.index("failed"), dtype=np.int8)
    columns["has_map"] = np.zeros(n, dtype=bool)
    return columns


def _concatenate(blocks: Sequence[dict]) -> dict:
    return {name: np.concatenate([b["columns"][name] for b in blocks])
            for name in blocks[0]["columns"]}


def plan(paths: Sequence[str], *, pairs: str = "automatic", grid=_fzimage.GRID,
         pixel_spacing: float = 0.0, map_spacing: float = 0.0, margin: float = 0.0,
         **settings) -> dict:
    """The dataset's pairs and their points (fz::planDataset) for the windows
    and factor of `settings` (those of fzimage.tiepoints: factor,
    template_size, search_size); margin holds the points that many more
    pixels inside the overlap. Each pair's template_size and search_size are
    (0, 0) for the job's, or the smaller windows of a narrow strip.
    ValueError, or FileNotFoundError for a missing raster, when it cannot be
    planned."""
    columns, rows = (grid, grid) if isinstance(grid, int) else grid
    planned = _fzimage._plan_dataset([os.fspath(p) for p in paths], pairs, int(columns),
                                     int(rows), float(pixel_spacing), float(map_spacing),
                                     float(margin), _arguments(**settings))
    if not planned["ok"]:
        _raise_for(planned["kind"], planned["message"])
    return planned


def tiepoints_dataset(paths: Sequence[str], client=None, *, pairs: str = "automatic",
                      grid=_fzimage.GRID, pixel_spacing: float = 0.0, map_spacing: float = 0.0,
                      margin: float = 0.0, block_size: Optional[int] = None,
                      retries: int = 3, n_workers: Optional[int] = None,
                      **settings) -> DatasetTiePoints:
    """Matches every overlapping pair of `paths` on a Dask cluster.

    client: a dask.distributed Client whose workers see the rasters by these
    paths (a shared file system, or GDAL's virtual file systems); None starts
    an in-process LocalCluster of n_workers processes (every core by default)
    and closes it at the end. pairs, grid, pixel_spacing, map_spacing: the
    plan (fz::planDataset); margin holds points that many more pixels inside
    the overlap than the windows need. block_size: points per task (None:
    about a second of work each). settings: those of fzimage.tiepoints
    (factor, template_size, search_size, threshold, model, fit,
    forward_backward, round_trip_tolerance, outlier_tolerance,
    allowed_invalid, chain); band is the band of every raster, or one per
    raster of `paths`; threads is 1 per task unless given, since Dask runs a
    task per worker thread.
    """
    settings.setdefault("threads", 1)
    settings.pop("grid", None)
    settings["band"] = _raster_bands(settings.pop("band", 0), len(paths))
    arguments = _arguments(**{**settings, "band": 0})
    paths = [os.fspath(p) for p in paths]
    windows = {k: settings[k] for k in ("factor", "template_size", "search_size") if k in settings}
    planned = plan(paths, pairs=pairs, grid=grid, pixel_spacing=pixel_spacing,
                   map_spacing=map_spacing, margin=margin, **windows)
    if block_size is not None and block_size < 1:
        raise ValueError(f"block_size must be 1 or more, got {block_size}")

    own_cluster = None
    if client is None:
        from dask.distributed import Client, LocalCluster
        own_cluster = LocalCluster(n_workers=n_workers, processes=True, threads_per_worker=1,
                                   dashboard_address=":0")
        client = Client(own_cluster)
    try:
        if block_size is None:
            block_size = _block_size(planned, arguments, client)
        # Blocks match without a model: the pair's model is fitted once over
        # all its blocks, so that no block's few points mark outliers of
        # their own.
        return _run(client, paths, planned, arguments, settings, block_size, retries)
    finally:
        if own_cluster is not None:
            client.close()
            own_cluster.close()


def _block_size(planned, arguments, client) -> int:
    """About a second of work a task, but at least four tasks for each of
    the cluster's threads, so that every worker keeps busy to the end."""
    points = sum(len(pair["points"]) for pair in planned["pairs"])
    threads = max(1, sum(client.nthreads().values()))
    return max(1, min(block_size_for(arguments), math.ceil(points / (4 * threads))))


def _raster_bands(band, count: int) -> list:
    """One band per raster from a band for all or a sequence of them."""
    if isinstance(band, (int, np.integer)):
        return [int(band)] * count
    bands = [int(b) for b in band]
    if len(bands) != count:
        raise ValueError(f"band must be one for all rasters or one per raster ({count}), "
                         f"got {len(bands)}")
    return bands


def _pair_block_arguments(settings: dict, pair: dict):
    """A pair's block settings: model none, its rasters' bands, and the
    plan's smaller windows where it chose them for a narrow strip."""
    chosen = {"model": None,
              "band": (settings["band"][pair["first"]], settings["band"][pair["second"]])}
    if pair["template_size"][0] > 0:
        chosen["template_size"] = tuple(pair["template_size"])
        chosen["search_size"] = tuple(pair["search_size"])
    return _arguments(**{**settings, **chosen})


def _run(client, paths, planned, arguments, settings, block_size,
         retries) -> DatasetTiePoints:
    run_id = uuid.uuid4().hex
    futures = []
    for p, pair in enumerate(planned["pairs"]):
        points = pair["points"]
        block_arguments = _pair_block_arguments(settings, pair)
        blocks = []
        for b, start in enumerate(range(0, len(points), block_size)):
            blocks.append(client.submit(
                match_block, paths[pair["first"]], paths[pair["second"]],
                points[start:start + block_size], pair["mapping"], block_arguments,
                key=f"fz-block-{run_id}-{p}-{b}", pure=False, retries=retries))
        futures.append(blocks)
    gathered = client.gather(futures)

    records, pair_results = [], []
    for pair, blocks in zip(planned["pairs"], gathered):
        columns, model = _fzimage._fit_records(_concatenate(blocks), arguments)
        pair_records = _records(columns)
        failures = sorted({b["failure"] for b in blocks if b["failure"]})
        out = np.empty(len(pair_records), dtype=DATASET_DTYPE)
        out["first"], out["second"] = pair["first"], pair["second"]
        for name in RECORD_DTYPE.names:
            out[name] = pair_records[name]
        records.append(out)
        pair_results.append({"first": pair["first"], "second": pair["second"], "model": model,
                             "summary": _summary(pair_records, {}), "failures": failures})
    all_records = np.concatenate(records) if records else np.empty(0, dtype=DATASET_DTYPE)
    return DatasetTiePoints(all_records, pair_results, list(planned["notes"]), list(paths))
