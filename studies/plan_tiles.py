#!/usr/bin/python3
"""Tie points between overlapping tiles cut from real rasters, against exact truth.

What it measures: for each overlapping pair of tiles, how many points
fz-tiepoints plans and accepts, and how far the accepted points lie from the
truth (median, RMSE, largest error in px); then whether every pair whose
overlap is at least 48 px across gets at least 10 accepted points at a median
error of 0.2 px or better, whether `--grid 10x10` gives 100 points on a
two-raster pair, and whether each VRT the tool writes is solvable by
`gdalwarp -order 1`.

How the truth is built: each tile is a crop (gdal.Translate with srcWin) of a
real orthophoto, so tile A's pixel (x, y) is exactly tile B's pixel
(x + offA_x - offB_x, y + offA_y - offB_y), off being the crop offsets. Each
tile's geotransform is then moved by a seeded misregistration of 1 to 3 px per
axis (tenths of a pixel included), so the georeferencing's first guess is off
by the difference of the two tiles' misregistrations.

Debian packages: r-cran-rgdal (the rasters rgdal/pictures/SP27GTIF.TIF, an
orthophoto, and cea.tif, a satellite scene), python3-gdal, python3-numpy and
gdal-bin (gdalwarp); apt-get install them if missing.

Usage: /usr/bin/python3 studies/plan_tiles.py --tool build/tools/fz-tiepoints
       [--out DIR] [--factor F]
Exit 0 whatever the figures (it is a study); 1 when the tool crashes or its
CSV cannot be read.
"""
import argparse
import csv
import os
import re
import subprocess
import sys
import tempfile

import numpy as np
from osgeo import gdal

gdal.UseExceptions()

PICTURES = "/usr/lib/R/site-library/rgdal/pictures"
SEED = 7
TILE_MIN, TILE_MAX = 280, 460
MISREGISTRATION = (1.0, 3.0)
CHECK_ACROSS, CHECK_POINTS, CHECK_MEDIAN = 48, 10, 0.2

# name, source, overlaps between neighbouring columns, between neighbouring rows
MOSAICS = [
    ("sp27a", "SP27GTIF.TIF", (10, 200), (48, 330)),
    ("sp27b", "SP27GTIF.TIF", (36, 150), (24, 120)),
    ("cea", "cea.tif", (150, 220), (64,)),
]
GRID_PAIR = ("SP27GTIF.TIF", (20, 30, 460, 460), (130, 110, 460, 460))


class ToolFailed(Exception):
    """The tool crashed or wrote output that cannot be read."""


def spans(size, overlaps, rng):
    """(start, length) of len(overlaps) + 1 tiles along an axis of `size` px,
    neighbour i and i + 1 overlapping by overlaps[i]."""
    for _ in range(100000):
        lengths = rng.integers(TILE_MIN, TILE_MAX + 1, len(overlaps) + 1)
        extent = int(lengths.sum()) - sum(overlaps)
        if extent <= size and all(o < min(lengths[i], lengths[i + 1])
                                  for i, o in enumerate(overlaps)):
            starts = [int(rng.integers(0, size - extent + 1))]
            for length, overlap in zip(lengths[:-1], overlaps):
                starts.append(starts[-1] + int(length) - overlap)
            return list(zip(starts, (int(n) for n in lengths)))
    raise ValueError(f"{len(overlaps) + 1} tiles with overlaps {overlaps} do not fit {size} px")


def misregistration(rng):
    """A shift of 1 to 3 px on each axis, either sign, in tenths of a pixel."""
    low, high = MISREGISTRATION
    return tuple(round(float(rng.uniform(low, high)) * float(rng.choice((-1, 1))), 1)
                 for _ in range(2))


def write_tile(source, window, shift, path):
    """Crop `window` (x, y, w, h) of `source` and move its geotransform by `shift` px."""
    gdal.Translate(path, source, srcWin=list(window))
    ds = gdal.Open(path, gdal.GA_Update)
    gt = list(ds.GetGeoTransform())
    dx, dy = shift
    gt[0] += dx * gt[1] + dy * gt[2]
    gt[3] += dx * gt[4] + dy * gt[5]
    ds.SetGeoTransform(gt)
    ds = None


def cut_mosaic(name, source, column_overlaps, row_overlaps, folder, rng):
    """Write the mosaic's tiles; return {path: crop window}."""
    ds = gdal.Open(os.path.join(PICTURES, source))
    columns = spans(ds.RasterXSize, column_overlaps, rng)
    rows = spans(ds.RasterYSize, row_overlaps, rng)
    tiles = {}
    for r, (y, h) in enumerate(rows):
        for c, (x, w) in enumerate(columns):
            path = os.path.join(folder, f"{name}_r{r}c{c}.tif")
            write_tile(ds, (x, y, w, h), misregistration(rng), path)
            tiles[path] = (x, y, w, h)
    return tiles


