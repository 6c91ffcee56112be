"""Tie points over a dataset on Dask's distributed scheduler.

The dataset is planned on the client (which pairs overlap, where their points
lie), each pair's points are cut into blocks, and each block is one task:
a pure function of two paths, a block of points, the pair's first guess and
its rasters' facts (size, georeferencing, mask) as the plan keeps them (so
that no block works them out again) and the job's settings, which opens the
rasters by path on its worker and returns the block's records. The client gathers the blocks by position and
fits each pair's model once over all its records, so the result equals one
engine job per pair, in the same order, whatever the number of workers.

Settings are checked on the client, by the engine's own check, before any
task is sent; paths are made absolute there. A task whose worker dies is run
again by the scheduler. A task whose worker cannot open a raster raises, so
that Dask's retries run it again, and the client then sends it to each
worker not yet tried; a raster no worker can read raises FileNotFoundError or
OSError naming it and the workers tried, or with on_error="record" marks
every record of its pairs failed (the same records on every run, whichever
worker lacked the file).
"""

from __future__ import annotations

import concurrent.futures
import dataclasses
import errno
import inspect
import math
import os
import threading
import time
import uuid
from typing import List, Optional, Sequence

import numpy as np

from . import (_fzimage, _raise_for, _records, _columns, _summary, _arguments,
               _checked_arguments, _same, RECORD_DTYPE, SchedulerLost)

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
    #: Each raster's facts as the plan read them (path, width, height,
    #: georeferenced, crs, geotransform, masked), for fzimage.adjust.
    rasters: List[dict] = dataclasses.field(default_factory=list)
    #: fzimage.adjust's report when the job was asked to adjust, else None.
    adjustment: Optional[dict] = None

    def __eq__(self, other):
        if not isinstance(other, DatasetTiePoints):
            return NotImplemented
        return all(_same(getattr(self, f.name), getattr(other, f.name))
                   for f in dataclasses.fields(self))

    def to_csv(self, path_or_stream) -> None:
        """Writes the records as fz-tiepoints --csv does (the same columns and
        digits, by the same writer): to a path, or to a text stream."""
        text = _fzimage._tie_point_csv(list(self.paths), self.pair_columns())
        if hasattr(path_or_stream, "write"):
            path_or_stream.write(text)
        else:
            with open(os.fspath(path_or_stream), "w", newline="") as stream:
                stream.write(text)

    def dataframe(self):
        """The records as a pandas DataFrame (needs pandas)."""
        import pandas
        return pandas.DataFrame(self.records)

    def pair_columns(self) -> list:
        """(first, second, record columns) per pair, as the extension takes them."""
        pairs = []
        for pair in self.pairs:
            rows = self.records[(self.records["first"] == pair["first"])
                                & (self.records["second"] == pair["second"])]
            pairs.append((int(pair["first"]), int(pair["second"]), _columns(rows)))
        return pairs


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


class BlockUnreadable(Exception):
    """A task's worker could not open or read one of its rasters. Carries
    the task's call, so that the client can send it to another worker."""

    def __init__(self, raster: str, kind: str, message: str, worker: str, call: tuple):
        super().__init__(raster, kind, message, worker, call)
        self.raster, self.kind, self.message, self.worker, self.call = (
            raster, kind, message, worker, call)

    def __str__(self):
        return f"{self.message} (on {self.worker})"


def _this_worker() -> str:
    try:
        from dask.distributed import get_worker
        return get_worker().address
    except (ImportError, ValueError):
        return "this process"


