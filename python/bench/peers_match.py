#!/usr/bin/python3
"""The peers a Python user would call instead of fzimage.match, timed over
the same windows: scikit-image's phase_cross_correlation and OpenCV's
matchTemplate. Run by bench_python.py in a process of its own (GDAL's,
OpenCV's and scikit-image's bindings are kept out of one process).

    /usr/bin/python3 peers_match.py WINDOWS.npz   -> JSON of seconds per call
"""

import json
import sys
import time

import numpy as np


def per_call(function, pairs, repeats):
    start = time.perf_counter()
    for _ in range(repeats):
        for template, search in pairs:
            function(template, search)
    return (time.perf_counter() - start) / (repeats * len(pairs))


def main(path):
    import cv2
    from skimage.registration import phase_cross_correlation

    cv2.setNumThreads(1)
    data = np.load(path)
    pairs = list(zip(data["templates"], data["searches"]))
    side = pairs[0][0].shape[0]

    def opencv(template, search):
        scores = cv2.matchTemplate(search, template, cv2.TM_CCOEFF_NORMED)
        return cv2.minMaxLoc(scores)

    def skimage(template, search):
        # Phase correlation needs equal shapes: the search window's centre
        # against the template, refined to a tenth of a pixel.
        top = (search.shape[0] - side) // 2
        centre = search[top:top + side, top:top + side]
        return phase_cross_correlation(centre, template, upsample_factor=10)

    print(json.dumps({"opencv_matchTemplate": per_call(opencv, pairs, 5),
                      "skimage_phase_cross_correlation": per_call(skimage, pairs, 5)}))


if __name__ == "__main__":
    main(sys.argv[1])
