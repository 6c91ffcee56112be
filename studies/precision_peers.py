#!/usr/bin/python3
"""The least-squares and cross-band matchers beside the peers.

Reads what `fz_accuracy_study precision DIR OUT` wrote into OUT: our
matchers' and OpenCV's phase correlation's errors per point (results.csv),
and the template / search sub-window pairs (pairs.csv, pairs.bin) on which it
runs scikit-image's phase_cross_correlation (up-sampling 100) here, in the
same run. Prints markdown tables; errors are in working pixels.

    /usr/bin/python3 studies/precision_peers.py OUT
"""
import collections
import csv
import multiprocessing
import os
import sys
import time

import numpy as np
from skimage.registration import phase_cross_correlation

SKIMAGE = "phase_cross_correlation (skimage)"
OPENCV = "phase correlation + Hann (OpenCV)"
PEERS = (OPENCV, SKIMAGE)
OURS = ("template + parabola", "lsm", "orientation")
GROUP = ("s", "side", "noise", "change", "kind")


def read_results(folder):
    """{(group..., id): {method: (failed, ex, ey, coefficient, fracX, fracY)}}"""
    points = collections.defaultdict(dict)
    with open(folder + "/results.csv") as f:
        for r in csv.DictReader(f):
            key = tuple(r[k] for k in GROUP) + (int(r["id"]),)
            points[key][r["method"]] = (int(r["failed"]), float(r["ex"]), float(r["ey"]),
                                        float(r["coefficient"]), float(r["fracX"]),
                                        float(r["fracY"]))
    return points


def register(job):
    """scikit-image's shift for each (side, template bytes, sub-window bytes)."""
    shifts = []
    for side, templ, sub in job:
        templ = np.frombuffer(templ, dtype=np.uint8).reshape(side, side).astype(np.float64)
        sub = np.frombuffer(sub, dtype=np.uint8).reshape(side, side).astype(np.float64)
        # The shift that registers the template with the sub-window is the
        # template centre's offset from the sub-window centre.
        shift, _, _ = phase_cross_correlation(sub, templ, upsample_factor=100)
        shifts.append(shift)
    return shifts


def add_skimage(folder, points):
    start = time.monotonic()
    with open(folder + "/pairs.csv") as f:
        pairs = list(csv.DictReader(f))
    data = open(folder + "/pairs.bin", "rb").read()
    work, offset = [], 0
    for r in pairs:
        n = int(r["side"]) ** 2
        work.append((int(r["side"]), data[offset:offset + n], data[offset + n:offset + 2 * n]))
        offset += 2 * n
    chunks = [work[k:k + 500] for k in range(0, len(work), 500)]
    with multiprocessing.Pool(min(8, os.cpu_count() or 1)) as pool:
        shifts = [s for chunk in pool.map(register, chunks) for s in chunk]
    for r, shift in zip(pairs, shifts):
        key = tuple(r[k] for k in GROUP) + (int(r["id"]),)
        fx, fy = points[key]["lsm"][4:6]
        points[key][SKIMAGE] = (0, shift[1] - float(r["dx"]), shift[0] - float(r["dy"]), 1,
                                fx, fy)
    return time.monotonic() - start, len(pairs)


def rmse(values):
    return float(np.sqrt(np.mean(np.square(values)))) if len(values) else float("nan")


def grouped(points, change):
    groups = collections.defaultdict(list)
    for key, methods in points.items():
        if key[3] == change:
            groups[key[:5]].append(methods)
    return groups


def order(group):
    s, side, noise, _, kind = group
    kinds = ["shifted", "turned 2-5 deg", "turned 20 deg"]
    return (int(s), int(side), float(noise), kinds.index(kind))


