#!/usr/bin/python3
"""Cross-band matching on windows of real Landsat 7 ETM+ bands, exact truth.

Each case crops a template of t working px from one band at a whole
full-resolution place and a search window of t + 32 px from another band,
its origin 16 working px up and left plus a whole full-resolution offset of
up to 12 working px: at factor s (block means of s x s, as GDAL's average
read) the truth is a shift of k / s working px. Templates over the sea (NIR
dark in more than a fifth) are skipped: nothing there is shared. Unrelated
cases cut the search where the template's footprint is not.

Reports, per band pair, factor and template: share within 1 px (accepted),
rejected, accepted and wrong, for fzimage's "orientation" and "crossband"
matchers (at the tool's threshold 0.6) and scikit-image's phase correlation
(template against the same-size window at the search centre; it never
rejects). Unrelated cases: share accepted (all wrong). Then crossband's
curve on the visible against near-infrared pairs (bands 1, 2, 3 against
4): per factor and template, the share of right matches accepted and of
unrelated cases accepted at the default threshold and above it (the
matcher itself rejects below its default, whatever fzimage.match asks;
where the orientation alone reaches the default, the coefficient is the
orientation's, as the tool's --threshold above 0.6 sees it).

Debian packages: r-cran-stars, python3-gdal, python3-numpy, python3-skimage.
Usage: PYTHONPATH=build/python /usr/bin/python3 studies/cross_band.py [--count N]
"""
import argparse
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import real_pairs  # noqa: E402

PAIRS = [(3, 4), (2, 4), (1, 4), (4, 5), (1, 5), (2, 7)]
FACTORS = (1, 2)
TEMPLATES = (31, 48, 65)
SLACK, OFFSET = 16, 12
MATCHERS = ("orientation", "crossband")
THRESHOLD = 0.6
CURVE = (0.6, 0.625, 0.65, 0.675, 0.7)
VISIBLE_NIR = {(1, 4), (2, 4), (3, 4)}


def reduce(a, s):
    h, w = (n // s * s for n in a.shape)
    return np.rint(a[:h, :w].reshape(h // s, s, w // s, s).mean(axis=(1, 3))).astype(np.uint8)


def cases(bands, first, second, s, t, n, rng, related):
    """(template, search, truth x, truth y) of the template centre in the search."""
    a, b, sea = bands[first], bands[second], bands[4] < 25
    h, w = a.shape
    side, reach = (t + 2 * SLACK) * s, (SLACK + OFFSET) * s
    out = []
    while len(out) < n:
        if related:
            x0 = int(rng.integers(reach, w - t * s - reach))
            y0 = int(rng.integers(reach, h - t * s - reach))
            if sea[y0:y0 + t * s, x0:x0 + t * s].mean() > 0.2:
                continue
            dx, dy = (int(v) for v in rng.integers(-OFFSET * s, OFFSET * s + 1, 2))
            sx, sy = x0 - SLACK * s + dx, y0 - SLACK * s + dy
        else:
            x0, y0 = int(rng.integers(0, w - t * s)), int(rng.integers(0, h - t * s))
            sx, sy = int(rng.integers(0, w - side)), int(rng.integers(0, h - side))
            if not (x0 + t * s <= sx or x0 >= sx + side or y0 + t * s <= sy or y0 >= sy + side):
                continue
        out.append((reduce(a[y0:y0 + t * s, x0:x0 + t * s], s),
                    reduce(b[sy:sy + side, sx:sx + side], s),
                    (x0 - sx) / s + t / 2, (y0 - sy) / s + t / 2))
    return out


def phase(template, search):
    from skimage.registration import phase_cross_correlation
    t = template.shape[0]
    c = (search.shape[0] - t) // 2
    window = search[c:c + t, c:c + t].astype(float)
    dy, dx = phase_cross_correlation(template.astype(float), window, upsample_factor=20,
                                     return_error=False)
    return c + t / 2 - dx, c + t / 2 - dy, True


def verdicts(found):
    """Within 1 px, rejected, accepted and wrong: shares of (ok, accepted) flags."""
    ok = np.array([f[0] for f in found]); acc = np.array([f[1] for f in found])
    return ok.mean(), 1 - acc.mean(), (acc & ~ok).mean()


def main():
    import fzimage
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--count", type=int, default=60, help="cases per row")
    args = parser.parse_args()
    rng = np.random.default_rng(20)
    bands = {b: real_pairs.landsat_band(b).pixels.astype(float) for p in PAIRS for b in p}
    names = MATCHERS + ("phase",)
    print("share within 1 px / rejected / accepted and wrong")
    print(f"{'bands':<6}{'s':>2}{'t':>4}  " + "  ".join(f"{n:>17}" for n in names))
    unrelated = {n: [] for n in names}
    curve = {}
    for first, second in PAIRS:
        for s in FACTORS:
            for t in TEMPLATES:
                row = []
                for related in (True, False):
                    found = {n: [] for n in names}
                    for tpl, search, tx, ty in cases(bands, first, second, s, t, args.count, rng,
                                                     related):
                        for n in names:
                            if n == "phase":
                                x, y, acc = phase(tpl, search)
                            elif n == "crossband":
                                # Its coefficient gives the verdict at every
                                # threshold of the curve.
                                m = fzimage.match(tpl, search, method=n, threshold=0.0)
                                x, y = m.x, m.y
                                c = m.coefficient if m.matched else 0.0
                                acc = c >= THRESHOLD
                                if (first, second) in VISIBLE_NIR:
                                    near = related and np.hypot(x - tx, y - ty) <= 1
                                    curve.setdefault((s, t), ([], []))[0 if related else 1] \
                                        .append((near, c))
                            else:
                                m = fzimage.match(tpl, search, method=n, threshold=THRESHOLD)
                                x, y, acc = m.x, m.y, m.matched
                            found[n].append((related and acc and np.hypot(x - tx, y - ty) <= 1,
                                             bool(acc)))
                    if related:
                        row = [verdicts(found[n]) for n in names]
                    else:
                        for n in names:
                            unrelated[n] += [f[1] for f in found[n]]
                print(f"b{first}/b{second:<3}{s:>2}{t:>4}  " + "  ".join(
                    f"{v[0]*100:5.1f}/{v[1]*100:5.1f}/{v[2]*100:4.1f}" for v in row), flush=True)
    print("unrelated, accepted (all wrong): " + ", ".join(
        f"{n} {np.mean(unrelated[n])*100:.2f} % of {len(unrelated[n])}" for n in names))
    print_curve(curve)


def print_curve(curve):
    """Right accepted / unrelated accepted, in %, per threshold."""
    print("crossband on bands 1, 2, 3 against 4: right accepted / unrelated accepted, %")
    print(f"{'s':>2}{'t':>4}  " + "  ".join(f"{f'>= {c}':>11}" for c in CURVE))
    for (s, t), (right, wrong) in sorted(curve.items()):
        print(f"{s:>2}{t:>4}  " + "  ".join(
            f"{np.mean([n and v >= c for n, v in right])*100:5.1f}/"
            f"{np.mean([v >= c for _, v in wrong])*100:4.1f}" for c in CURVE))


if __name__ == "__main__":
    main()