def overlap(a, b):
    """Width and height of the overlap of two crop windows (0 when apart)."""
    w = min(a[0] + a[2], b[0] + b[2]) - max(a[0], b[0])
    h = min(a[1] + a[3], b[1] + b[3]) - max(a[1], b[1])
    return max(w, 0), max(h, 0)


def run_tool(tool, paths, folder, extra):
    """Run the tool into `folder`; return its CSV rows and its messages."""
    os.makedirs(folder, exist_ok=True)
    csv_path = os.path.join(folder, "points.csv")
    vrt = os.path.join(folder, "vrt")
    cmd = [tool, *paths, "--csv", csv_path, "--vrt", vrt, *extra]
    done = subprocess.run(cmd, capture_output=True, text=True)
    notes = [line for line in done.stderr.splitlines() if line.startswith("fz-tiepoints")]
    if done.returncode not in (0, 3):
        raise ToolFailed(f"{' '.join(cmd)}: exit {done.returncode}\n{done.stderr[-2000:]}")
    if not os.path.exists(csv_path):
        if done.returncode == 3:  # the tool found no pair to match and wrote nothing
            return [], notes, vrt
        raise ToolFailed(f"{' '.join(cmd)}: exit 0 but no CSV")
    return read_points(csv_path), notes, vrt


def read_points(path):
    """The CSV's rows as (first, second, x1, y1, x2, y2, status)."""
    points = []
    with open(path, newline="") as f:
        for line, row in enumerate(csv.DictReader(f), start=2):
            try:
                points.append((os.path.basename(row["first_raster"]),
                               os.path.basename(row["second_raster"]),
                               *(float(row[k]) for k in ("x1", "y1", "x2", "y2")),
                               row["status"]))
            except (KeyError, TypeError, ValueError) as e:
                raise ToolFailed(f"{path}:{line}: cannot read {e!r}") from e
    return points


def pair_figures(points, first, second, tiles):
    """Planned, accepted and the accepted points' errors (x, y) against the truth."""
    a, b = tiles[first], tiles[second]
    mine = [p for p in points if p[0] == os.path.basename(first)
            and p[1] == os.path.basename(second)]
    accepted = np.array([p[2:6] for p in mine if p[6] == "accepted"]).reshape(-1, 4)
    truth_x = accepted[:, 0] + a[0] - b[0]
    truth_y = accepted[:, 1] + a[1] - b[1]
    return len(mine), len(accepted), np.stack([accepted[:, 2] - truth_x,
                                               accepted[:, 3] - truth_y], axis=1)


def study_pairs(points, tiles):
    """One table row per overlapping pair, in the order the tool wrote it if it did."""
    written = {(p[0], p[1]) for p in points}
    paths = list(tiles)
    rows = []
    for i, first in enumerate(paths):
        for second in paths[i + 1:]:
            w, h = overlap(tiles[first], tiles[second])
            if w == 0 or h == 0:
                continue
            names = (os.path.basename(second), os.path.basename(first))
            if names in written:
                first, second = second, first
            rows.append((first, second, w, h, *pair_figures(points, first, second, tiles)))
    return rows


def passes(across, accepted, errors):
    """The plan check for one pair; None when its overlap is too narrow to count."""
    if across < CHECK_ACROSS:
        return None
    return accepted >= CHECK_POINTS and float(np.median(errors)) <= CHECK_MEDIAN


def print_table(label, rows):
    print(f"\n{label}")
    print(f"{'pair':<24} {'overlap':>9} {'across':>6} {'planned':>7} {'accepted':>8} "
          f"{'median':>7} {'rmse':>7} {'max':>7} {'bias x':>7} {'bias y':>7}  check")
    failing = []
    for first, second, w, h, planned, accepted, offsets in rows:
        errors = np.hypot(offsets[:, 0], offsets[:, 1])
        bias = offsets.mean(axis=0) if accepted else (float("nan"),) * 2
        pair = f"{os.path.basename(first)[:-4]}-{os.path.basename(second)[:-4]}"
        across = min(w, h)
        stats = (np.median(errors), np.sqrt(np.mean(errors ** 2)), errors.max()) \
            if accepted else (float("nan"),) * 3
        verdict = passes(across, accepted, errors)
        if verdict is False:
            failing.append(pair)
        print(f"{pair:<24} {f'{w}x{h}':>9} {across:>6} {planned:>7} {accepted:>8} "
              f"{stats[0]:>7.3f} {stats[1]:>7.3f} {stats[2]:>7.3f} "
              f"{bias[0]:>7.3f} {bias[1]:>7.3f}  "
              f"{ {None: '-', True: 'ok', False: 'FAIL'}[verdict] }")
    return failing


