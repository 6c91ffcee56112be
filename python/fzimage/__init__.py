"""Tie points between overlapping rasters: windows, matchers and the engine.

    import fzimage
    with fzimage.Image("a.tif", factor=4.0) as a, fzimage.Image("b.tif", factor=4.0) as b:
        t = a.window(1000, 800, 64, 64)
        s = b.window(1000, 800, 256, 256)
        m = fzimage.match(t, s)          # m.x, m.y in b's full-resolution pixels
    result = fzimage.tiepoints("a.tif", "b.tif", factor=2.0)
    result.records                       # numpy structured array, one row per point

Coordinates, everywhere: positions (window centres, points, records, model
matrices) are full-resolution pixel coordinates with the origin at the
raster's top-left corner, pixel i covering [i, i + 1) and centred at i + 0.5;
sizes (window sides, Image.width and height) are working pixels, each
spanning `factor` full-resolution pixels. The factor defaults to 1 (full
resolution) in every call.

Every call that reads pixels or matches releases the GIL. Errors are raised
as FileNotFoundError / OSError (rasters), ValueError (arguments) and
SchedulerLost (a Dask scheduler lost or out of reach).
"""

from __future__ import annotations

import dataclasses
import errno
import os
from typing import Any, Optional, Sequence, Tuple, Union

import numpy as np

from ._fzimage import STATUS_NAMES, Image, MatchResult, Window, match
from . import _fzimage

__all__ = ["Image", "Window", "MatchResult", "match", "tiepoints", "TiePoints", "STATUS_NAMES",
           "RECORD_DTYPE", "SchedulerLost", "adjust", "__version__"]

__version__ = _fzimage.__version__


class SchedulerLost(ConnectionError):
    """The Dask scheduler of a dataset job was lost while the job ran, or
    could not be reached at all."""

_DOUBLE_FIELDS = ("x1", "y1", "predicted_x", "predicted_y", "x2", "y2", "coefficient",
                  "round_trip", "residual", "map_x1", "map_y1", "map_x2", "map_y2", "sigma_x",
                  "sigma_y")

#: One tie point: template centre in the first raster (x1, y1), the mapping's
#: prediction and the match in the second, coefficient, round-trip miss
#: (first raster's working pixels), residual from the model (second raster's
#: full-resolution pixels), status name and map coordinates when both rasters
#: are georeferenced (has_map), and the match's standard deviations in the
#: second raster's full-resolution pixels (sigma_x, sigma_y; NaN where the
#: chain's last matcher gives none).
RECORD_DTYPE = np.dtype([(name, "f8") for name in _DOUBLE_FIELDS[:9]]
                        + [("status", "U16"), ("has_map", "?")]
                        + [(name, "f8") for name in _DOUBLE_FIELDS[9:]])


@dataclasses.dataclass
class TiePoints:
    """The result of a tie-point job."""

    #: Structured array of RECORD_DTYPE, one row per point in the job's order.
    records: np.ndarray
    #: The fitted model: kind ("affine", "projective" or None), matrix (3 x 3,
    #: first raster to second, full resolution), inliers, rmse, shift_x,
    #: shift_y, rotation, scale_x, scale_y, shear.
    model: dict
    #: Points per status, the matcher seconds, and the mapping used.
    summary: dict

    def __eq__(self, other):
        if not isinstance(other, TiePoints):
            return NotImplemented
        return (_same(self.records, other.records) and _same(self.model, other.model)
                and _same(self.summary, other.summary))

    def dataframe(self):
        """The records as a pandas DataFrame (needs pandas)."""
        import pandas
        return pandas.DataFrame(self.records)


def _same(a, b) -> bool:
    """Equal values, arrays and records included: arrays by dtype, shape and
    bytes, so that the NaNs of points not matched compare equal."""
    if isinstance(a, np.ndarray) or isinstance(b, np.ndarray):
        a, b = np.asarray(a), np.asarray(b)
        return a.dtype == b.dtype and a.shape == b.shape and a.tobytes() == b.tobytes()
    if isinstance(a, dict) and isinstance(b, dict):
        return a.keys() == b.keys() and all(_same(a[k], b[k]) for k in a)
    if isinstance(a, (list, tuple)) and isinstance(b, (list, tuple)):
        return type(a) is type(b) and len(a) == len(b) and all(map(_same, a, b))
    if isinstance(a, float) and isinstance(b, float) and a != a and b != b:
        return True
    return bool(a == b)


