#!/usr/bin/python3
"""Peers of the tie-point engine: a Python loop over the same points and
windows with scikit-image's phase_cross_correlation and with OpenCV's Python
matchTemplate, one thread each, as a user would write it.

    peers_tie_points.py FIRST SECOND POINTS.csv TEMPLATE SEARCH

POINTS.csv holds x1,y1,predicted_x2,predicted_y2 per line (full-resolution
pixels). Prints one line per peer: its name and points per second. The
windows are cut at whole pixels (numpy slices, no turn), which costs the
peers less than the engine's turned search windows.
"""
import sys
import time

import cv2
import numpy as np
from skimage.registration import phase_cross_correlation


def read(path):
    # OpenCV's own reader: GDAL's Python module and OpenCV's in one process
    # crash Debian's Python.
    pixels = cv2.imread(path, cv2.IMREAD_UNCHANGED)
    if pixels is None:
        sys.exit("cannot read " + path)
    return pixels


def window(pixels, x, y, side):
    left, top = int(round(x - side / 2)), int(round(y - side / 2))
    return pixels[top:top + side, left:left + side]


def rate(loop, points):
    loop(points[:8])  # imports and caches warmed
    start = time.perf_counter()
    loop(points)
    return len(points) / (time.perf_counter() - start)


def main():
    first, second = read(sys.argv[1]), read(sys.argv[2])
    points = np.loadtxt(sys.argv[3], delimiter=",", ndmin=2)
    templ_side, search_side = int(sys.argv[4]), int(sys.argv[5])

    def skimage_loop(batch):
        for x1, y1, x2, y2 in batch:
            # Phase correlation wants windows of one size: the template and
            # the second raster's window of that size at the prediction,
            # refined to a twentieth of a pixel.
            phase_cross_correlation(window(first, x1, y1, templ_side),
                                    window(second, x2, y2, templ_side), upsample_factor=20)

    def opencv_loop(batch):
        for x1, y1, x2, y2 in batch:
            surface = cv2.matchTemplate(window(second, x2, y2, search_side),
                                        window(first, x1, y1, templ_side), cv2.TM_CCOEFF_NORMED)
            cv2.minMaxLoc(surface)

    cv2.setNumThreads(1)
    print("skimage_phase_cross_correlation %.1f" % rate(skimage_loop, points))
    print("opencv_python_matchTemplate %.1f" % rate(opencv_loop, points))


if __name__ == "__main__":
    main()