def print_notes(notes):
    """The tool's messages, each kind once with the number of pairs it named."""
    kinds = {}
    for note in notes:
        kind = re.sub(r'"[^"]*"', '"..."', note)
        kinds[kind] = kinds.get(kind, 0) + 1
    for kind, count in kinds.items():
        print(f"  {count} x {kind}" if count > 1 else f"  {kind}")


def check_vrts(folder):
    """Names of the VRTs in `folder` that `gdalwarp -order 1` cannot solve."""
    if not os.path.isdir(folder):
        return [], []
    vrts = sorted(f for f in os.listdir(folder) if f.endswith(".vrt"))
    failed = []
    with tempfile.TemporaryDirectory() as scratch:
        for name in vrts:
            out = os.path.join(scratch, name[:-4] + ".tif")
            try:
                done = subprocess.run(["gdalwarp", "-q", "-overwrite", "-order", "1",
                                       os.path.join(folder, name), out],
                                      capture_output=True, text=True, timeout=120)
                if done.returncode != 0:
                    last = (done.stderr.strip().splitlines() or ["no message"])[-1]
                    failed.append(f"{name}: exit {done.returncode}: {last}")
            except subprocess.TimeoutExpired:
                failed.append(f"{name}: gdalwarp took over 120 s")
    return vrts, failed


def grid_cross_check(tool, folder):
    """Planned and accepted points of `--grid 10x10` on one two-raster pair."""
    source, a, b = GRID_PAIR
    ds = gdal.Open(os.path.join(PICTURES, source))
    tiles = {}
    for name, window, shift in (("grid_a", a, (1.3, -2.7)), ("grid_b", b, (-2.1, 1.6))):
        path = os.path.join(folder, name + ".tif")
        write_tile(ds, window, shift, path)
        tiles[path] = window
    points, _, _ = run_tool(tool, list(tiles), os.path.join(folder, "grid"), ["--grid", "10x10"])
    (first, second, w, h, planned, accepted, _), = study_pairs(points, tiles)
    return w, h, planned, accepted


def study(tool, out, factors):
    rng = np.random.default_rng(SEED)
    runs = [("defaults", [])] + [(f"--factor {f}", ["--factor", f]) for f in factors]
    failing, vrt_failures, vrt_count = [], [], 0
    for name, source, column_overlaps, row_overlaps in MOSAICS:
        folder = os.path.join(out, name)
        os.makedirs(folder, exist_ok=True)
        tiles = cut_mosaic(name, source, column_overlaps, row_overlaps, folder, rng)
        for label, extra in runs:
            run_folder = os.path.join(folder, label.replace(" ", "").lstrip("-"))
            points, notes, vrt = run_tool(tool, list(tiles), run_folder, extra)
            failed = print_table(f"{name} ({source}, {len(tiles)} tiles), {label}",
                                 study_pairs(points, tiles))
            print_notes(notes)
            vrts, bad = check_vrts(vrt)
            vrt_count += len(vrts)
            vrt_failures += [f"{name} {label}: {b}" for b in bad]
            if label == "defaults":
                failing += failed
    print(f"\nplan check (defaults): every pair whose overlap is at least {CHECK_ACROSS} px "
          f"across gets at least {CHECK_POINTS} accepted points at a median error of "
          f"{CHECK_MEDIAN} px or better: {'PASS' if not failing else 'FAIL'}")
    if failing:
        print(f"  {len(failing)} pairs fail: {', '.join(failing)}")
    w, h, planned, accepted = grid_cross_check(tool, out)
    print(f"--grid 10x10 on one pair ({w}x{h} px overlap): {planned} points planned "
          f"(100 expected: {'PASS' if planned == 100 else 'FAIL'}), {accepted} accepted")
    print(f"VRTs solvable by gdalwarp -order 1: {vrt_count - len(vrt_failures)} of {vrt_count}"
          f" {'PASS' if not vrt_failures else 'FAIL'}")
    for failure in vrt_failures:
        print("  " + failure)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True, help="the fz-tiepoints executable")
    parser.add_argument("--out", help="keep tiles and outputs here (default: a temporary folder)")
    parser.add_argument("--factor", action="append", default=[],
                        help="also run the tool at this --factor (tables only)")
    args = parser.parse_args()
    tool = os.path.abspath(args.tool)
    try:
        if args.out:
            study(tool, os.path.abspath(args.out), args.factor)
        else:
            with tempfile.TemporaryDirectory() as out:
                study(tool, out, args.factor)
    except ToolFailed as e:
        print(f"plan_tiles: the tool failed: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
