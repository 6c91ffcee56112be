#!/usr/bin/python3
"""Tie-point accuracy on pairs cut from real rasters, against exact truth.

What it measures, with fz-tiepoints run end to end (its default chain:
normalized correlation over the whole window, then the least-squares
matcher) on pairs made by real_pairs.py:
1. same-band pairs at factors 1 to 4, the guess off by n + 0.0, 0.1, ..., 0.9
   working px: accepted share, median error, RMSE and the bias (mean error in
   x and y) per fractional shift, drawn as a PNG;
2. the same pairs with Gaussian noise of sigma 2, 4 and 8 working grey
   levels: the error against the Cramer-Rao bound of the template's own
   pixels (variance >= 2 sigma^2 / sum of its squared gradients, per axis);
3. cross-band Landsat 7 pairs (band 3 against 4, 1 against 5, 2 against 7,
   and 2 against 3): share within 1 px, rejected, confident and wrong, for
   the tool and for the orientation matcher (fzimage.match on the windows the
   tool cuts, without its round trip or model); unrelated pairs (different
   places) for the false-acceptance rate;
4. scikit-image's phase_cross_correlation (upsample_factor 100), plain and
   with a Hann window, on the template against the same-size window of the
   second raster at the guessed place: its error and bias beside the tool's;
5. the tool's wall time per run and per point.
Errors are in working pixels. It ends with the accuracy targets, pass or fail.

Debian packages: r-cran-rgdal, r-cran-stars, opencv-doc and xplanet-images
(the rasters, see real_pairs.py), python3-gdal, python3-numpy, python3-skimage
and python3-matplotlib (the plot); apt-get install them if missing. The
Python package fzimage is taken from the build folder beside the tool.

Usage: /usr/bin/python3 studies/real_accuracy.py --tool build/tools/fz-tiepoints
       [--out DIR] [--quick] [--threads N] [--plot FILE]
Exit 0 whatever the figures (it is a study); 1 when the tool crashes or its
CSV cannot be read.
"""
import argparse
import concurrent.futures
import csv
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import real_pairs  # noqa: E402

SEED = 20
FRACTIONS = [round(0.1 * i, 1) for i in range(10)]
#: (template, search) working px: the tool's defaults and a smaller pair.
DEFAULTS, SMALL = (96, 160), (48, 80)
#: Working pixels a crop must have beyond the search window for a grid.
GRID_ROOM = 32
NOISE = (2.0, 4.0, 8.0)
CROSS_BANDS = [(3, 4), (1, 5), (2, 7), (2, 3)]
CROSS_FRACTIONS = (0.3, 0.7)
CROSS_TEMPLATES = (32, 64)
#: The matcher the tool's default chain becomes for a pair of two different
#: bands (-b 3,4); the study's pairs are one-band files, so it is named.
CROSS_MATCHER = ("--matcher", "crossband")
#: Unrelated places: (name, first source, (x, y, w, h), second source, (x, y)).
UNRELATED = [
    ("sp27", "sp27", (10, 10, 300, 300), "sp27", (380, 600)),
    ("cea", "cea", (0, 0, 250, 250), "cea", (260, 260)),
    ("earth", "earth", (0, 0, 300, 300), "earth", (400, 250)),
    ("landsat b3/b4", 3, (0, 0, 170, 170), 4, (175, 175)),
    ("landsat b2/b7", 2, (175, 0, 170, 170), 7, (0, 175)),
]
#: Working px of the nodata collar of the second raster in section 4.
COLLAR = 24
TARGETS = {"median": 0.03, "bias": 0.01, "accepted": 0.95, "cross": 0.95, "wrong": 0.01}


class ToolFailed(Exception):
    """The tool crashed or wrote output that cannot be read."""


# ---------------------------------------------------------------- running

