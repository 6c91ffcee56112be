#!/usr/bin/python3
"""The least-squares matcher's precision on windows cut from real rasters.

Windows with exact sub-pixel truth: the same grey source read at factor s
from two origins a whole number of full-resolution pixels apart, so that the
second working image shows the first moved by k / s working pixels. The
template is cut from the first, the search window from the second around the
template's whole-pixel guess; Gaussian noise of sigma grey levels is added to
both independently, after the block means, and the pixels rounded.

For each template size and noise it prints the RMSE per axis against the
Cramer-Rao bound of the template's own pixels (variance >= 2 sigma^2 / sum of
squared gradients of the noise-free template, noise in both windows), phase
correlation (scikit-image, plain and with a Hann window, on template-sized
windows) on the same windows, and how the reported sigma compares with the
actual error: actual RMS / reported RMS in bins of reported sigma, pure
shifts pooled over noise levels, and the share of axes off by more than three
sigma. Then the time per least-squares match at the default chain's +-2 px.

  PYTHONPATH=build/python /usr/bin/python3 studies/lsm_precision.py [--quick]
"""
import argparse
import concurrent.futures
import time

import numpy as np

import real_pairs

SOURCES = ("sp27", "cea", "erdas", "landsat", "aero1", "earth")
TEMPLATES = (21, 31, 65)
NOISE = (0.0, 2.0, 4.0, 8.0)
FACTORS = (2, 4)
#: The search window reaches this far past the template on every side.
REACH = 10
#: Bins of reported sigma (working pixels).
BINS = (0.0, 0.005, 0.01, 0.02, 0.04, 0.08, 0.2)


def working_images(name):
    """The source `name` at each factor, from origins (0, 0) and any offset:
    a function of (factor, offset) returning the two working images."""
    pixels = real_pairs.read_source(name).pixels
    return pixels


def with_noise(image, sigma, rng):
    if sigma <= 0:
        return image.astype(np.uint8)
    return np.clip(np.rint(image + rng.normal(0.0, sigma, image.shape)), 0, 255).astype(np.uint8)


def cut(pixels, t, sigma, rng):
    """One trial: (template, search, truth x, y, clean template) or None."""
    s = int(rng.choice(FACTORS))
    ox, oy = (int(rng.integers(-6 * s, 6 * s + 1)) for _ in range(2))
    h, w = pixels.shape
    m = 8 * s
    a = real_pairs.working(pixels[m:h - m, m:w - m], s)
    b = real_pairs.working(pixels[m + oy:h - m + oy, m + ox:w - m + ox], s)
    side = t + 2 * REACH
    room = min(a.shape) - side - 16
    if room <= 16:
        return None
    x0, y0 = (int(rng.integers(REACH + 8, REACH + 8 + room)) for _ in range(2))
    clean = a[y0:y0 + t, x0:x0 + t]
    if clean.std() < 2.0:
        return None
    # The template centre (x0 + t / 2) lies at x0 + t / 2 - ox / s in b.
    gx, gy = int(np.floor(x0 - ox / s + 0.5)), int(np.floor(y0 - oy / s + 0.5))
    xb, yb = gx - REACH, gy - REACH
    if xb < 0 or yb < 0 or xb + side > b.shape[1] or yb + side > b.shape[0]:
        return None
    template = with_noise(clean, sigma, rng)
    search = with_noise(b[yb:yb + side, xb:xb + side], sigma, rng)
    truth = (x0 + t / 2 - ox / s - xb, y0 + t / 2 - oy / s - yb)
    guess = b[gy:gy + t, gx:gx + t]
    return template, search, truth, clean, with_noise(guess, sigma, rng), (gx - xb, gy - yb), s


def phase_error(template, window, origin, truth, t, hann):
    from skimage.filters import window as taper
    from skimage.registration import phase_cross_correlation
    a, b = template.astype(float), window.astype(float)
    if hann:
        wn = taper("hann", a.shape)
        a, b = (a - a.mean()) * wn, (b - b.mean()) * wn
    shift = phase_cross_correlation(a, b, upsample_factor=100, return_error=False)
    x, y = origin[0] + t / 2 - shift[1], origin[1] + t / 2 - shift[0]
    return x - truth[0], y - truth[1]


def gradient_sums(pixels):
    gy, gx = np.gradient(pixels.astype(float))
    return float((gx ** 2).sum()), float((gy ** 2).sum())


def trials(job):
    """Rows (t, sigma, ex, ey, sx, sy, accepted, gx, gy, pcc ex, ey, hann ex, ey)."""
    import fzimage._fzimage as native
    name, t, sigma, count, seed = job
    rng = np.random.default_rng(seed)
    pixels = working_images(name)
    rows = []
    tries = 0
    while len(rows) < count and tries < 20 * count:
        tries += 1
        made = cut(pixels, t, sigma, rng)
        if made is None:
            continue
        template, search, truth, clean, guess, origin, s = made
        x, y, c, sx, sy, _, _ = native._match_precision(template, search, "lsm")
        ok = c > 0 and sx is not None
        ex, ey = (x - truth[0], y - truth[1]) if ok else (np.nan, np.nan)
        pe = phase_error(template, guess, origin, truth, t, False)
        he = phase_error(template, guess, origin, truth, t, True)
        rows.append((t, sigma, ex, ey, sx if ok else np.nan, sy if ok else np.nan, float(ok),
                     *gradient_sums(clean), *pe, *he, s))
    return rows


