#!/usr/bin/python3
"""The tool's --adjust on overlapping tiles of a real orthophoto.

Nine tiles are cut from rgdal's SP27GTIF.TIF (Debian package r-cran-rgdal),
3 x 3 with overlaps of 70 and 70 px; the first is the true reference, every
other has its geotransform moved by a seeded 1 to 3 px per axis. After
`--adjust --reference REF`, each tile's correction must undo its
misregistration within 0.05 px (RMS over the tiles), the report holds every
raster's, pair's and component's figures and, without a reference, says
which raster it held fixed, and the corrected VRTs,
matched again, must meet one another within 0.05 px in their overlaps. The
true tile's corners as ground control points, instead of the reference, do
as well. A reference that is not in the dataset, or a GCP file that does not
parse, is exit 2 with nothing written; the
GeoTIFF copies keep the pixels and the warps land on the original lattice,
whole, every band, the tiles' nodata value kept. The pairs matched on their
own give a tile one correction per partner, each carrying the partner's
error; the check prints them beside the adjustment's one.

Usage: check_adjust.py TOOL. Exit 0 when every check holds, 1 otherwise, 77
(skipped) when the orthophoto is not installed.
"""
import csv
import json
import math
import os
import subprocess
import sys
import tempfile

import numpy as np
from osgeo import gdal

gdal.UseExceptions()

ORTHOPHOTO = "/usr/lib/R/site-library/rgdal/pictures/SP27GTIF.TIF"
TILE_W, TILE_H, STEP_X, STEP_Y = 280, 360, 210, 290
RECOVERY, AGREEMENT = 0.05, 0.05
NODATA = 0


def cut_tiles(folder):
    """{path: misregistration (dx, dy) px}, the first tile true."""
    source = gdal.Open(ORTHOPHOTO)
    rng = np.random.default_rng(21)
    tiles = {}
    for r in range(3):
        for c in range(3):
            path = os.path.join(folder, f"tile_r{r}c{c}.tif")
            gdal.Translate(path, source, srcWin=[20 + c * STEP_X, 20 + r * STEP_Y, TILE_W, TILE_H])
            shift = (0.0, 0.0)
            if tiles:
                shift = tuple(float(rng.uniform(1, 3)) * float(rng.choice((-1, 1)))
                              for _ in range(2))
            ds = gdal.Open(path, gdal.GA_Update)
            gt = list(ds.GetGeoTransform())
            gt[0] += shift[0] * gt[1]
            gt[3] += shift[1] * gt[5]
            ds.SetGeoTransform(gt)
            # A value the orthophoto never takes: the warps must keep it.
            ds.GetRasterBand(1).SetNoDataValue(NODATA)
            ds = None
            tiles[path] = shift
    return tiles


def run(tool, *args):
    # Diagonal neighbours meet in corners too small for a point: no minimum.
    return subprocess.run([tool, *args, "--min-matches", "0"], capture_output=True, text=True)


def checked(failures, ok, message):
    print(("ok    " if ok else "FAIL  ") + message)
    if not ok:
        failures.append(message)


def check_recovery(failures, tiles, report):
    by_path = {r["path"]: r for r in report["rasters"]}
    squares = []
    for path, (dx, dy) in tiles.items():
        sx, sy = by_path[path]["shift_px"]
        squares.append((sx + dx) ** 2 + (sy + dy) ** 2)
        print(f"      {os.path.basename(path)}: off {dx:+.3f} {dy:+.3f}, "
              f"corrected by {sx:+.3f} {sy:+.3f} +- {by_path[path]['sigma_px'][0]:.4f} px, "
              f"rms {by_path[path]['rms_before_px']:.3f} -> {by_path[path]['rms_after_px']:.3f}")
    rms = math.sqrt(sum(squares) / len(squares))
    checked(failures, rms <= RECOVERY,
            f"corrections recover the misregistrations: {rms:.4f} px RMS (at most {RECOVERY})")