def run_tool(tool, pair, sizes, threads, extra=()):
    """The tool's points on `pair` as arrays (x1, y1, x2, y2) and statuses,
    and its wall time."""
    folder = os.path.dirname(pair.first)
    stem = os.path.basename(pair.first)[:-6]
    csv_path = os.path.join(folder, f"{stem}_{sizes[0]}_{sizes[1]}.csv")
    cmd = [tool, pair.first, pair.second, "--csv", csv_path, "--factor", str(pair.factor),
           "--template", str(sizes[0]), "--search", str(sizes[1]), "--threads", str(threads),
           "--quiet", *extra]
    start = time.perf_counter()
    done = subprocess.run(cmd, capture_output=True, text=True)
    seconds = time.perf_counter() - start
    if done.returncode not in (0, 3):
        raise ToolFailed(f"{' '.join(cmd)}: exit {done.returncode}\n{done.stderr[-2000:]}")
    if not os.path.exists(csv_path):
        raise ToolFailed(f"{' '.join(cmd)}: exit {done.returncode} but no CSV")
    xy, status = read_points(csv_path)
    return xy, status, seconds


def read_points(path):
    rows = []
    with open(path, newline="") as f:
        for line, row in enumerate(csv.DictReader(f), start=2):
            try:
                rows.append(([float(row[k]) for k in ("x1", "y1", "x2", "y2")], row["status"]))
            except (KeyError, TypeError, ValueError) as e:
                raise ToolFailed(f"{path}:{line}: cannot read {e!r}") from e
    xy = np.array([r[0] for r in rows], dtype=float).reshape(-1, 4)
    return xy, np.array([r[1] for r in rows], dtype=object)


def errors_of(pair, xy):
    """Per point (x, y) error of the matches against the truth, working px."""
    tx, ty = pair.truth(xy[:, 0], xy[:, 1])
    return np.stack([xy[:, 2] - tx, xy[:, 3] - ty], axis=1) / pair.factor


def tool_run(tool, pair, sizes, threads, section, extra=()):
    """One run's record: the pair, its windows, the points and their errors."""
    xy, status, seconds = run_tool(tool, pair, sizes, threads, extra)
    return {"section": section, "pair": pair, "sizes": sizes, "xy": xy, "status": status,
            "errors": errors_of(pair, xy), "seconds": seconds,
            "label": pair.raster + (f" {extra[-1]}" if extra else "")}


# ---------------------------------------------------------------- Python side

def phase_shift(template, window, hann):
    """The shift (x, y) of `window`'s content against `template`'s."""
    from skimage.filters import window as taper
    from skimage.registration import phase_cross_correlation
    a, b = template.astype(float), window.astype(float)
    if hann:
        w = taper("hann", a.shape)
        a, b = (a - a.mean()) * w, (b - b.mean()) * w
    shift = phase_cross_correlation(a, b, upsample_factor=100, return_error=False)
    return -shift[1], -shift[0]


def gradient_sums(pixels):
    """Sums of squared x and y gradients (central differences) of a window."""
    gy, gx = np.gradient(pixels.astype(float))
    return float((gx ** 2).sum()), float((gy ** 2).sum())


def python_measures(job):
    """For each point: phase correlation's error (plain, Hann), the
    orientation matcher's error and verdict, and the clean template's
    gradient sums. NaN where the search window would leave the second crop."""
    import fzimage
    pair, points, (tw, sw), methods = job
    s = pair.factor
    out = {m: np.full((len(points), 3), np.nan) for m in methods}
    with fzimage.Image(pair.first, factor=s) as a, fzimage.Image(pair.second, factor=s) as b, \
            fzimage.Image(pair.clean_first or pair.first, factor=s) as clean:
        for i, (x1, y1) in enumerate(points):
            tx, ty = pair.truth(x1, y1)
            px, py = (float(v) for v in pair.predicted(x1, y1))
            if not (px >= s * sw / 2 and py >= s * sw / 2 and px + s * sw / 2 <= b.width * s
                    and py + s * sw / 2 <= b.height * s):
                continue
            template = a.window(x1, y1, tw, tw)
            for method in methods:
                if method == "crb":
                    out[method][i, :2] = gradient_sums(clean.window(x1, y1, tw, tw).pixels)
                elif method == "orientation":
                    m = fzimage.match(template, b.window(px, py, sw, sw), method="orientation")
                    out[method][i] = ((m.x - tx) / s, (m.y - ty) / s, float(m.matched))
                else:
                    dx, dy = phase_shift(template.pixels, b.window(px, py, tw, tw).pixels,
                                         method == "pcc hann")
                    out[method][i] = (px / s + dx - tx / s, py / s + dy - ty / s, 1.0)
    return out