def match_block(first: str, second: str, points: np.ndarray, mapping: Optional[np.ndarray],
                arguments, facts: Optional[Sequence[dict]] = None) -> dict:
    """One task: the block's points matched with model none (the client fits
    the pair's model over all blocks). facts: the two rasters' facts from the
    plan, or None to read them from the files. Raises BlockUnreadable when a
    raster cannot be opened here, which another worker may be able to do; any
    other refusal of the engine is the same on every worker, and comes back as
    the block's records failed, with the reason."""
    out = _fzimage._run_job(first, second, points, mapping, arguments, facts)
    if out["status"] != "error":
        return {"columns": out["columns"], "failure": ""}
    if out["kind"] in ("not found", "cannot read"):
        raster = first if out["message"].startswith("first") else second
        raise BlockUnreadable(raster, out["kind"], out["message"], _this_worker(),
                              (first, second, points, mapping, arguments, facts))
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
    Each pair's mapping is its first guess, a 3 x 3 matrix from the first
    raster's pixels to the second's; rasters holds each raster's facts (path,
    width, height, georeferenced, crs, geotransform, masked). ValueError, or FileNotFoundError for a
    missing raster, when it cannot be planned."""
    columns, rows = (grid, grid) if isinstance(grid, int) else grid
    planned = _fzimage._plan_dataset([os.fspath(p) for p in paths], pairs, int(columns),
                                     int(rows), float(pixel_spacing), float(map_spacing),
                                     float(margin), _arguments(**settings))
    if not planned["ok"]:
        _raise_for(planned["kind"], planned["message"])
    return planned


def _absolute(path) -> str:
    """A path as every worker can resolve it: absolute against the client's
    folder, unless it is one of GDAL's virtual file systems or a URL."""
    path = os.fsdecode(path)
    if path.startswith("/vsi") or "://" in path:
        return path
    return os.path.abspath(path)


def _local_cluster(n_workers: Optional[int]):
    """An in-process cluster of threads. The engine releases the GIL, so
    threads match on every core as worker processes would; and a cluster of
    processes would start them by re-running the caller's main module,
    which hangs a script without an `if __name__ == "__main__":` guard or
    one read from stdin."""
    from dask.distributed import LocalCluster
    threads = n_workers if n_workers else len(os.sched_getaffinity(0))
    return LocalCluster(n_workers=1, threads_per_worker=threads, processes=False,
                        dashboard_address=None)


def _connect(address: str, timeout: float):
    from dask.distributed import Client
    try:
        return Client(address, timeout=f"{timeout}s")
    except (OSError, TimeoutError) as error:
        raise SchedulerLost(f"cannot reach the Dask scheduler at {address}: {error}") from error