def _records(columns: dict) -> np.ndarray:
    """Record columns of the extension to a structured array."""
    n = len(columns["status"])
    records = np.empty(n, dtype=RECORD_DTYPE)
    for name in _DOUBLE_FIELDS:
        records[name] = columns[name]
    records["status"] = np.asarray(STATUS_NAMES)[np.asarray(columns["status"], dtype=np.intp)]
    records["has_map"] = columns["has_map"]
    return records


def _columns(records: np.ndarray) -> dict:
    """A structured array of RECORD_DTYPE's fields back to record columns."""
    columns = {name: np.ascontiguousarray(records[name], dtype=float) for name in _DOUBLE_FIELDS}
    codes = {name: code for code, name in enumerate(STATUS_NAMES)}
    columns["status"] = np.array([codes[str(s)] for s in records["status"]], dtype=np.int8)
    columns["has_map"] = np.ascontiguousarray(records["has_map"], dtype=bool)
    return columns


def _summary(records: np.ndarray, extra: dict) -> dict:
    names, counts = np.unique(records["status"], return_counts=True)
    summary = {"points": int(len(records)), "accepted": 0}
    summary.update({str(k): int(v) for k, v in zip(names, counts)})
    summary.update(extra)
    return summary


def _pair(value: Union[int, Sequence[int]], name: str,
          parts: str = "(width, height)") -> Tuple[int, int]:
    """value as two ints, an int standing for both; `parts` names them in
    the error."""
    if isinstance(value, (int, np.integer)):
        return int(value), int(value)
    try:
        first, second = value
        return int(first), int(second)
    except (TypeError, ValueError):
        raise ValueError(f"{name} must be an int or a {parts} pair, got {value!r}") from None


def _mapping(mapping: Any) -> Optional[np.ndarray]:
    """None (from the georeferencing), "identity", a 2 x 3 affine or a 3 x 3 matrix."""
    if mapping is None:
        return None
    if isinstance(mapping, str):
        if mapping != "identity":
            raise ValueError(f'mapping must be None, "identity" or a matrix, got {mapping!r}')
        return np.eye(3)
    h = np.asarray(mapping, dtype=float)
    if h.shape == (2, 3):
        h = np.vstack([h, [0.0, 0.0, 1.0]])
    if h.shape != (3, 3):
        raise ValueError(f"mapping must be 2 x 3 or 3 x 3, got shape {h.shape}")
    return h


def _arguments(factor=1.0, template_size=_fzimage.TEMPLATE_SIZE, search_size=_fzimage.SEARCH_SIZE,
               grid=_fzimage.GRID, threshold=_fzimage.THRESHOLD,
               model="affine", fit="ransac", forward_backward=True, round_trip_tolerance=0.5,
               outlier_tolerance=1.0, allowed_invalid=0.5, threads=0,
               in_memory=False, chain=None, band=0) -> "_fzimage._JobArguments":
    a = _fzimage._JobArguments()
    a.factor = float(factor)
    a.template_width, a.template_height = _pair(template_size, "template_size")
    a.search_width, a.search_height = _pair(search_size, "search_size")
    a.grid_columns, a.grid_rows = _pair(grid, "grid", "(columns, rows)")
    a.threshold = float(threshold)
    a.model = "none" if model is None else str(model)
    a.fit = str(fit)
    a.forward_backward = bool(forward_backward)
    a.round_trip_tolerance = float(round_trip_tolerance)
    a.outlier_tolerance = float(outlier_tolerance)
    a.allowed_invalid = float(allowed_invalid)
    a.threads = int(threads)
    a.in_memory = bool(in_memory)
    if isinstance(chain, str):
        raise ValueError(f"chain must be a sequence of matcher names, got {chain!r}")
    a.chain = [str(name) for name in (chain or ())]
    a.first_band, a.second_band = _pair(band, "band", "(first, second)")
    return a