def measure_in_python(runs, methods, threads):
    """Adds each run's Python measures ("py") on the points the tool planned."""
    jobs = [(r["pair"], r["xy"][:, :2], r["sizes"], methods) for r in runs]
    with concurrent.futures.ProcessPoolExecutor(max_workers=threads) as pool:
        for run, measures in zip(runs, pool.map(python_measures, jobs, chunksize=4)):
            run["py"] = measures


# ---------------------------------------------------------------- figures

def accepted_mask(run):
    return run["status"] == "accepted"


def pooled(runs, key=None):
    """Accepted errors of `runs` stacked ((n, 2)); `key` takes the Python
    method's errors on the tool's accepted points instead."""
    parts = []
    for r in runs:
        e = r["errors"] if key is None else r["py"][key][:, :2]
        parts.append(e[accepted_mask(r)])
    e = np.concatenate(parts) if parts else np.zeros((0, 2))
    return e[np.isfinite(e).all(axis=1)]


def rejections(runs):
    """Points below threshold / inconsistent / outlier, as "b/i/o" counts."""
    status = np.concatenate([r["status"] for r in runs])
    return "/".join(str(int((status == k).sum()))
                    for k in ("below threshold", "inconsistent", "outlier"))


def error_stats(e):
    """Median and RMSE of the error lengths; NaN when there are none."""
    if len(e) == 0:
        return float("nan"), float("nan")
    d = np.hypot(e[:, 0], e[:, 1])
    return float(np.median(d)), float(np.sqrt(np.mean(d ** 2)))


def bias_by_fraction(runs, key=None):
    """{fraction: (mean x error, mean y error)} of the accepted points."""
    out = {}
    for f in sorted({r["pair"].fraction for r in runs}):
        e = pooled([r for r in runs if r["pair"].fraction == f], key)
        out[f] = tuple(e.mean(axis=0)) if len(e) else (float("nan"),) * 2
    return out


def largest_bias(biases):
    values = [abs(v) for b in biases.values() for v in b if np.isfinite(v)]
    return max(values) if values else float("nan")


def accepted_share(runs):
    total = sum(len(r["status"]) for r in runs)
    return sum(int(accepted_mask(r).sum()) for r in runs) / total if total else float("nan")


def verdict_shares(runs, key=None):
    """Within 1 px and accepted, rejected, accepted but off by more than 1 px,
    and (Python matchers) peak within 1 px whatever its score, as shares."""
    within = rejected = wrong = peak = total = 0
    for r in runs:
        if key is None:
            d, ok = np.hypot(*r["errors"].T), accepted_mask(r)
        else:
            m = r["py"][key]
            keep = np.isfinite(m[:, 0])
            d, ok = np.hypot(m[keep, 0], m[keep, 1]), m[keep, 2] > 0
        total += len(d)
        within += int((ok & (d <= 1)).sum())
        wrong += int((ok & ~(d <= 1)).sum())
        rejected += int((~ok).sum())
        peak += int((d <= 1).sum())
    return tuple(v / total if total else float("nan") for v in (within, rejected, wrong, peak))


def group(runs, *keys):
    """Runs grouped by the values of `keys` (callables of a run), in order."""
    groups = {}
    for r in runs:
        groups.setdefault(tuple(k(r) for k in keys), []).append(r)
    return groups


def fmt(v, width=7, digits=3):
    return f"{v:>{width}.{digits}f}" if np.isfinite(v) else f"{'-':>{width}}"


# ---------------------------------------------------------------- sections