def tiepoints_dataset(paths: Sequence[str], client=None, *, pairs: str = "automatic",
                      grid=_fzimage.GRID, pixel_spacing: float = 0.0, map_spacing: float = 0.0,
                      margin: float = 0.0, block_size: Optional[int] = None,
                      retries: int = 3, n_workers: Optional[int] = None,
                      on_error: str = "raise", connect_timeout: float = 20.0,
                      adjust: Optional[dict] = None, **settings) -> DatasetTiePoints:
    """Matches every overlapping pair of `paths` on a Dask cluster.

    paths: a sequence of str or os.PathLike, made absolute against the
    client's folder (GDAL's /vsi paths and URLs are left as they are).
    client: a dask.distributed Client or a scheduler's address, whose workers
    see the rasters by these paths (a shared file system, or GDAL's virtual
    file systems); None runs the job on an in-process cluster of n_workers
    threads (every core by default) and closes it at the end. pairs, grid,
    pixel_spacing, map_spacing: the plan (fz::planDataset); margin holds
    points that many more pixels inside the overlap than the windows need.
    block_size: points per task (None: about a second of work each).
    on_error: "raise" (FileNotFoundError or OSError for a raster no worker
    can read) or "record" (that raster's pairs come back with every record
    failed and the reason in pairs[i]["failures"]). settings: those of
    fzimage.tiepoints (factor, template_size, search_size, threshold, model,
    fit, forward_backward, round_trip_tolerance, outlier_tolerance,
    allowed_invalid, chain); band is the band of every raster, or one per
    raster of `paths`; threads is 1 per task unless given, since Dask runs a
    task per worker thread. Points and records are full-resolution pixels,
    window sizes working pixels, as in fzimage.tiepoints.

    adjust: None, or the keyword arguments of fzimage.adjust: the client
    adjusts the gathered records once every task is done, and the result's
    adjustment holds the report.

    ValueError naming the setting before any task is sent; SchedulerLost
    when the scheduler cannot be reached or is lost during the job.
    """
    if isinstance(paths, (str, bytes, os.PathLike)):
        raise TypeError("paths must be a sequence of rasters, not one path: "
                        f"tiepoints_dataset([{os.fsdecode(paths)!r}, ...])")
    if on_error not in ("raise", "record"):
        raise ValueError(f'on_error must be "raise" or "record", got {on_error!r}')
    if block_size is not None and block_size < 1:
        raise ValueError(f"block_size must be 1 or more, got {block_size}")
    if adjust is not None:
        # A misspelt keyword fails here, not once every task is done.
        from . import adjust as adjust_records
        inspect.signature(adjust_records).bind(None, **adjust)
    settings.setdefault("threads", 1)
    settings.pop("grid", None)
    arguments = _checked_arguments(**{**settings, "band": 0}, grid=grid)
    paths = [_absolute(p) for p in paths]
    settings["band"] = _raster_bands(settings.pop("band", 0), len(paths))
    windows = {k: settings[k] for k in ("factor", "template_size", "search_size") if k in settings}
    planned = plan(paths, pairs=pairs, grid=grid, pixel_spacing=pixel_spacing,
                   map_spacing=map_spacing, margin=margin, **windows)

    own_cluster = own_client = None
    if client is None:
        from dask.distributed import Client
        own_cluster = _local_cluster(n_workers)
        client = own_client = Client(own_cluster)
    elif isinstance(client, str):
        client = own_client = _connect(client, connect_timeout)
    address = _address(client)
    try:
        try:
            if block_size is None:
                block_size = _block_size(planned, arguments, client)
            # Blocks match without a model: the pair's model is fitted once over
            # all its blocks, so that no block's few points mark outliers of
            # their own.
            result = _run(client, paths, planned, arguments, settings, block_size, retries,
                          on_error)
        except (concurrent.futures.CancelledError, OSError, TimeoutError) as error:
            if client.status == "running" and not isinstance(error,
                                                             concurrent.futures.CancelledError):
                raise
            raise SchedulerLost(f"the Dask scheduler {address} was lost during the job") \
                from error
    finally:
        if own_client is not None:
            _close(own_client)
        if own_cluster is not None:
            own_cluster.close()
    if adjust is not None:
        from . import adjust as adjust_records
        result.adjustment = adjust_records(result, **adjust)
    return result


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


def _rasters_facts(paths, planned, bands, factor) -> list:
    """The plan's facts of each raster, the sample range read on the client
    for a raster matched through a band of its own (the plan reads it for
    the default band), so that no block reads a whole raster for it."""
    rasters = []
    for path, facts, band in zip(paths, planned["rasters"], bands):
        if band != 0:
            facts = dict(facts)
            read = _fzimage._sample_range(path, factor, band)
            if read["kind"] != "ok":
                _raise_for(read["kind"], read["message"])
            facts["samples"] = read["samples"]
        rasters.append(facts)
    return rasters


def _run(client, paths, planned, arguments, settings, block_size,
         retries, on_error) -> DatasetTiePoints:
    run_id = uuid.uuid4().hex
    rasters = _rasters_facts(paths, planned, settings["band"], arguments.factor)
    futures = []
    for p, pair in enumerate(planned["pairs"]):
        points = pair["points"]
        block_arguments = _pair_block_arguments(settings, pair)
        facts = (rasters[pair["first"]], rasters[pair["second"]])
        blocks = []
        for b, start in enumerate(range(0, len(points), block_size)):
            blocks.append(client.submit(
                match_block, paths[pair["first"]], paths[pair["second"]],
                points[start:start + block_size], pair["mapping"], block_arguments, facts,
                key=f"fz-block-{run_id}-{p}-{b}", pure=False, retries=retries))
        futures.append(blocks)
    gathered = _gather(client, futures, on_error)

    records, pair_results = [], []
    for pair, blocks in zip(planned["pairs"], gathered):
        unreadable = [b["failure"] for b in blocks if b.get("unreadable")]
        if unreadable:
            # Every record of the pair fails, not only the blocks that met
            # the raster: the result must not hang on which blocks did.
            blocks = [{"columns": _failed_columns(pair["points"]), "failure": unreadable[0]}]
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
    return DatasetTiePoints(all_records, pair_results, list(planned["notes"]), list(paths),
                            list(planned["rasters"]))