def _checked_arguments(**settings) -> "_fzimage._JobArguments":
    """The job's arguments, ValueError naming the setting when the engine
    would refuse them: the engine's own check, before any raster is read."""
    arguments = _arguments(**settings)
    _fzimage._check_settings(arguments)
    return arguments


#: The exception each kind of the engine's failures raises.
_EXCEPTIONS = {
    "usage": ValueError,
    "no overlap": ValueError,
    "too few points": ValueError,
    "cannot read": OSError,
    "cannot write": OSError,
    "out of memory": MemoryError,
    "internal": RuntimeError,
}


def _raise_for(kind: str, message: str) -> None:
    """The engine's refusal as the exception a Python caller expects, chosen
    by its kind: FileNotFoundError for a raster that does not exist, OSError
    for one that cannot be read, ValueError for settings, MemoryError."""
    if kind == "not found":
        raise FileNotFoundError(errno.ENOENT, message)
    raise _EXCEPTIONS.get(kind, RuntimeError)(message)


def tiepoints(first: str, second: str, *, points=None, grid=_fzimage.GRID, factor: float = 1.0,
              template_size=_fzimage.TEMPLATE_SIZE, search_size=_fzimage.SEARCH_SIZE,
              threshold: float = _fzimage.THRESHOLD, mapping=None,
              model: Optional[str] = "affine", fit: str = "ransac", forward_backward: bool = True,
              round_trip_tolerance: float = 0.5, outlier_tolerance: float = 1.0,
              allowed_invalid: float = 0.5, threads: int = 0,
              in_memory: bool = False, chain: Optional[Sequence[str]] = None,
              band: Union[int, Sequence[int]] = 0) -> TiePoints:
    """Matches tie points between two rasters with the engine, on every core.

    first, second: paths (str or os.PathLike). points: an (n, 2) array of
    template centres in the first raster (full-resolution pixels, corner
    origin, pixel centres at i + 0.5); None: a grid (columns, rows) over the
    overlap. factor: down-scale factor of both rasters (1: full resolution);
    template_size and search_size are working pixels (an int or (width,
    height)). The records' x1, y1, x2, y2 are full-resolution pixels, their
    round_trip working pixels of the first raster. mapping: None takes it
    from the rasters' georeferencing, "identity", or a 2 x 3 / 3 x 3 matrix
    from the first raster's pixels to the second's. model: "affine",
    "projective" or None; fit "ransac" or "lmeds". threads 0: every core.
    chain: matcher names in order (fzimage._fzimage.MATCHERS; the first searches
    the whole window, each later one +-2 working pixels around the one
    before), None for ("template", "lsm"), or ("crossband",) when two
    different bands are given. band: the band matched, 1-based, in both
    rasters or (first, second); 0 for band 1, the mean of bands 1 to 3, or
    the mean of a two-band raster's bands (band 1 alone where band 2 is
    alpha). Samples that are not 8-bit are mapped onto grey values from the
    least and greatest value of each raster's working image, read once, so
    in_memory changes no record. allowed_invalid: share of a window's pixels
    that may be nodata or masked. A point whose window's pixels cannot be
    read (a corrupt or truncated block) has status "unreadable".

    Returns TiePoints (records, model, summary). FileNotFoundError or OSError
    when a raster cannot be read, ValueError for arguments the engine
    refuses (sizes, no overlap, a mapping that is not invertible). The GIL is
    released while the job runs.
    """
    arguments = _arguments(factor, template_size, search_size, grid, threshold, model, fit,
                           forward_backward, round_trip_tolerance, outlier_tolerance,
                           allowed_invalid, threads, in_memory, chain, band)
    first, second = os.fspath(first), os.fspath(second)
    out = _fzimage._run_job(first, second, points, _mapping(mapping), arguments)
    if out["status"] == "error":
        _raise_for(out["kind"], out["message"])
    records = _records(out["columns"])
    summary = _summary(records, {"status": out["status"], "mapping": out["mapping"],
                                 "matcher_seconds": out["matcher_seconds"]})
    return TiePoints(records, out["model"], summary)


# Last: it takes the helpers above from this package.
from .adjustment import adjust  # noqa: E402