def same_band_runs(tool, folder, rasters, factors, fractions, threads, rng, noise=0.0,
                   settings=(DEFAULTS, SMALL)):
    """Tool runs on misregistered same-band pairs of every raster and factor,
    each window setting that leaves a grid in the crop."""
    runs = []
    for name in rasters:
        source = real_pairs.read_source(name)
        for s in factors:
            fitting = [w for w in settings if real_pairs.crop_size(source, s, w[1] + GRID_ROOM)]
            if not fitting:
                continue
            size = real_pairs.crop_size(source, s, 1)
            for f in fractions:
                label = f"{name}_s{s}_f{int(f * 10)}_n{int(noise)}"
                pair = real_pairs.misregistered(folder, label, source, size, s, f, rng, noise,
                                                raster=name)
                runs += [tool_run(tool, pair, w, threads, "same") for w in fitting]
    return runs


def grid_runs(tool, folder, rasters, factors, threads, rng, repeats):
    """Tool runs on pairs whose sub-pixel shift j / s lies in the crop offset
    (the search window not resampled), `repeats` pairs per fraction."""
    runs = []
    for name in rasters:
        source = real_pairs.read_source(name)
        for s in factors:
            if not real_pairs.crop_size(source, s, SMALL[1] + GRID_ROOM):
                continue
            size = real_pairs.crop_size(source, s, 1)
            for j in range(s):
                for k in range(repeats):
                    pair = real_pairs.on_grid(folder, f"{name}_s{s}_j{j}_{k}", source, size, s,
                                              j, rng, raster=name)
                    runs.append(tool_run(tool, pair, SMALL, threads, "grid"))
    return runs


def print_same_band(runs, title="1. Same-band pairs, guess off by n + fraction working px "
                    "(errors in working px; peers on the tool's accepted points)"):
    print("\n" + title)
    print(f"{'raster':<8} {'windows':>7} {'s':>2} {'points':>6} {'acc %':>6} {'median':>7} "
          f"{'rmse':>7} {'|bias|':>7} {'rej b/i/o':>10}   {'pcc med':>7} {'rmse':>7} {'|bias|':>7}   "
          f"{'hann med':>8} {'rmse':>7} {'|bias|':>7}")
    for (name, sizes, s), rs in group(runs, lambda r: r["pair"].raster, lambda r: r["sizes"],
                                      lambda r: r["pair"].factor).items():
        cells = []
        for key in (None, "pcc", "pcc hann"):
            med, rmse = error_stats(pooled(rs, key))
            cells.append(f"{fmt(med)} {fmt(rmse)} {fmt(largest_bias(bias_by_fraction(rs, key)))}")
        print(f"{name:<8} {f'{sizes[0]}/{sizes[1]}':>7} {s:>2} "
              f"{sum(len(r['status']) for r in rs):>6} {100 * accepted_share(rs):>6.1f} "
              f"{cells[0]} {rejections(rs):>10}   {cells[1]}   {' ' + cells[2]}")


def print_bias_table(runs, sizes, key=None, label="tool", title="1b. Bias per fractional shift"):
    rs = [r for r in runs if r["sizes"] == sizes]
    fractions = sorted({r["pair"].fraction for r in rs})
    print(f"\n{title}, {label}, windows {sizes[0]}/{sizes[1]}, "
          "factors pooled (mean error, working px)")
    print(f"{'raster':<8} {'axis':>4} " + " ".join(f"{f:>6.3g}" for f in fractions))
    for (name,), group_runs in group(rs, lambda r: r["pair"].raster).items():
        biases = bias_by_fraction(group_runs, key)
        for axis in (0, 1):
            print(f"{name:<8} {'xy'[axis]:>4} " + " ".join(
                fmt(biases[f][axis], 6) if f in biases else f"{'':>6}" for f in fractions))


