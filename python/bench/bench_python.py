#!/usr/bin/python3
"""Benchmarks of the Python package, each beside its baseline in the same
run, reporting the ratio:

- fzimage.match of 64 x 64 in 256 x 256 against the same C++ call on the
  same windows (call overhead), per method;
- Image.window against the C++ get of the same window;
- the same matches on one Python thread against two and four threads;
- the same matches beside OpenCV's matchTemplate and scikit-image's
  phase_cross_correlation (peers_match.py, in a process of its own);
- the Dask dataset job: points per second on 1, 2 and 4 worker processes,
  and against the in-process engine on one core.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/bench_python.py [--quick]
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
from osgeo import gdal

import fzimage
import fzimage.distributed as fzd

gdal.UseExceptions()


def texture(width, height, seed=3):
    rng = np.random.default_rng(seed)
    noise = rng.random((height + 4, width + 4))
    summed = np.pad(noise.cumsum(0).cumsum(1), ((1, 0), (1, 0)))
    box = summed[5:, 5:] - summed[:-5, 5:] - summed[5:, :-5] + summed[:-5, :-5]
    return ((box - box.min()) / (box.max() - box.min()) * 255).astype(np.uint8)


def write(path, pixels, origin=None):
    dataset = gdal.GetDriverByName("GTiff").Create(path, pixels.shape[1], pixels.shape[0], 1,
                                                   gdal.GDT_Byte, ["TILED=YES"])
    if origin is not None:
        dataset.SetGeoTransform((origin[0], 1, 0, -origin[1], 0, -1))
    dataset.GetRasterBand(1).WriteArray(pixels)
    dataset = None
    return path


def best(function, rounds=5):
    """The fastest of several rounds: the figure least disturbed by the machine."""
    return min(function() for _ in range(rounds))


def timed(function, repeats):
    def run():
        start = time.perf_counter()
        for _ in range(repeats):
            function()
        return time.perf_counter() - start
    return run


def call_overhead(folder, repeats):
    pixels = texture(1024, 1024)
    path = write(os.path.join(folder, "a.tif"), pixels)
    rows = []
    with fzimage.Image(path, factor=1.0) as image:
        templates = [image.window(300 + 40 * i, 400, 64, 64) for i in range(8)]
        searches = [image.window(303 + 40 * i, 396, 256, 256) for i in range(8)]
        for method in ("pyramid", "template"):
            native = best(lambda: sum(fzimage._fzimage._native_match_seconds(t, s, method, True, repeats)
                                      for t, s in zip(templates, searches)))
            python = best(timed(lambda: [fzimage.match(t, s, method=method)
                                         for t, s in zip(templates, searches)], repeats))
            rows.append((f"match {method} 64 in 256, Python / C++", python, native))
        arrays = [(np.ascontiguousarray(t.pixels), np.ascontiguousarray(s.pixels))
                  for t, s in zip(templates, searches)]
        python = best(timed(lambda: [fzimage.match(t, s) for t, s in arrays], repeats))
        native = best(lambda: sum(fzimage._fzimage._native_match_seconds(t, s, "pyramid", True, repeats)
                                  for t, s in zip(templates, searches)))
        rows.append(("match pyramid on numpy arrays, Python / C++", python, native))
        for side in (64, 256):
            n = repeats * 8
            native = best(lambda: image._native_window_seconds(500.5, 500.5, side, side, n))
            python = best(timed(lambda: image.window(500.5, 500.5, side, side), n))
            rows.append((f"window {side} x {side}, Python / C++", python, native))
    return rows, arrays


def threads_rows(arrays, repeats):
    """The same matches on one Python thread and split over two and four:
    the GIL released, they run side by side."""
    from concurrent.futures import ThreadPoolExecutor
    work = arrays * repeats
    rows = []

    def run(count):
        def go():
            start = time.perf_counter()
            with ThreadPoolExecutor(count) as pool:
                list(pool.map(lambda ts: fzimage.match(ts[0], ts[1]), work))
            return time.perf_counter() - start
        return go

    one = best(run(1))
    for count in (2, 4):
        rows.append((f"{len(work)} pyramid matches on 1 thread / on {count} threads",
                     one, best(run(count))))
    return rows


def peers(folder, arrays, repeats):
    path = os.path.join(folder, "windows.npz")
    np.savez(path, templates=np.stack([t for t, _ in arrays]),
             searches=np.stack([s for _, s in arrays]))
    peer = subprocess.run(["/usr/bin/python3", os.path.join(os.path.dirname(__file__),
                                                            "peers_match.py"), path],
                          capture_output=True, text=True, check=True)
    seconds = json.loads(peer.stdout.strip().splitlines()[-1])
    ours = {m: best(timed(lambda: [fzimage.match(t, s, method=m) for t, s in arrays],
                          repeats)) / (repeats * len(arrays))
            for m in ("pyramid", "template")}
    return [(f"{peer_name} / fzimage.match {m}", seconds[peer_name], ours[m])
            for peer_name in seconds for m in ours]


def dask_rows(folder, count, grid):
    big = texture(260 * count + 600, 1100)
    paths = [write(os.path.join(folder, f"crop{i}.tif"), big[20 + 9 * i:1020 + 9 * i,
                                                              40 + 260 * i:640 + 260 * i],
                   origin=(40 + 260 * i, 20 + 9 * i)) for i in range(count)]
    planned = fzd.plan(paths, grid=grid)
    points = sum(len(p["points"]) for p in planned["pairs"])

    def engine(threads):
        start = time.perf_counter()
        for pair in planned["pairs"]:
            fzimage.tiepoints(paths[pair["first"]], paths[pair["second"]],
                              points=pair["points"], mapping=pair["mapping"], threads=threads)
        return time.perf_counter() - start

    engine(1)  # the rasters in the page cache
    engine_seconds = {threads: engine(threads) for threads in (1, 4)}
    # The machine's own scaling, for the Dask rows: the engine's threads
    # share nothing but the cores.
    rows_engine = [("in-process engine: 4 threads against 4 x one thread (points/s)",
                    points / engine_seconds[4], 4 * points / engine_seconds[1])]

    from dask.distributed import Client, LocalCluster
    rows, rates = rows_engine, {}
    for workers in (1, 2, 4):
        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                          dashboard_address=":0") as cluster, Client(cluster) as client:
            client.wait_for_workers(workers)
            fzd.tiepoints_dataset(paths[:2], client, grid=(2, 2))  # workers import fzimage
            start = time.perf_counter()
            fzd.tiepoints_dataset(paths, client, grid=grid)
            seconds = time.perf_counter() - start
        rates[workers] = points / seconds
        rows.append((f"Dask {workers} worker(s): {rates[workers]:.0f} points/s, "
                     f"against {workers} x one worker", rates[workers], workers * rates[1]))
        if workers == 1:
            rows.append(("Dask on 1 worker / in-process engine on 1 thread", seconds,
                         engine_seconds[1]))
    return rows, points


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true", help="fewer repeats and points")
    args = parser.parse_args()
    repeats = 20 if args.quick else 100
    with tempfile.TemporaryDirectory() as folder:
        rows, arrays = call_overhead(folder, repeats)
        rows += threads_rows(arrays, repeats)
        rows += peers(folder, arrays, max(2, repeats // 10))
        dask, points = dask_rows(folder, 5, (10, 10) if args.quick else (32, 32))
        rows += dask
    width = max(len(r[0]) for r in rows)
    print(f"{'measure':<{width}}  {'ours/peer':>10}  {'baseline':>10}  ratio")
    for name, value, baseline in rows:
        print(f"{name:<{width}}  {value:10.4g}  {baseline:10.4g}  {value / baseline:.3f}")
    print(f"({points} points in the Dask dataset; times in seconds)")


if __name__ == "__main__":
    main()