def pairwise_corrections(tool, folder, paths):
    """{path: [correction (x, y) px, one per pair]}: what each pair alone says
    a tile must move by to meet its partner, the partner taken as true."""
    csv_path = os.path.join(folder, "pairwise.csv")
    done = run(tool, *paths, "--csv", csv_path, "-q")
    if done.returncode != 0:
        print(done.stderr[-2000:])
        return {}
    gt = gdal.Open(paths[0]).GetGeoTransform()
    gaps = {}  # (first, second): [map gaps first - second, px]
    for r in csv.DictReader(open(csv_path, newline="")):
        if r["status"] == "accepted":
            gaps.setdefault((r["first_raster"], r["second_raster"]), []).append(
                ((float(r["map_x1"]) - float(r["map_x2"])) / gt[1],
                 (float(r["map_y1"]) - float(r["map_y2"])) / gt[5]))
    answers = {}
    for (first, second), points in gaps.items():
        mean = np.mean(points, axis=0)
        answers.setdefault(second, []).append(tuple(mean))
        answers.setdefault(first, []).append(tuple(-mean))
    return answers


def check_one_answer_per_tile(failures, tool, folder, tiles, report):
    """The pairs on their own give a tile as many corrections as it has
    partners, each carrying its partner's error; the adjustment gives one."""
    answers = pairwise_corrections(tool, folder, list(tiles))
    by_path = {r["path"]: r for r in report["rasters"]}
    spreads = []
    for path, (dx, dy) in tiles.items():
        own = answers.get(path, [])
        if len(own) < 2:
            continue
        spread = max(math.hypot(a[0] - b[0], a[1] - b[1]) for a in own for b in own)
        worst = max(math.hypot(a[0] + dx, a[1] + dy) for a in own)
        spreads.append(spread)
        sx, sy = by_path[path]["shift_px"]
        print(f"      {os.path.basename(path)}: {len(own)} pairwise answers "
              f"{', '.join(f'({a[0]:+.2f} {a[1]:+.2f})' for a in own)}, up to {spread:.2f} px "
              f"apart and {worst:.2f} px off; adjusted once: ({sx:+.3f} {sy:+.3f})")
    checked(failures, len(spreads) >= 4 and max(spreads) > 1,
            f"the pairs alone disagree on a tile by up to "
            f"{max(spreads, default=0):.2f} px; the adjustment gives each tile one correction")


def check_agreement(failures, tool, folder, corrected):
    """Matches the corrected rasters again; their accepted points' two map
    positions, in pixels, are how well the corrected tiles agree."""
    csv_path = os.path.join(folder, "corrected.csv")
    done = run(tool, *corrected, "--csv", csv_path, "-q")
    checked(failures, done.returncode == 0, f"the corrected VRTs match (exit {done.returncode})")
    if done.returncode != 0:
        print(done.stderr[-2000:])
        return
    pixel = abs(gdal.Open(corrected[0]).GetGeoTransform()[1])
    gaps = [math.hypot(float(r["map_x1"]) - float(r["map_x2"]),
                       float(r["map_y1"]) - float(r["map_y2"])) / pixel
            for r in csv.DictReader(open(csv_path, newline="")) if r["status"] == "accepted"]
    rms = math.sqrt(sum(g * g for g in gaps) / len(gaps))
    checked(failures, len(gaps) > 500 and rms <= AGREEMENT,
            f"corrected tiles agree in their overlaps: {rms:.4f} px RMS over {len(gaps)} points "
            f"(at most {AGREEMENT})")


RASTER_FIELDS = {"path", "model", "fixed", "component", "shift_px", "sigma_px", "shift_map",
                 "sigma_map", "rms_before_px", "rms_after_px", "points", "pairs", "note"}
PAIR_FIELDS = {"first", "second", "points", "rmse_before_px", "rmse_after_px"}
COMPONENT_FIELDS = {"rasters", "fixed", "has_reference"}