#: Seconds a client may be without its scheduler before the job gives up:
#: Dask's client reconnects for a while, and a wait would otherwise block.
_LOST_AFTER = 20.0


def _wait(client, futures) -> None:
    """Waits until every future is done, or raises SchedulerLost once the
    client has been without its scheduler for _LOST_AFTER seconds. It reads
    the futures' own states rather than asking the client's event loop,
    which a lost scheduler can leave stopped, so that no call blocks."""
    address = _address(client)
    lost_since = None
    while not all(future.done() for future in futures):
        time.sleep(0.05)
        if client.status == "running":
            lost_since = None
        elif lost_since is None:
            lost_since = time.monotonic()
        elif time.monotonic() - lost_since > _LOST_AFTER:
            raise SchedulerLost(f"the Dask scheduler {address} was lost during the job")


def _address(client) -> str:
    """The scheduler's address, while the client knows it."""
    scheduler = getattr(client, "scheduler", None)
    return getattr(scheduler, "address", None) or "of the client"


def _close(client) -> None:
    """Closes `client` on a thread of its own, waited for a while: closing a
    client whose scheduler was lost can block on its stopped event loop."""
    closing = threading.Thread(target=client.close, kwargs={"timeout": 10}, daemon=True)
    closing.start()
    closing.join(timeout=15)


def _gather(client, futures: List[list], on_error: str) -> List[list]:
    """The blocks' results by position. A block whose worker could not read
    a raster is sent, a round at a time, to the workers not yet tried for
    it; one that no worker could read raises, or with on_error="record"
    comes back marked unreadable."""
    _wait(client, [f for blocks in futures for f in blocks])
    results = [[None] * len(blocks) for blocks in futures]
    # (pair, block) -> the block's call and each worker's refusal: each
    # worker names the first of the two rasters it lacks, so the refusals
    # of all the workers say the same whatever order they were tried in.
    pending = {}
    for p, blocks in enumerate(futures):
        for b, future in enumerate(blocks):
            if future.status == "error" and isinstance(future.exception(), BlockUnreadable):
                refusal = future.exception()
                pending[p, b] = (refusal.call, {refusal.worker: refusal})
            else:
                results[p][b] = future.result()
    while pending:
        workers = set(client.scheduler_info()["workers"])
        sent = {}
        for at, (call, refusals) in pending.items():
            untried = sorted(workers - set(refusals))
            if untried:
                sent[at] = client.submit(match_block, *call, workers=untried,
                                         allow_other_workers=False, pure=False,
                                         key=f"fz-retry-{uuid.uuid4().hex}")
        if not sent:
            break
        _wait(client, list(sent.values()))
        for at, future in sent.items():
            if future.status == "error" and isinstance(future.exception(), BlockUnreadable):
                refusal = future.exception()
                pending[at][1][refusal.worker] = refusal
            else:
                results[at[0]][at[1]] = future.result()
                del pending[at]
    for (p, b), (call, refusals) in sorted(pending.items()):
        message = "no worker can read the pair's rasters: " + "; ".join(
            f"on {worker}, {refusals[worker].message}" for worker in sorted(refusals))
        if on_error == "raise":
            if all(r.kind == "not found" for r in refusals.values()):
                raise FileNotFoundError(errno.ENOENT, message)
            raise OSError(message)
        results[p][b] = {"columns": None, "failure": message, "unreadable": True}
    return results