def print_noise(runs):
    print("\n2. Noise (s = 2, windows 48/80): RMSE per axis against the Cramer-Rao bound "
          "of the template's pixels, 2 sigma^2 / sum of squared gradients")
    print(f"{'raster':<8} {'sigma':>5} {'measured':>8} {'acc %':>6} {'median':>7} "
          f"{'rmse x':>7} {'rmse y':>7} {'crb x':>7} {'crb y':>7} {'ratio x':>7} {'ratio y':>7}"
          f" {'hann rmse x':>11} {'y':>7}")
    for (name, sigma), rs in group(runs, lambda r: r["pair"].raster,
                                   lambda r: r["pair"].noise).items():
        e = pooled(rs)
        sums = np.concatenate([r["py"]["crb"][accepted_mask(r), :2] for r in rs])
        measured = float(np.mean([r["pair"].measured_noise for r in rs]))
        ok = np.isfinite(sums).all(axis=1)
        bound = np.sqrt(np.mean(2 * measured ** 2 / sums[ok], axis=0)) if ok.any() else (np.nan,) * 2
        rmse = np.sqrt(np.mean(e ** 2, axis=0)) if len(e) else (np.nan,) * 2
        peer = pooled(rs, "pcc hann")
        peer_rmse = np.sqrt(np.mean(peer ** 2, axis=0)) if len(peer) else (np.nan,) * 2
        print(f"{name:<8} {sigma:>5.0f} {measured:>8.2f} {100 * accepted_share(rs):>6.1f} "
              f"{fmt(error_stats(e)[0])} {fmt(rmse[0])} {fmt(rmse[1])} {fmt(bound[0])} "
              f"{fmt(bound[1])} {fmt(rmse[0] / bound[0], 7, 2)} {fmt(rmse[1] / bound[1], 7, 2)}"
              f" {fmt(peer_rmse[0], 11)} {fmt(peer_rmse[1])}")


def cross_band_runs(tool, folder, factors, templates, threads, rng):
    runs = []
    bands = {b: real_pairs.landsat_band(b) for pair in CROSS_BANDS for b in pair}
    for first, second in CROSS_BANDS:
        for s in factors:
            size = real_pairs.crop_size(bands[first], s, 1)
            for tw in templates:
                sizes = (tw, tw + 32)
                if not real_pairs.crop_size(bands[first], s, sizes[1] + GRID_ROOM):
                    continue
                for f in CROSS_FRACTIONS:
                    label = f"b{first}b{second}_s{s}_t{tw}_f{int(f * 10)}"
                    pair = real_pairs.misregistered(folder, label, bands[first], size, s, f, rng,
                                                    second=bands[second],
                                                    raster=f"b{first}/b{second}")
                    runs.append(tool_run(tool, pair, sizes, threads, "cross", CROSS_MATCHER))
    return runs


def unrelated_runs(tool, folder, cases, templates, threads):
    runs = []
    for name, first, place_a, second, place_b in cases:
        def source(k):
            return real_pairs.landsat_band(k) if isinstance(k, int) else real_pairs.read_source(k)
        label = name.replace(" ", "_").replace("/", "")
        pair = real_pairs.unrelated(folder, f"unrelated_{label}", source(first), place_a,
                                    source(second), place_b)
        pair.raster = name
        for tw in templates:
            runs.append(tool_run(tool, pair, (tw, tw + 32), threads, "unrelated"))
            if isinstance(first, int):
                runs.append(tool_run(tool, pair, (tw, tw + 32), threads, "unrelated",
                                     CROSS_MATCHER))
    return runs