def check_report_fields(failures, report):
    missing = (RASTER_FIELDS.difference(*[r.keys() for r in report["rasters"]])
               | PAIR_FIELDS.difference(*[p.keys() for p in report["pairs"]])
               | COMPONENT_FIELDS.difference(*[c.keys() for c in report["components"]]))
    checked(failures, not missing and len(report["pairs"]) >= 12,
            f"the report holds every raster's, pair's and component's figures"
            f"{' (missing ' + ', '.join(sorted(missing)) + ')' if missing else ''}")


def check_no_reference(failures, tool, folder, paths):
    """Without a reference the component keeps its first raster fixed, and
    the report says which."""
    report_path = os.path.join(folder, "unreferenced.json")
    done = run(tool, *paths, "--adjust", "--report", report_path, "-q")
    report = json.load(open(report_path)) if done.returncode == 0 else {}
    component = report.get("components", [{}])[0]
    first = report.get("rasters", [{}])[0]
    checked(failures, done.returncode == 0 and component.get("fixed") == [0]
            and not component.get("has_reference") and first.get("fixed")
            and "held fixed" in first.get("note", "")
            and any(paths[0] in n and "held fixed" in n for n in report.get("notes", [])),
            f"without --reference the first raster is held fixed, and the report says so "
            f"({first.get('note')!r})")


def check_bad_reference(failures, tool, folder, tiles):
    report = os.path.join(folder, "bad.json")
    done = run(tool, *tiles, "--adjust", "--reference", os.path.join(folder, "elsewhere.tif"),
               "--report", report)
    checked(failures, done.returncode == 2 and "is not a raster of the dataset" in done.stderr
            and not os.path.exists(report),
            f"a reference not in the dataset: exit {done.returncode}, {done.stderr.strip()!r}")


def check_ground_control(failures, tool, folder, tiles):
    """The true tile's corners as ground control instead of a reference;
    a CSV that does not parse is exit 2."""
    paths = list(tiles)
    gt = gdal.Open(paths[0]).GetGeoTransform()
    control = os.path.join(folder, "control.csv")
    with open(control, "w") as out:
        out.write("raster,pixel,line,map_x,map_y\n")
        for x, y in ((20, 20), (260, 30), (30, 340), (250, 330)):
            out.write(f"{paths[0]},{x},{y},{gt[0] + x * gt[1]!r},{gt[3] + y * gt[5]!r}\n")
    report_path = os.path.join(folder, "control.json")
    done = run(tool, *paths, "--adjust", "--gcp", control, "--report", report_path, "-q")
    checked(failures, done.returncode == 0, f"--gcp: exit {done.returncode}")
    if done.returncode == 0:
        report = json.load(open(report_path))
        checked(failures, report["components"][0]["fixed"] == []
                and report["components"][0]["control_points"] == 4,
                "the ground control points hold the dataset, nothing fixed")
        check_recovery(failures, tiles, report)
    bad = os.path.join(folder, "bad.csv")
    with open(bad, "w") as out:
        out.write("raster,pixel,line\n")
    done = run(tool, *paths, "--adjust", "--gcp", bad)
    checked(failures, done.returncode == 2 and "map_x" in done.stderr,
            f"a GCP file that does not parse: exit {done.returncode}, {done.stderr.strip()!r}")


def whole_on_its_grid(original, warp, corrected_gt):
    """Whether the warp covers the whole corrected raster, on the original's
    lattice and pixel size, with every band and the nodata value kept."""
    go, gw = original.GetGeoTransform(), warp.GetGeoTransform()
    columns, rows = (gw[0] - go[0]) / go[1], (gw[3] - go[3]) / go[5]
    on_lattice = (abs(columns - round(columns)) < 1e-6 and abs(rows - round(rows)) < 1e-6
                  and gw[1] == go[1] and gw[5] == go[5])
    w, h = original.RasterXSize, original.RasterYSize
    # The corrected footprint inside the warp's, to a pixel's rounding.
    left, top = (corrected_gt[0] - gw[0]) / gw[1], (corrected_gt[3] - gw[3]) / gw[5]
    covers = (left > -1e-6 and top > -1e-6 and left + w <= warp.RasterXSize + 1e-6
              and top + h <= warp.RasterYSize + 1e-6)
    bands = range(1, original.RasterCount + 1)
    nodata = all(warp.GetRasterBand(b).GetNoDataValue() == NODATA for b in bands)
    def valid(raster):
        return min(int(np.count_nonzero(raster.GetRasterBand(b).ReadAsArray() != NODATA))
                   for b in bands)
    # Every valid pixel of the tile (the tiles past the orthophoto's edge
    # have nodata there) but for the resampling's rim, not cut to an overlap.
    kept = valid(warp) / valid(original)
    return (on_lattice and covers and nodata and warp.RasterCount == original.RasterCount
            and valid(warp) >= valid(original) - 2 * (w + h)), kept


