"""python3 -m fzimage.tiepoints: a dataset's tie points on a Dask cluster.

    /usr/bin/python3 -m fzimage.tiepoints --scheduler tcp://HOST:8786 --csv points.csv a.tif b.tif c.tif

The options are the tool's (fz-tiepoints): --pairs auto, --grid 10x10,
--template 96 or 96x64, --search, --threshold, --factor, --model, --tolerance,
--no-round-trip, --csv, and the adjustment's --adjust, --reference (repeatable),
--gcp (repeatable), --adjust-model, --adjust-loss, --correct, --correct-format,
--correct-mode and --report, which adjust the gathered points on the client
(fzimage.adjust) and write the tool's JSON report and corrected rasters; the
older spellings (--pairs automatic, --grid 10 10) still work, with a note.
The workers open the rasters by their absolute paths, so they must see them
there (a shared file system, or GDAL's virtual file systems such as
/vsicurl/). Without --scheduler an in-process cluster of
--workers threads runs the job. Writes the tool's CSV, one line per point
(pairs in the plan's order); a summary goes to stderr. Exit status 0 when
every pair was matched, 1 when a pair failed, the dataset cannot be planned,
the scheduler cannot be reached or was lost or a corrected raster cannot be
written, 2 for a usage error (a reference not in the dataset, a GCP file that
does not parse), in which case nothing is written.
"""

from __future__ import annotations

import argparse
import inspect
import re
import sys
import types

from . import _fzimage
from . import tiepoints as _engine_tiepoints  # the package's function, not yet this module
from .distributed import tiepoints_dataset


class _CallableModule(types.ModuleType):
    """This module, which importing it sets as the package's `tiepoints`
    attribute in place of the function of that name: called, it is that
    function, so that fzimage.tiepoints(first, second, ...) works whatever
    was imported."""

    def __call__(self, *args, **kwargs):
        return _engine_tiepoints(*args, **kwargs)


sys.modules[__name__].__class__ = _CallableModule
__signature__ = inspect.signature(_engine_tiepoints)

_PROGRAM = "fzimage.tiepoints"


def _note(text: str) -> None:
    print(f"{_PROGRAM}: note: {text}", file=sys.stderr)


def _size(text: str):
    """N or WxH, as the tool takes window and grid sizes."""
    match = re.fullmatch(r"\s*(\d+)\s*(?:[xX]\s*(\d+)\s*)?", text)
    if not match:
        raise argparse.ArgumentTypeError(f"expected N or WxH, got {text!r}")
    width = int(match.group(1))
    return width, int(match.group(2) or width)


def _old_grid(argv):
    """--grid C R, the old spelling, as --grid CxR: two whole numbers after
    --grid are taken as the grid, never as a raster named by digits."""
    argv = list(argv)
    for i, word in enumerate(argv[:-2]):
        if word == "--grid" and argv[i + 1].isdigit() and argv[i + 2].isdigit():
            columns, rows = argv[i + 1], argv.pop(i + 2)
            argv[i + 1] = f"{columns}x{rows}"
            _note(f"--grid {columns} {rows} is the old spelling; write --grid {columns}x{rows}")
            break
    return argv