def print_cross_band(runs, unrelated):
    print("\n3. Cross-band Landsat 7 pairs (shares of the points planned; tool: --matcher "
          "crossband, as for -b with two bands; orientation: fzimage.match on the tool's "
          "windows, no round trip)")
    print(f"{'bands':<7} {'s':>2} {'windows':>7} {'points':>6}   {'tool ≤1px':>9} {'rej':>5} "
          f"{'wrong':>5}   {'orient ≤1px':>11} {'rej':>5} {'wrong':>5} {'peak≤1':>6}   "
          f"{'pcc ≤1':>6} {'hann ≤1':>7}")
    for (bands, s, sizes), rs in group(runs, lambda r: r["pair"].raster,
                                       lambda r: r["pair"].factor, lambda r: r["sizes"]).items():
        tool = verdict_shares(rs)
        orient = verdict_shares(rs, "orientation")
        pcc, hann = verdict_shares(rs, "pcc")[3], verdict_shares(rs, "pcc hann")[3]
        print(f"{bands:<7} {s:>2} {f'{sizes[0]}/{sizes[1]}':>7} "
              f"{sum(len(r['status']) for r in rs):>6}   {pct(tool[0], 9)} {pct(tool[1])} "
              f"{pct(tool[2])}   {pct(orient[0], 11)} {pct(orient[1])} {pct(orient[2])} "
              f"{pct(orient[3], 6)}   {pct(pcc, 6)} {pct(hann, 7)}")
    print("\n3b. Unrelated pairs (different places given one georeferencing): "
          "accepted = confident and wrong")
    print(f"{'pair':<24} {'windows':>7} {'points':>6} {'tool acc':>8} {'orient acc':>10}")
    for (name, sizes), rs in group(unrelated, lambda r: r["label"],
                                   lambda r: r["sizes"]).items():
        print(f"{name:<24} {f'{sizes[0]}/{sizes[1]}':>7} {sum(len(r['status']) for r in rs):>6} "
              f"{pct(accepted_share(rs), 8)} {pct(1 - verdict_shares(rs, 'orientation')[1], 10)}")


def pct(share, width=5):
    return f"{100 * share:>{width}.1f}" if np.isfinite(share) else f"{'-':>{width}}"


def collar_runs(tool, folder, rasters, threads, rng):
    """Per raster at s = 1, windows 48/80: a pair whose guess is off by 0.7 px,
    then the same pair whose second raster has a nodata collar."""
    runs = []
    for name in rasters:
        source = real_pairs.read_source(name)
        size = real_pairs.crop_size(source, 1, SMALL[1] + GRID_ROOM)
        if not size:
            continue
        pair = real_pairs.misregistered(folder, f"{name}_s1_nodata", source, size, 1, 0.7, rng,
                                        raster=name)
        runs.append(tool_run(tool, pair, SMALL, threads, "whole"))
        runs.append(tool_run(tool, real_pairs.with_collar(pair, COLLAR), SMALL, threads,
                             "collar"))
    return runs


def print_collar(runs):
    print(f"\n4. Nodata collar of {COLLAR} working px on the second raster (s = 1, windows "
          "48/80, guess off by 0.7 px; the tool's defaults)")
    print(f"{'raster':<8} {'points':>6}   {'whole acc %':>11} {'median':>7}   "
          f"{'collar acc %':>12} {'median':>7} {'nodata':>6}   {'kept':>5}")
    kept = []
    for whole, collar in zip(runs[::2], runs[1::2]):
        shares = [accepted_share([r]) for r in (whole, collar)]
        medians = [error_stats(r["errors"][accepted_mask(r)])[0] for r in (whole, collar)]
        kept.append((whole["pair"].raster, shares[1] / shares[0] if shares[0] else 0.0,
                     medians[1] - medians[0]))
        print(f"{whole['pair'].raster:<8} {len(whole['status']):>6}   {pct(shares[0], 11)} "
              f"{fmt(medians[0], 7, 4)}   {pct(shares[1], 12)} {fmt(medians[1], 7, 4)} "
              f"{int((collar['status'] == 'nodata').sum()):>6}   {pct(kept[-1][1])}")
    passed = bool(kept) and all(k >= 0.9 and d <= 0.005 for _, k, d in kept)
    print(f"  {'PASS' if passed else 'FAIL'}  a collar keeps >= 90 % of the points at the "
          "same median error (+0.005 px): " +
          ", ".join(f"{n} {100 * k:.0f} % {d:+.4f}" for n, k, d in kept))