def check_copies_and_warps(failures, tool, folder, tiles, reference):
    copies, warps = os.path.join(folder, "copies"), os.path.join(folder, "warps")
    report_path = os.path.join(folder, "warps.json")
    for extra in (["--correct", copies, "--correct-format", "GTiff"],
                  ["--correct", warps, "--correct-mode", "warp", "--report", report_path]):
        done = run(tool, *tiles, "--adjust", "--reference", reference, "-q", *extra)
        checked(failures, done.returncode == 0, f"{' '.join(extra[2:])}: exit {done.returncode}")
    corrected_gt = {r["path"]: r["geotransform"] for r in json.load(open(report_path))["rasters"]}
    for path in tiles:
        name = os.path.basename(path)
        original = gdal.Open(path)
        copy = gdal.Open(os.path.join(copies, name))
        same = all(np.array_equal(original.GetRasterBand(b).ReadAsArray(),
                                  copy.GetRasterBand(b).ReadAsArray())
                   for b in range(1, original.RasterCount + 1))
        whole, kept = whole_on_its_grid(original, gdal.Open(os.path.join(warps, name)),
                                        corrected_gt[path])
        checked(failures, same and whole,
                f"{name}: the GeoTIFF copy keeps its pixels; the warp is whole on its own "
                f"grid, nodata kept ({100 * kept:.1f} % of its valid pixels)")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    tool = sys.argv[1]
    if not os.path.exists(ORTHOPHOTO):
        print(f"skipped: {ORTHOPHOTO} is not installed (package r-cran-rgdal)")
        return 77
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        tiles = cut_tiles(folder)
        paths = list(tiles)
        reference = paths[0]
        report_path = os.path.join(folder, "adjust.json")
        corrected_folder = os.path.join(folder, "corrected")
        picture = os.path.join(folder, "adjust.png")
        done = run(tool, *paths, "--adjust", "--reference", reference, "--report", report_path,
                   "--correct", corrected_folder, "--adjust-png", picture)
        checked(failures, done.returncode == 0, f"--adjust: exit {done.returncode}")
        if done.returncode != 0:
            print(done.stderr[-3000:])
            return 1
        report = json.load(open(report_path))
        drawn = gdal.Open(picture)
        checked(failures, drawn.GetDriver().ShortName == "PNG" and drawn.RasterCount == 3
                and max(drawn.RasterXSize, drawn.RasterYSize) <= 1200,
                f"--adjust-png draws the dataset ({drawn.RasterXSize} x {drawn.RasterYSize})")
        checked(failures, report["components"][0]["has_reference"]
                and report["components"][0]["fixed"] == [0], "the reference is held fixed")
        check_report_fields(failures, report)
        check_recovery(failures, tiles, report)
        check_one_answer_per_tile(failures, tool, folder, tiles, report)
        corrected = [os.path.join(corrected_folder, os.path.basename(p)[:-4] + ".vrt")
                     for p in paths]
        check_agreement(failures, tool, folder, corrected)
        check_no_reference(failures, tool, folder, paths)
        check_bad_reference(failures, tool, folder, paths)
        check_ground_control(failures, tool, folder, tiles)
        check_copies_and_warps(failures, tool, folder, paths, reference)
    print(f"{len(failures)} checks failed" if failures else "every check holds")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
