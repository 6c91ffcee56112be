#!/usr/bin/env bash
# Makes the seed corpus of the fuzz targets in OUTDIR/<target>/, from fixed
# bytes and GDAL's command line tools only, so that every run gets the same
# seeds and nothing binary is kept in the repository.
#
#   tests/fuzz/make_corpus.sh OUTDIR
#
# raster seeds are 96 control bytes followed by a small raster file: GeoTIFFs
# of 1, 3 and 4 bands, pixel and band interleaved, Byte, UInt16, Int16 and
# Float32, striped and tiled, DEFLATE and LZW, with and without overviews,
# one whose single strip is too large to read, and PNG and JPEG. The other
# targets get a few fixed byte runs.
set -euo pipefail

(($# == 1)) || { echo "usage: $0 OUTDIR" >&2; exit 2; }
out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$out"
mkdir -p "$out"/{raster,window,match,manager,engine,adjust}

# bytes COUNT SEED: COUNT bytes of a fixed sequence that SEED selects.
bytes() {
    local count=$1 seed=$2 i v escapes='' one
    for ((i = 0; i < count; ++i)); do
        v=$(((i * 37 + seed * 101 + (i * i * seed) / 7) % 256))
        printf -v one '\\%03o' "$v"
        escapes+=$one
    done
    printf "$escapes"
}

# A 64 x 48 grey texture as a binary PGM, the source of every raster seed.
texture_pgm() {
    local x y v escapes='' one
    for ((y = 0; y < 48; ++y)); do
        for ((x = 0; x < 64; ++x)); do
            v=$((((x * 7) ^ (y * 13)) + (x * y) / 5 + ((x + y) % 3) * 40))
            printf -v one '\\%03o' $((v % 256))
            escapes+=$one
        done
    done
    { printf 'P5\n64 48\n255\n'; printf "$escapes"; } >"$1"
}

translate() { gdal_translate -q "$@"; }

texture_pgm "$work/base.pgm"
rasters=()
add() { rasters+=("$1"); }

translate -of GTiff "$work/base.pgm" "$work/byte_strip.tif" && add byte_strip.tif
translate -of GTiff -co TILED=YES -co BLOCKXSIZE=16 -co BLOCKYSIZE=16 -co COMPRESS=DEFLATE \
    "$work/base.pgm" "$work/byte_tiled_deflate.tif" && add byte_tiled_deflate.tif
translate -of GTiff -ot UInt16 -scale 0 255 0 4000 -co COMPRESS=LZW \
    "$work/base.pgm" "$work/uint16_lzw.tif" && add uint16_lzw.tif
translate -of GTiff -ot Int16 -scale 0 255 -300 300 -co TILED=YES -co BLOCKXSIZE=32 \
    -co BLOCKYSIZE=32 "$work/base.pgm" "$work/int16_tiled.tif" && add int16_tiled.tif
translate -of GTiff -ot Float32 -scale 0 255 -1 1 -co COMPRESS=DEFLATE \
    "$work/base.pgm" "$work/float32_deflate.tif" && add float32_deflate.tif
translate -of GTiff -b 1 -b 1 -b 1 -co INTERLEAVE=PIXEL \
    "$work/base.pgm" "$work/rgb_pixel.tif" && add rgb_pixel.tif
translate -of GTiff -b 1 -b 1 -b 1 -co INTERLEAVE=BAND -co TILED=YES -co BLOCKXSIZE=16 \
    -co BLOCKYSIZE=16 -co COMPRESS=LZW "$work/base.pgm" "$work/rgb_band_tiled.tif" &&
    add rgb_band_tiled.tif
translate -of GTiff -b 1 -b 1 -b 1 -b 1 -ot UInt16 -co INTERLEAVE=PIXEL -co COMPRESS=DEFLATE \
    "$work/base.pgm" "$work/four_uint16.tif" && add four_uint16.tif
translate -of GTiff -b 1 -b 1 -b 1 -b 1 -co INTERLEAVE=BAND \
    "$work/base.pgm" "$work/four_band.tif" && add four_band.tif
cp "$work/byte_tiled_deflate.tif" "$work/byte_overviews.tif"
gdaladdo -q -r average "$work/byte_overviews.tif" 2 4 && add byte_overviews.tif
cp "$work/rgb_pixel.tif" "$work/rgb_overviews.tif"
gdaladdo -q -r nearest "$work/rgb_overviews.tif" 2 && add rgb_overviews.tif
translate -of PNG "$work/base.pgm" "$work/grey.png" && add grey.png
translate -of PNG -b 1 -b 1 -b 1 "$work/base.pgm" "$work/rgb.png" && add rgb.png
translate -of JPEG "$work/base.pgm" "$work/grey.jpg" && add grey.jpg
translate -of JPEG -b 1 -b 1 -b 1 "$work/base.pgm" "$work/rgb.jpg" && add rgb.jpg
# One LZW strip of 50000000 x 64 pixels, with no data written: a file of a
# few hundred bytes for which GDAL allocates the whole 3.2 GB strip to read
# any window. The raster target skips it (tests/fuzz/CMakeLists.txt checks).
gdal_create -of GTiff -outsize 50000000 64 -bands 1 -ot Byte -co COMPRESS=LZW \
    -co BLOCKYSIZE=64 -co SPARSE_OK=TRUE "$work/huge_strip.tif" >/dev/null &&
    add huge_strip.tif

for raster in "${rasters[@]}"; do
    for seed in 1 2; do
        { bytes 96 "$seed"; cat "$work/$raster"; } >"$out/raster/${raster%.*}_$seed"
    done
done
# Control bytes alone: the empty file and its refusals.
bytes 96 3 >"$out/raster/no_raster"

for target in window match manager engine adjust; do
    for seed in 1 2 3 4 5; do
        bytes $((64 * seed)) "$seed" >"$out/$target/seed_$seed"
    done
    head -c 256 /dev/zero >"$out/$target/zeros"
done

echo "seed corpus in $out: $(find "$out" -type f | wc -l) files"