def print_time(runs):
    print("\n5. Tool wall time (--threads as given, grid 10x10 with round trip)")
    print(f"{'section':<10} {'windows':>7} {'runs':>5} {'s/run':>7} {'ms/point':>8}")
    for (section, sizes), rs in group(runs, lambda r: r["section"], lambda r: r["sizes"]).items():
        seconds = sum(r["seconds"] for r in rs)
        points = sum(len(r["status"]) for r in rs)
        print(f"{section:<10} {f'{sizes[0]}/{sizes[1]}':>7} {len(rs):>5} "
              f"{seconds / len(rs):>7.3f} {1000 * seconds / max(points, 1):>8.2f}")


# ---------------------------------------------------------------- targets and plot

def print_targets(same, cross, unrelated):
    defaults = [r for r in same if r["sizes"] == DEFAULTS]
    by_raster = group(defaults, lambda r: r["pair"].raster)
    medians = {k[0]: error_stats(pooled(rs))[0] for k, rs in by_raster.items()}
    biases = {k[0]: largest_bias(bias_by_fraction(rs)) for k, rs in by_raster.items()}
    shares = {k[0]: accepted_share(rs) for k, rs in by_raster.items()}
    within = {k: verdict_shares(rs)[0] for k, rs in
              group([r for r in cross if r["pair"].raster != "b2/b3"],
                    lambda r: r["pair"].raster, lambda r: r["pair"].factor,
                    lambda r: r["sizes"]).items()}
    wrong = accepted_share(unrelated)
    print("\nTargets (tool defaults: windows 96/160, every raster and factor they fit)")
    check("median error <= 0.03 px, each raster", medians, lambda v: v <= TARGETS["median"])
    check("bias per fractional shift <= 0.01 px, each raster and axis", biases,
          lambda v: v <= TARGETS["bias"])
    check(">= 95 % accepted, each raster", shares, lambda v: v >= TARGETS["accepted"], True)
    check("cross-band >= 95 % within 1 px (visible against NIR/SWIR, s 1 and 2, "
          "templates 32 and 64)", {f"{k[0]} s{k[1]} t{k[2][0]}": v for k, v in within.items()},
          lambda v: v >= TARGETS["cross"], True)
    check("<= 1 % confident and wrong on unrelated pairs (all windows)", {"all": wrong},
          lambda v: v <= TARGETS["wrong"], True)


def check(text, values, ok, percent=False):
    passed = bool(values) and all(np.isfinite(v) and ok(v) for v in values.values())
    shown = ", ".join(f"{k} {100 * v:.1f} %" if percent else f"{k} {v:.3f}"
                      for k, v in values.items())
    print(f"  {'PASS' if passed else 'FAIL'}  {text}: {shown}")


