"""fzimage.adjust: one correction per raster of a dataset from its tie points.

    from fzimage.distributed import tiepoints_dataset
    result = tiepoints_dataset(paths)
    report = fzimage.adjust(result, references=[paths[0]])
    report["rasters"][1]["shift_px"]     # where the correction moves its centre

The report is the tool's --report JSON, read back: per raster its model,
correction in pixels and map units (shift_px, shift_map) with sigmas,
corrected geotransform, residual RMS before and after, points and pairs; per
pair its RMSE before and after; the connected components and the notes.
"""

from __future__ import annotations

import json
import os
from typing import Optional, Sequence

from . import _fzimage, _raise_for, _arguments


def _facts(result) -> list:
    """Each raster's facts: those the job's plan kept, or read again."""
    if getattr(result, "rasters", None):
        return list(result.rasters)
    planned = _fzimage._plan_dataset(list(result.paths), "footprints", 2, 2, 0.0, 0.0, 0.0,
                                     _arguments())
    if not planned["ok"]:
        _raise_for(planned["kind"], planned["message"])
    return list(planned["rasters"])


def adjust(result, *, references: Sequence[str] = (), gcp: Sequence[str] = (),
           model: str = "shift",
           loss: str = "huber", loss_scale: float = 3.0, sigma: bool = True,
           report: Optional[str] = None, correct: Optional[str] = None,
           correct_format: str = "VRT", correct_mode: str = "georeference") -> dict:
    """Adjusts a dataset's tie points (fz::adjustDataset): `result` is what
    fzimage.distributed.tiepoints_dataset returns. references: rasters held
    fixed (default: each connected component's first). gcp: files of ground
    control points (a raster with GCPs, or a CSV of raster, pixel, line,
    map_x, map_y), which hold a component without a reference. model "shift",
    "affine" or "projective"; loss "huber" or "cauchy", its scale loss_scale
    times the points' precision. sigma: each correction's standard deviation
    (the slow part of a large dataset). report: also write the JSON there.
    correct: a folder the corrected rasters go into, named after each
    (correct_format "VRT" or "GTiff"; correct_mode "warp" resamples each
    onto its own corrected grid).

    Returns the report as a dict. ValueError for settings, a reference not
    in the dataset, a GCP file that does not parse (FileNotFoundError when
    it is not there) or a corrected raster that would be written over an
    input, OSError when a corrected raster cannot be written. The GIL is
    released while it runs."""
    if not hasattr(result, "pair_columns"):
        raise TypeError("result must be what fzimage.distributed.tiepoints_dataset returns, "
                        f"not {type(result).__name__}")
    if isinstance(references, (str, bytes, os.PathLike)):
        references = [references]
    references = [os.fspath(r) for r in references]
    if isinstance(gcp, (str, bytes, os.PathLike)):
        gcp = [gcp]
    gcp = [os.fspath(g) for g in gcp]
    made = correct is not None and not os.path.isdir(os.fspath(correct))
    if correct is not None:
        os.makedirs(os.fspath(correct), exist_ok=True)
    try:
        out = _fzimage._adjust(_facts(result), result.pair_columns(), model, loss, references,
                               gcp, float(loss_scale), bool(sigma),
                               "" if correct is None else os.fspath(correct), correct_format,
                               correct_mode)
        if out["kind"] != "ok":  # refused before the adjustment, or by it
            _raise_for(out["kind"], out["message"])
    except Exception:
        if made and not os.listdir(os.fspath(correct)):
            os.rmdir(os.fspath(correct))  # a refusal leaves nothing behind
        raise
    if report is not None:
        with open(os.fspath(report), "w") as stream:
            stream.write(out["report"])
    adjusted = json.loads(out["report"])
    adjusted["written"] = list(out["written"])
    return adjusted