def parse(argv):
    parser = argparse.ArgumentParser(prog=f"python3 -m {_PROGRAM}",
                                     description="Tie points over a dataset of rasters on Dask.")
    parser.add_argument("rasters", nargs="+", help="the dataset's rasters (at least two)")
    parser.add_argument("--scheduler", help="address of a Dask scheduler, tcp://HOST:PORT")
    parser.add_argument("--timeout", type=float, default=20.0,
                        help="seconds to wait for the scheduler to answer (20)")
    parser.add_argument("--workers", type=int, default=None,
                        help="threads of the in-process cluster (default: every core)")
    parser.add_argument("--csv", "-o", "--output", dest="output", default="-",
                        help="CSV file to write (default: stdout)")
    parser.add_argument("--pairs", choices=("auto", "automatic", "footprints", "consecutive"),
                        default="auto", help="auto, footprints or consecutive (auto)")
    default_grid = "x".join(map(str, _fzimage.GRID))
    parser.add_argument("--grid", type=_size, default=_fzimage.GRID,
                        help=f"points across and down each overlap, CxR ({default_grid})")
    parser.add_argument("--factor", type=float, default=1.0)
    parser.add_argument("--template", type=_size, default=_fzimage.TEMPLATE_SIZE,
                        help="template window, N or WxH working pixels")
    parser.add_argument("--search", type=_size, default=_fzimage.SEARCH_SIZE,
                        help="search window, N or WxH working pixels")
    parser.add_argument("--threshold", type=float, default=_fzimage.THRESHOLD)
    parser.add_argument("--model", choices=("affine", "projective", "none"), default="affine")
    parser.add_argument("--tolerance", type=float, default=1.0,
                        help="outlier distance from the model in pixels (1)")
    parser.add_argument("--no-round-trip", action="store_true", help="do not match each point back")
    parser.add_argument("--block-size", type=int, default=None, help="points per task")
    adjusting = parser.add_argument_group("adjustment", "one correction per raster")
    adjusting.add_argument("--adjust", action="store_true",
                           help="adjust the whole dataset from every pair's accepted points")
    adjusting.add_argument("--reference", action="append", default=[], metavar="FILE",
                           help="a raster held fixed; repeatable (default: the first raster "
                                "of each connected component)")
    adjusting.add_argument("--gcp", action="append", default=[], metavar="FILE",
                           help="ground control points: a raster with GCPs or a CSV of raster, "
                                "pixel, line, map_x, map_y; repeatable")
    adjusting.add_argument("--adjust-model", choices=("shift", "affine", "projective"),
                           default="shift")
    adjusting.add_argument("--adjust-loss", choices=("huber", "cauchy"), default="huber")
    adjusting.add_argument("--correct", metavar="DIR",
                           help="write every adjusted raster into DIR, named after it")
    adjusting.add_argument("--correct-format", choices=("VRT", "GTiff"), default="VRT")
    adjusting.add_argument("--correct-mode", choices=("georeference", "warp"),
                           default="georeference")
    adjusting.add_argument("--report", metavar="FILE", help="the adjustment's figures as JSON")
    args = parser.parse_args(_old_grid(sys.argv[1:] if argv is None else argv))
    adjust_only = [flag for flag, given in (
        ("--reference", args.reference), ("--gcp", args.gcp), ("--correct", args.correct),
        ("--report", args.report)) if given]
    if adjust_only and not args.adjust:
        parser.error(f"{adjust_only[0]} needs --adjust")
    if args.pairs == "automatic":
        _note("--pairs automatic is the old spelling; write --pairs auto")
    args.pairs = "automatic" if args.pairs == "auto" else args.pairs
    return args


def main(argv=None) -> int:
    args = parse(argv)
    try:
        result = tiepoints_dataset(
            args.rasters, args.scheduler, pairs=args.pairs, grid=args.grid,
            block_size=args.block_size, n_workers=args.workers, connect_timeout=args.timeout,
            factor=args.factor, template_size=args.template, search_size=args.search,
            threshold=args.threshold, outlier_tolerance=args.tolerance,
            forward_backward=not args.no_round_trip,
            model=None if args.model == "none" else args.model)
    except (OSError, ValueError) as error:
        # SchedulerLost is a ConnectionError, an OSError: one line as well.
        print(f"{_PROGRAM}: {error}", file=sys.stderr)
        return 1
    status = _adjusted(args, result) if args.adjust else 0
    if status == 2:
        return status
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
    return 1 if failed or status else 0


def _adjusted(args, result) -> int:
    """Adjusts the job's points as --adjust and its options say, writing the
    report and corrected rasters, with a line per raster on stderr; 2 when
    the request cannot be (nothing is written then), 1 when an output
    cannot be written."""
    from . import adjust
    try:
        report = adjust(result, references=args.reference, gcp=args.gcp,
                        model=args.adjust_model, loss=args.adjust_loss, report=args.report,
                        correct=args.correct, correct_format=args.correct_format,
                        correct_mode=args.correct_mode)
    except (ValueError, FileNotFoundError) as error:  # a GCP file not there is usage too
        print(f"{_PROGRAM}: --adjust: {error}", file=sys.stderr)
        return 2
    except OSError as error:
        print(f"{_PROGRAM}: --adjust: {error}", file=sys.stderr)
        return 1
    for note in report["notes"]:
        print(f"{_PROGRAM}: note: {note}", file=sys.stderr)
    for raster in report["rasters"]:
        print(f"adjusted {raster['path']}: {raster['model']}"
              f"{' (fixed)' if raster['fixed'] else ''}, {raster['shift_px'][0]:+.3f} "
              f"{raster['shift_px'][1]:+.3f} px; rms {raster['rms_before_px']:.3f} -> "
              f"{raster['rms_after_px']:.3f} px over {raster['points']} points of "
              f"{raster['pairs']} pairs", file=sys.stderr)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        sys.exit(130)