def same_band_table(points):
    """Per-axis RMSE over the points where every method gave a result within
    one working pixel, so that all are judged on the same points."""
    methods = OURS + PEERS
    print("\n#### Same band: RMSE per axis (working pixels) on the common points\n")
    print("| s | template | noise | pairs | n | " + " | ".join(methods) +
          " | lsm / best peer | lsm failed | lsm gross |")
    print("|" + "---|" * (len(methods) + 7))
    for group in sorted(grouped(points, "same band"), key=order):
        rows = grouped(points, "same band")[group]
        common = [m for m in rows if all(k in m and not m[k][0] and np.hypot(m[k][1], m[k][2]) < 1
                                         for k in methods)]
        errors = {k: np.array([[m[k][1], m[k][2]] for m in common]).ravel() for k in methods}
        values = {k: rmse(errors[k]) for k in methods}
        best_peer = min(values[k] for k in PEERS)
        lsm = [m["lsm"] for m in rows]
        failed = sum(r[0] for r in lsm)
        gross = sum(1 for r in lsm if not r[0] and np.hypot(r[1], r[2]) >= 1)
        s, side, noise, _, kind = group
        print(f"| {s} | {side} | {noise} | {kind} | {len(common)} | " +
              " | ".join(f"{values[k]:.4f}" for k in methods) +
              f" | {values['lsm'] / best_peer:.2f} | {100 * failed / len(rows):.1f} % |"
              f" {100 * gross / max(1, len(rows) - failed):.1f} % |")


def bias_table(points):
    """The least-squares matcher's mean error per fractional shift."""
    print("\n#### Least squares: bias per fractional shift (shifted pairs, working pixels)\n")
    print("| s | template | noise | bias x per fraction | bias y per fraction | largest |")
    print("|---|---|---|---|---|---:|")
    rows = collections.defaultdict(list)
    for key, m in points.items():
        if key[3] == "same band" and key[4] == "shifted" and not m["lsm"][0]:
            rows[key[:3]].append(m["lsm"])
    for group in sorted(rows, key=lambda g: (int(g[0]), int(g[1]), float(g[2]))):
        r = np.array(rows[group])
        r = r[np.hypot(r[:, 1], r[:, 2]) < 1]
        texts, largest = [], 0.0
        for axis, frac in ((1, 4), (2, 5)):
            parts = []
            for f in sorted(set(r[:, frac])):
                b = float(r[r[:, frac] == f, axis].mean())
                largest = max(largest, abs(b))
                parts.append(f"{f:.2f}: {b:+.4f}")
            texts.append(", ".join(parts))
        print(f"| {group[0]} | {group[1]} | {group[2]} | {texts[0]} | {texts[1]} | {largest:.4f} |")


def cross_band_table(points):
    methods = OURS + PEERS
    print("\n#### Cross-band pairs: share within 1 working pixel (failures count as misses), "
          "and RMSE per axis of those\n")
    print("| s | template | pairs | n | " + " | ".join(methods) + " |")
    print("|" + "---|" * (len(methods) + 4))
    for group in sorted(grouped(points, "cross-band"), key=order):
        rows = grouped(points, "cross-band")[group]
        cells = []
        for k in methods:
            good = [m[k] for m in rows if k in m and not m[k][0] and np.hypot(m[k][1], m[k][2]) < 1]
            errors = np.array([[g[1], g[2]] for g in good]).ravel()
            cells.append(f"{100 * len(good) / len(rows):.1f} % ({rmse(errors):.3f})")
        print(f"| {group[0]} | {group[1]} | {group[4]} | {len(rows)} | " + " | ".join(cells) + " |")


def unrelated_table(points):
    print("\n#### Unrelated pairs (no valid match): share accepted (coefficient not 0) "
          "more than 3 working pixels off\n")
    print("| s | template | n | lsm | orientation | template + parabola, coefficient >= 0.6 |")
    print("|---|---|---|---|---|---|")
    rows = collections.defaultdict(list)
    for key, m in points.items():
        if key[3] == "unrelated":
            rows[key[:2]].append(m)
    for group in sorted(rows, key=lambda g: (int(g[0]), int(g[1]))):
        r = rows[group]

        def wrong(k, floor=0.0):
            return sum(1 for m in r if not m[k][0] and m[k][3] >= floor and
                       np.hypot(m[k][1], m[k][2]) > 3)
        print(f"| {group[0]} | {group[1]} | {len(r)} | {100 * wrong('lsm') / len(r):.2f} % | "
              f"{100 * wrong('orientation') / len(r):.2f} % | "
              f"{100 * wrong('template + parabola', 0.6) / len(r):.2f} % |")


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    points = read_results(sys.argv[1])
    seconds, pairs = add_skimage(sys.argv[1], points)
    print(f"\n(scikit-image's phase_cross_correlation on {pairs} pairs took {seconds:.1f} s on up to 8 processes)")
    same_band_table(points)
    bias_table(points)
    cross_band_table(points)
    unrelated_table(points)
    return 0


if __name__ == "__main__":
    sys.exit(main())