def plot(runs, grid, path):
    """Bias against fractional shift, one line per raster and axis, per panel."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("no plot: python3-matplotlib is not installed", file=sys.stderr)
        return
    panels = [(runs, DEFAULTS, None, "tool, windows 96/160"),
              (runs, SMALL, None, "tool, windows 48/80"),
              (grid, SMALL, None, "tool, 48/80, shift j/s in the crop offset"),
              (runs, SMALL, "pcc", "phase correlation, 48 px"),
              (runs, SMALL, "pcc hann", "phase correlation, Hann, 48 px")]
    fig, axes = plt.subplots(1, len(panels), figsize=(4.5 * len(panels), 4.5), sharey=True)
    for ax, (source, sizes, key, title) in zip(axes, panels):
        rs = [r for r in source if r["sizes"] == sizes]
        for i, ((name,), group_runs) in enumerate(group(rs, lambda r: r["pair"].raster).items()):
            b = bias_by_fraction(group_runs, key)
            fractions = sorted(b)
            for axis, style in ((0, "-"), (1, "--")):
                ax.plot(fractions, [b[f][axis] for f in fractions], style, color=f"C{i}",
                        marker="o", markersize=3, label=f"{name} {'xy'[axis]}")
        ax.axhspan(-TARGETS["bias"], TARGETS["bias"], color="0.9")
        ax.axhline(0, color="0.5", linewidth=0.5)
        ax.set_title(title)
        ax.set_xlabel("fractional shift (working px)")
        ax.grid(alpha=0.3)
    axes[0].set_ylabel("mean error (working px)")
    axes[0].legend(fontsize=7, ncol=2)
    fig.tight_layout()
    fig.savefig(path, dpi=90)
    print(f"\nbias plot: {path}")


# ---------------------------------------------------------------- the study

def study(tool, out, quick, threads, plot_path):
    rng = np.random.default_rng(SEED)
    if quick:
        rasters, factors, fractions = ["sp27", "landsat"], [2], [0.0, 0.3, 0.5, 0.7]
        noise, cross_factors, templates = (4.0,), [1, 2], (32,)
    else:
        rasters, factors, fractions = list(real_pairs.SOURCES), [1, 2, 3, 4], FRACTIONS
        noise, cross_factors, templates = NOISE, [1, 2], CROSS_TEMPLATES
    for name in ("same", "grid", "noise", "cross", "nodata"):
        os.makedirs(os.path.join(out, name), exist_ok=True)
    same = same_band_runs(tool, os.path.join(out, "same"), rasters, factors, fractions,
                          threads, rng)
    noisy = [r for sigma in noise for r in same_band_runs(
        tool, os.path.join(out, "noise"), rasters, [2], fractions, threads, rng, sigma,
        settings=(SMALL,))]
    grid = grid_runs(tool, os.path.join(out, "grid"), rasters, factors[-1:] if quick else
                     factors[1:], threads, rng, 1 if quick else 2)
    cross = cross_band_runs(tool, os.path.join(out, "cross"), cross_factors, templates,
                            threads, rng)
    cases = UNRELATED[:1] + UNRELATED[3:4] if quick else UNRELATED
    unrelated = unrelated_runs(tool, os.path.join(out, "cross"), cases, templates + (96,),
                               threads)
    collar = collar_runs(tool, os.path.join(out, "nodata"), rasters, threads, rng)
    measure_in_python(same + grid, ("pcc", "pcc hann"), threads)
    measure_in_python(noisy, ("crb", "pcc hann"), threads)
    measure_in_python(cross + unrelated, ("orientation", "pcc", "pcc hann"), threads)

    print_same_band(same)
    print_bias_table(same, DEFAULTS)
    print_bias_table(same, SMALL)
    print_bias_table(same, SMALL, "pcc", "phase correlation")
    print_same_band(grid, "1c. Same-band pairs whose sub-pixel shift j / s is in the crop "
                    "offset (guess on the second crop's pixels: no resampling)")
    print_bias_table(grid, SMALL, title="1d. Bias per fraction j / s")
    print_bias_table(grid, SMALL, "pcc", "phase correlation", title="1d. Bias per fraction j / s")
    print_noise(noisy)
    print_cross_band(cross, unrelated)
    print_collar(collar)
    print_time(same + grid + noisy + cross + unrelated)
    print_targets(same, cross, unrelated)
    plot(same, grid, plot_path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True, help="the fz-tiepoints executable")
    parser.add_argument("--out", help="keep pairs and outputs here (default: a temporary folder)")
    parser.add_argument("--quick", action="store_true", help="a reduced set, under a minute")
    parser.add_argument("--threads", type=int, default=8, help="tool threads and Python workers")
    parser.add_argument("--plot", help="the bias plot (default: DIR/real_accuracy.png with "
                                       "--out, else real_accuracy.png here)")
    args = parser.parse_args()
    tool = os.path.abspath(args.tool)
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(tool)), "python"))
    plot_path = os.path.abspath(args.plot or os.path.join(args.out or ".", "real_accuracy.png"))
    try:
        if args.out:
            study(tool, os.path.abspath(args.out), args.quick, args.threads, plot_path)
        else:
            with tempfile.TemporaryDirectory() as out:
                study(tool, out, args.quick, args.threads, plot_path)
    except ToolFailed as e:
        print(f"real_accuracy: the tool failed: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
