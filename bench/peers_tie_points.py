#!/usr/bin/python3
"""Peers of the tie-point engine: Python loops over the same points doing the
engine's work with other libraries, one thread each, as a user would write
them.

    peers_tie_points.py FIRST SECOND POINTS.csv TEMPLATE SEARCH A B C D E F

POINTS.csv holds x1,y1 per line (full-resolution pixels of the first raster,
pixel i spanning [i, i + 1)); A..F is the guess that carries them into the
second raster, x2 = A x1 + B y1 + C, y2 = D x1 + E y1 + F. Prints one line per
peer: its name, points per second and the median distance, in pixels, of its
answers from the guess's (the guess being the truth, that distance is the
peer's error).

Every peer cuts the template from the first raster at whole pixels and checks
each match by the round trip: the second raster's window at the match, as a
template, found again in the first raster. The loops:
- opencv_warp: the second raster's search window warped into the first's
  frame through the guess (cv2.warpAffine, bilinear), cv2.matchTemplate
  (TM_CCOEFF_NORMED), cv2.minMaxLoc and a parabola through the peak and its
  neighbours on each axis; the round trip the same.
- opencv_whole_pixel: the windows cut at whole pixels (numpy slices, no
  turn), the peak of cv2.matchTemplate alone.
- skimage_phase: the template and the second raster's window of its size,
  warped as above, both under a Hann window (without one the correlation
  locks on the windows' borders), skimage's phase_cross_correlation refined
  to a twentieth of a pixel; the round trip the same.
"""
import os
import sys
import time

# One thread for every library, as the engine's one worker.
os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import cv2  # noqa: E402
import numpy as np  # noqa: E402
from skimage.filters import window as taper  # noqa: E402
from skimage.registration import phase_cross_correlation  # noqa: E402


def read(path):
    # OpenCV's own reader: GDAL's Python module and OpenCV's in one process
    # crash Debian's Python.
    pixels = cv2.imread(path, cv2.IMREAD_UNCHANGED)
    if pixels is None:
        sys.exit("cannot read " + path)
    return pixels


def corner(centre, side):
    return int(round(centre - side / 2))


def straight(pixels, x, y, side):
    """The side x side window of whole pixels nearest to centre (x, y), and
    that window's own centre."""
    left, top = corner(x, side), corner(y, side)
    return pixels[top:top + side, left:left + side], left + side / 2, top + side / 2


def warped(pixels, guess, x, y, side):
    """The side x side window of the second raster in the first's frame,
    centred on the first raster's (x, y): window pixel (i, j) shows the second
    raster at guess(x - side / 2 + i + 0.5, ...)."""
    a, b, c, d, e, f = guess
    ox, oy = x - side / 2 + 0.5, y - side / 2 + 0.5
    to_source = np.array([[a, b, a * ox + b * oy + c - 0.5],
                          [d, e, d * ox + e * oy + f - 0.5]])
    return cv2.warpAffine(pixels, to_source, (side, side),
                          flags=cv2.INTER_LINEAR | cv2.WARP_INVERSE_MAP,
                          borderMode=cv2.BORDER_REPLICATE)


def parabola(left, centre, right):
    bend = left - 2 * centre + right
    return 0.0 if bend >= 0 else 0.5 * (left - right) / bend


def peak(search, templ, refine):
    """The template's centre in the search window's pixels at the best match."""
    surface = cv2.matchTemplate(search, templ, cv2.TM_CCOEFF_NORMED)
    _, _, _, (px, py) = cv2.minMaxLoc(surface)
    dx = dy = 0.0
    if refine and 0 < px < surface.shape[1] - 1 and 0 < py < surface.shape[0] - 1:
        dx = parabola(*surface[py, px - 1:px + 2])
        dy = parabola(*surface[py - 1:py + 2, px])
    return px + dx + templ.shape[1] / 2, py + dy + templ.shape[0] / 2


def rate_and_error(loop, points):
    loop(points[:8])  # imports and caches warmed
    start = time.perf_counter()
    found = loop(points)
    seconds = time.perf_counter() - start
    error = np.hypot(found[:, 0] - points[:, 0], found[:, 1] - points[:, 1])
    return len(points) / seconds, float(np.median(error))


def main():
    first, second = read(sys.argv[1]), read(sys.argv[2])
    points = np.loadtxt(sys.argv[3], delimiter=",", ndmin=2)[:, :2]
    templ_side, search_side = int(sys.argv[4]), int(sys.argv[5])
    guess = [float(v) for v in sys.argv[6:12]]
    hann = taper("hann", (templ_side, templ_side))

    def opencv_warp(batch):
        found = np.empty_like(batch)
        for k, (x1, y1) in enumerate(batch):
            templ, _, _ = straight(first, x1, y1, templ_side)
            u, v = peak(warped(second, guess, x1, y1, search_side), templ, True)
            x, y = x1 - search_side / 2 + u, y1 - search_side / 2 + v
            back, cx, cy = straight(first, x, y, search_side)
            u, v = peak(back, warped(second, guess, x, y, templ_side), True)
            np.hypot(cx - search_side / 2 + u - x1, cy - search_side / 2 + v - y1)
            found[k] = x, y
        return found

    def opencv_whole_pixel(batch):
        a, b, c, d, e, f = guess
        found = np.empty_like(batch)
        for k, (x1, y1) in enumerate(batch):
            x2, y2 = a * x1 + b * y1 + c, d * x1 + e * y1 + f
            templ, _, _ = straight(first, x1, y1, templ_side)
            search, sx, sy = straight(second, x2, y2, search_side)
            u, v = peak(search, templ, False)
            mx, my = sx - search_side / 2 + u, sy - search_side / 2 + v
            back, cx, cy = straight(first, x1, y1, search_side)
            u, v = peak(back, straight(second, mx, my, templ_side)[0], False)
            np.hypot(cx - search_side / 2 + u - x1, cy - search_side / 2 + v - y1)
            # The match carried back into the first raster's frame.
            found[k] = x1 + (mx - x2), y1 + (my - y2)
        return found

    def skimage_phase(batch):
        found = np.empty_like(batch)
        for k, (x1, y1) in enumerate(batch):
            templ, _, _ = straight(first, x1, y1, templ_side)
            moving = warped(second, guess, x1, y1, templ_side)
            shift, _, _ = phase_cross_correlation(templ * hann, moving * hann,
                                                  upsample_factor=20)
            x, y = x1 - shift[1], y1 - shift[0]
            back, cx, cy = straight(first, x, y, templ_side)
            shift, _, _ = phase_cross_correlation(warped(second, guess, x, y, templ_side) * hann,
                                                  back * hann, upsample_factor=20)
            np.hypot(cx - shift[1] - x1, cy - shift[0] - y1)
            found[k] = x, y
        return found

    cv2.setNumThreads(1)
    for name, loop in (("opencv_warp", opencv_warp), ("opencv_whole_pixel", opencv_whole_pixel),
                       ("skimage_phase", skimage_phase)):
        print("%s %.1f %.3f" % ((name,) + rate_and_error(loop, points)))


if __name__ == "__main__":
    main()