def rms(v):
    v = np.asarray(v)
    v = v[np.isfinite(v)]
    return float(np.sqrt(np.mean(v ** 2))) if len(v) else np.nan


def report(rows):
    r = np.array(rows)
    print("1. Error against the Cramer-Rao bound (working px), per template size and noise")
    print(f"{'t':>3} {'sigma':>5} {'n':>5} {'acc%':>5} {'rmse x':>7} {'rmse y':>7} {'crb x':>7} "
          f"{'crb y':>7} {'/crb x':>6} {'/crb y':>6} {'pcc':>7} {'hann':>7} {'/peer':>6} "
          f"{'act/rep':>7} {'>3s %':>6}")
    for t in TEMPLATES:
        for sigma in NOISE:
            g = r[(r[:, 0] == t) & (r[:, 1] == sigma)]
            if not len(g):
                continue
            acc = g[g[:, 6] > 0]
            good = acc[(np.abs(acc[:, 2]) < 1) & (np.abs(acc[:, 3]) < 1)]
            noise2 = sigma ** 2 + 1 / 12  # the rounding of the block means
            crb = [np.sqrt(np.mean(2 * noise2 / good[:, 7 + k])) for k in range(2)]
            e = [rms(good[:, 2 + k]) for k in range(2)]
            pcc = rms(np.concatenate([g[:, 9], g[:, 10]]))
            hann = rms(np.concatenate([g[:, 11], g[:, 12]]))
            both = rms(np.concatenate([good[:, 2], good[:, 3]]))
            errs = np.concatenate([good[:, 2], good[:, 3]])
            sig = np.concatenate([good[:, 4], good[:, 5]])
            print(f"{t:>3} {sigma:>5.0f} {len(g):>5} {100 * len(acc) / len(g):>5.1f} "
                  f"{e[0]:>7.4f} {e[1]:>7.4f} {crb[0]:>7.4f} {crb[1]:>7.4f} "
                  f"{e[0] / crb[0]:>6.2f} {e[1] / crb[1]:>6.2f} {pcc:>7.4f} {hann:>7.4f} "
                  f"{both / min(pcc, hann):>6.2f} {rms(errs) / rms(sig):>7.2f} "
                  f"{100 * np.mean(np.abs(errs) > 3 * sig):>6.1f}")
    print("\n2. Actual RMS / reported RMS per bin of reported sigma (working px), both axes")
    header = " ".join(f"{lo:.3f}-{hi:.3f}" for lo, hi in zip(BINS[:-1], BINS[1:]))
    print(f"{'t':>3} {'sigma':>5}  {header}")
    for t in TEMPLATES + (0,):
        for sigma in NOISE + (-1.0,):
            g = r[((r[:, 0] == t) | (t == 0)) & ((r[:, 1] == sigma) | (sigma < 0)) & (r[:, 6] > 0)]
            g = g[(np.abs(g[:, 2]) < 1) & (np.abs(g[:, 3]) < 1)]
            if not len(g) or (t == 0) != (sigma < 0):
                continue
            errs = np.concatenate([g[:, 2], g[:, 3]])
            sig = np.concatenate([g[:, 4], g[:, 5]])
            cells = []
            for lo, hi in zip(BINS[:-1], BINS[1:]):
                inside = (sig >= lo) & (sig < hi)
                cells.append(f"{rms(errs[inside]) / rms(sig[inside]):>5.2f} ({inside.sum():>4})"
                             if inside.sum() >= 30 else f"{'':>12}")
            label = "all" if t == 0 else str(t)
            print(f"{label:>3} {'all' if sigma < 0 else f'{sigma:.0f}':>5}  " + " ".join(cells))


def timing(pixels_name="sp27"):
    import fzimage._fzimage as native
    import fzimage
    rng = np.random.default_rng(5)
    pixels = working_images(pixels_name)
    print("\n3. Time per least-squares match, search +-2 px as in the default chain (us)")
    for t in TEMPLATES:
        made = None
        while made is None:
            made = cut(pixels, t, 4.0, rng)
        template, search = made[0], made[1]
        inner = search[REACH - 2:REACH + t + 2, REACH - 2:REACH + t + 2].copy()
        tw, sw = fzimage.Window(template), fzimage.Window(inner)
        repeats = 2000 if t < 60 else 500
        native._native_match_seconds(tw, sw, "lsm", False, 50)
        best = min(native._native_match_seconds(tw, sw, "lsm", False, repeats) for _ in range(5))
        print(f"{t:>3} {1e6 * best / repeats:>8.1f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quick", action="store_true", help="fewer trials")
    parser.add_argument("--threads", type=int, default=6)
    args = parser.parse_args()
    count = 25 if args.quick else 80
    jobs = [(name, t, sigma, count, 1000 * i + 17 * j + k)
            for i, name in enumerate(SOURCES) for j, t in enumerate(TEMPLATES)
            for k, sigma in enumerate(NOISE)]
    start = time.time()
    with concurrent.futures.ProcessPoolExecutor(max_workers=args.threads) as pool:
        rows = [row for rs in pool.map(trials, jobs) for row in rs]
    report(rows)
    timing()
    print(f"\n{len(rows)} trials in {time.time() - start:.0f} s")


if __name__ == "__main__":
    main()
