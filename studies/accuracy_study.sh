#!/usr/bin/env bash
# The matchers' accuracy on rasters with known shifts and turns, at s = 4:
# writes the study's rasters into a fresh folder with fz_accuracy_study,
# measures on them as they are, adds AVERAGE overviews (2 4 8 16) with
# gdaladdo and measures again, then measures the least-squares and
# cross-band matchers beside the peers (OpenCV's phase correlation, and
# scikit-image's through studies/precision_peers.py). Prints markdown
# tables; takes about three minutes, most of it scikit-image's.
#
#   ./run.sh accuracy                      builds the program, then runs this
#   studies/accuracy_study.sh [PROGRAM]    PROGRAM: build-bench/studies/fz_accuracy_study
#
# The rasters (about 100 MB with overviews) and the peers' windows (about
# 200 MB) go to a folder made under
# $FZ_BENCH_DIR (else $TMPDIR, else /tmp), removed at the end.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

parent=${FZ_BENCH_DIR:-${TMPDIR:-/tmp}}
mkdir -p "$parent"
dir=$(mktemp -d "$parent/fz_accuracy.XXXXXX")
trap 'rm -rf "$dir"' EXIT

study=${1:-build-bench/studies/fz_accuracy_study}
[[ -x $study ]] || { echo "no study program at $study: build it with ./run.sh accuracy" >&2; exit 1; }
"$study" write "$dir" >&2

"$study" measure "$dir" "Rasters without overviews"
for raster in "$dir"/*.tif; do
    gdaladdo -q -r average "$raster" 2 4 8 16
done
"$study" measure "$dir" "The same rasters with AVERAGE overviews (gdaladdo -r average, 2 4 8 16)"

# The least-squares and cross-band matchers beside the phase-correlation
# peers, at s = 4 from those overviews and at s = 3 from copies with a
# factor-3 overview alone: gdaladdo computes each level from the one before
# when it can, so a factor 3 beside 2 and 4 would not be a box mean of 3 x 3
# pixels (nor 4 after it one of 4 x 4). scikit-image runs on the windows the
# study writes out.
mkdir "$dir/s3" "$dir/precision"
for raster in "$dir"/*.tif; do
    cp "$raster" "$dir/s3/"
    gdaladdo -q -clean "$dir/s3/${raster##*/}"
    gdaladdo -q -r average "$dir/s3/${raster##*/}" 3
done
"$study" precision "$dir" "$dir/s3" "$dir/precision"
echo "## Least-squares and cross-band matchers beside the peers (AVERAGE overviews)"
/usr/bin/python3 studies/precision_peers.py "$dir/precision"
