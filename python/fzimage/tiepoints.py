"""python3 -m fzimage.tiepoints: a dataset's tie points on a Dask cluster.

    /usr/bin/python3 -m fzimage.tiepoints --scheduler tcp://HOST:8786 -o points.csv a.tif b.tif c.tif

The workers open the rasters by the paths given, so they must see them there
(a shared file system, or GDAL's virtual file systems such as /vsicurl/).
Without --scheduler an in-process cluster of --workers processes runs the
job. Writes one CSV line per point (pairs in the plan's order); a summary
goes to stderr. Exit status 0 when every pair was matched, 1 when a pair
failed or the dataset cannot be planned, 2 for a usage error.
"""

from __future__ import annotations

import argparse
import sys

from . import _fzimage
from .distributed import tiepoints_dataset


def parse(argv):
    parser = argparse.ArgumentParser(prog="python3 -m fzimage.tiepoints",
                                     description="Tie points over a dataset of rasters on Dask.")
    parser.add_argument("rasters", nargs="+", help="the dataset's rasters (at least two)")
    parser.add_argument("--scheduler", help="address of a Dask scheduler, tcp://HOST:PORT")
    parser.add_argument("--workers", type=int, default=None,
                        help="worker processes of the in-process cluster (default: every core)")
    parser.add_argument("-o", "--output", default="-", help="CSV file to write (default: stdout)")
    parser.add_argument("--pairs", choices=("automatic", "footprints", "consecutive"),
                        default="automatic")
    parser.add_argument("--grid", type=int, nargs=2, metavar=("COLUMNS", "ROWS"), default=_fzimage.GRID)
    parser.add_argument("--factor", type=float, default=1.0)
    parser.add_argument("--template", type=int, default=_fzimage.TEMPLATE_SIZE, help="template side, working pixels")
    parser.add_argument("--search", type=int, default=_fzimage.SEARCH_SIZE, help="search side, working pixels")
    parser.add_argument("--threshold", type=float, default=_fzimage.THRESHOLD)
    parser.add_argument("--model", choices=("affine", "projective", "none"), default="affine")
    parser.add_argument("--block-size", type=int, default=None, help="points per task")
    return parser.parse_args(argv)


def main(argv=None) -> int:
    args = parse(argv)
    client = None
    if args.scheduler:
        from dask.distributed import Client
        client = Client(args.scheduler, timeout="60s")
    try:
        result = tiepoints_dataset(
            args.rasters, client, pairs=args.pairs, grid=tuple(args.grid),
            block_size=args.block_size, n_workers=args.workers, factor=args.factor,
            template_size=args.template, search_size=args.search, threshold=args.threshold,
            model=None if args.model == "none" else args.model)
    except (OSError, ValueError) as error:
        print(f"fzimage.tiepoints: {error}", file=sys.stderr)
        return 1
    finally:
        if client is not None:
            client.close()
    result.to_csv(sys.stdout if args.output == "-" else args.output)
    failed = False
    for pair in result.pairs:
        summary = pair["summary"]
        print(f"pair {pair['first']}-{pair['second']}: {summary['accepted']} of "
              f"{summary['points']} accepted", file=sys.stderr)
        for failure in pair["failures"]:
            failed = True
            print(f"  failed: {failure}", file=sys.stderr)
    for note in result.notes:
        print(f"note: {note}", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
