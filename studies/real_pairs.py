#!/usr/bin/python3
"""Pairs of rasters cut from Debian's real rasters, with their truth by construction.

Each pair is two crops of one grey source at whole full-resolution offsets, so
the first crop's pixel (x, y) is exactly the second's (x - kx, y - ky), k being
the offset of the second crop's origin from the first's. The second crop's
geotransform is then moved by d px (written into it), so the georeferencing's
guess of where a point lands is off by exactly d: at factor s the matcher has
to find a shift of d / s working pixels, whose fraction the study varies.
Cross-band pairs take the two crops from different bands of one scene;
unrelated pairs take them from different places and give the second the
first's geotransform, so every match the tool accepts there is wrong.

Sources (Debian packages): r-cran-rgdal (rgdal/pictures/SP27GTIF.TIF, an
orthophoto; cea.tif, a satellite scene in a custom CEA projection;
erdas_spnad83.tif), r-cran-stars (stars/tif/L7_ETMs.tif, Landsat 7 ETM+ bands
1, 2, 3, 4, 5, 7), opencv-doc (examples/data/aero1.jpg, an aerial photo) and
xplanet-images (images/earth.jpg, a mosaic). Colour sources are matched on the
mean of their three bands, rounded, as the tool reads 8-bit colour.
"""
import dataclasses
import os

import numpy as np
from osgeo import gdal, osr

gdal.UseExceptions()

PICTURES = "/usr/lib/R/site-library/rgdal/pictures"
LANDSAT = "/usr/lib/R/site-library/stars/tif/L7_ETMs.tif"
OPENCV = "/usr/share/doc/opencv-doc/examples/data"
XPLANET = "/usr/share/xplanet/images"

#: name: (file, bands averaged, source window x, y, w, h or None for all).
SOURCES = {
    "sp27": (f"{PICTURES}/SP27GTIF.TIF", (1,), None),
    "cea": (f"{PICTURES}/cea.tif", (1,), None),
    "erdas": (f"{PICTURES}/erdas_spnad83.tif", (1,), None),
    "landsat": (LANDSAT, (3,), None),
    "aero1": (f"{OPENCV}/aero1.jpg", (1, 2, 3), None),
    # Southern Europe, the Mediterranean and North Africa's coast.
    "earth": (f"{XPLANET}/earth.jpg", (1, 2, 3), (960, 120, 720, 560)),
}
#: Landsat 7 ETM+ band numbers as the file's band indices.
ETM_BAND = {1: 1, 2: 2, 3: 3, 4: 4, 5: 5, 7: 6}

#: Crops keep this many pixels from the source's edges, room for the offset.
MARGIN = 32
OFFSET = (5, 30)


@dataclasses.dataclass
class Source:
    """A grey source: pixels (rows, columns) and its georeferencing."""
    pixels: np.ndarray
    geotransform: tuple
    projection: str


@dataclasses.dataclass
class Pair:
    """Two crops and what relates them."""
    label: str
    raster: str
    first: str
    second: str
    factor: int
    #: The second crop's origin minus the first's, full-resolution pixels.
    offset: tuple
    #: The second crop's geotransform moved by this many full-resolution px.
    shift: tuple
    #: Fraction of a working pixel in the shift (per axis, equal).
    fraction: float = 0.0
    #: Noise sigma asked for in working grey levels, and measured there.
    noise: float = 0.0
    measured_noise: float = 0.0
    related: bool = True
    #: The first crop without its noise (the Cramer-Rao bound's signal).
    clean_first: str = ""

    def truth(self, x1, y1):
        """Where the first crop's full-resolution (x1, y1) lies in the second."""
        return np.asarray(x1) - self.offset[0], np.asarray(y1) - self.offset[1]

    def predicted(self, x1, y1):
        """Where the georeferencing puts (x1, y1) in the second crop."""
        tx, ty = self.truth(x1, y1)
        return tx - self.shift[0], ty - self.shift[1]


def local_projection():
    """A metric CRS for sources that carry no georeferencing."""
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(32631)
    return srs.ExportToWkt()


def read_source(name, bands=None):
    """The source `name` as grey pixels; `bands` overrides its band list."""
    path, default_bands, window = SOURCES[name]
    ds = gdal.Open(path)
    x, y, w, h = window or (0, 0, ds.RasterXSize, ds.RasterYSize)
    stack = [ds.GetRasterBand(b).ReadAsArray(x, y, w, h).astype(np.float64)
             for b in (bands or default_bands)]
    pixels = np.clip(np.rint(np.mean(stack, axis=0)), 0, 255).astype(np.uint8)
    gt = ds.GetGeoTransform(can_return_null=True)
    if gt is None or gt == (0, 1, 0, 0, 0, 1):
        return Source(pixels, (0.0, 1.0, 0.0, float(h), 0.0, -1.0), local_projection())
    origin = (gt[0] + x * gt[1] + y * gt[2], gt[3] + x * gt[4] + y * gt[5])
    return Source(pixels, (origin[0], gt[1], gt[2], origin[1], gt[4], gt[5]),
                  ds.GetProjection() or local_projection())


def landsat_band(etm):
    """Landsat 7 ETM+ band `etm` (1, 2, 3, 4, 5 or 7) as a grey source."""
    return read_source("landsat", (ETM_BAND[etm],))


def moved(geotransform, x, y):
    """The geotransform of the pixel grid whose origin is pixel (x, y)."""
    g = geotransform
    return (g[0] + x * g[1] + y * g[2], g[1], g[2], g[3] + x * g[4] + y * g[5], g[4], g[5])


def write_raster(path, pixels, geotransform, projection):
    ds = gdal.GetDriverByName("GTiff").Create(path, pixels.shape[1], pixels.shape[0], 1,
                                              gdal.GDT_Byte)
    ds.SetGeoTransform(geotransform)
    ds.SetProjection(projection)
    ds.GetRasterBand(1).WriteArray(pixels)
    ds = None


def crop_size(source, factor, least):
    """Width and height of crops that leave MARGIN on every side; None when
    they would be narrower than `least` working pixels."""
    h, w = source.pixels.shape
    size = (w - 2 * MARGIN, h - 2 * MARGIN)
    return size if min(size) // factor >= least else None


def noisy(pixels, sigma, rng):
    """Pixels with seeded Gaussian noise of `sigma` grey levels, rounded and clipped."""
    if sigma <= 0:
        return pixels
    return np.clip(np.rint(pixels + rng.normal(0.0, sigma, pixels.shape)), 0, 255).astype(np.uint8)


def working(pixels, factor):
    """The block means GDAL's average read gives at a whole factor, rounded."""
    h, w = (n // factor * factor for n in pixels.shape)
    blocks = pixels[:h, :w].astype(np.float64).reshape(h // factor, factor, w // factor, factor)
    return np.rint(blocks.mean(axis=(1, 3)))


def working_noise(clean, noisy_pixels, factor):
    """Standard deviation of the noise the working image carries."""
    return float(np.std(working(noisy_pixels, factor) - working(clean, factor)))


def random_offset(rng):
    """A whole-pixel offset of 5 to 30 px on each axis, either sign."""
    return tuple(int(rng.integers(*OFFSET, endpoint=True)) * int(rng.choice((-1, 1)))
                 for _ in range(2))


def write_pair(folder, label, first, second, size, offset, shift, factor, rng,
               noise=0.0, raster=None):
    """Crop `first` at (MARGIN, MARGIN) and `second` at MARGIN + offset, both
    `size`; move the second's geotransform by `shift` px; add noise of
    `noise` working grey levels to both. Returns the Pair."""
    w, h = size
    x, y = MARGIN, MARGIN
    bx, by = x + offset[0], y + offset[1]
    a = first.pixels[y:y + h, x:x + w]
    b = second.pixels[by:by + h, bx:bx + w]
    # Noise of sigma * s at full resolution leaves about sigma in the
    # working image's block means; the study uses what it measures.
    na, nb = noisy(a, noise * factor, rng), noisy(b, noise * factor, rng)
    pair = Pair(label, raster or label, os.path.join(folder, f"{label}_a.tif"),
                os.path.join(folder, f"{label}_b.tif"), factor, offset, shift, noise=noise,
                measured_noise=working_noise(a, na, factor) if noise else 0.0)
    write_raster(pair.first, na, moved(first.geotransform, x, y), first.projection)
    pair.clean_first = pair.first
    if noise:
        pair.clean_first = os.path.join(folder, f"{label}_a_clean.tif")
        write_raster(pair.clean_first, a, moved(first.geotransform, x, y), first.projection)
    write_raster(pair.second, nb, moved(second.geotransform, bx + shift[0], by + shift[1]),
                 second.projection)
    return pair


def misregistered(folder, label, source, size, factor, fraction, rng, noise=0.0, second=None,
                  raster=None):
    """A pair whose guess is off by n + fraction working px on each axis (n 0 or 1)."""
    whole = rng.integers(0, 2, 2)
    shift = tuple(float((n + fraction) * factor) for n in whole)
    pair = write_pair(folder, label, source, second or source, size, random_offset(rng), shift,
                      factor, rng, noise, raster)
    pair.fraction = fraction
    return pair


def on_grid(folder, label, source, size, factor, j, rng, raster=None):
    """A pair whose guess lands on the second crop's working pixels and is off
    by n + j / factor working px on each axis: the crop offset carries the
    fraction, so the search window is not resampled."""
    offset = tuple(int(factor * rng.integers(2, 8) * rng.choice((-1, 1)) - j) for _ in range(2))
    shift = tuple(float(j + factor * rng.integers(0, 2)) for _ in range(2))
    pair = write_pair(folder, label, source, source, size, offset, shift, factor, rng,
                      raster=raster)
    pair.fraction = round(j / factor, 3)
    return pair


def unrelated(folder, label, first, place_a, second, place_b):
    """Crops (x, y, w, h) of two different places, the second given the
    first's georeferencing: nothing in it matches."""
    xa, ya, w, h = place_a
    xb, yb = place_b
    a = first.pixels[ya:ya + h, xa:xa + w]
    b = second.pixels[yb:yb + h, xb:xb + w]
    pair = Pair(label, label, os.path.join(folder, f"{label}_a.tif"),
                os.path.join(folder, f"{label}_b.tif"), 1, (0, 0), (0.0, 0.0), related=False)
    write_raster(pair.first, a, moved(first.geotransform, xa, ya), first.projection)
    write_raster(pair.second, b, moved(first.geotransform, xa, ya), first.projection)
    return pair


def with_collar(pair, width):
    """A copy of `pair` whose second raster has its outer `width` working px
    set to 0 and declared nodata (the other pixels at least 1)."""
    path = pair.second[:-len("_b.tif")] + "_collar_b.tif"
    ds = gdal.Open(pair.second)
    pixels = np.maximum(ds.GetRasterBand(1).ReadAsArray(), 1)
    w = width * pair.factor
    pixels[:w] = 0
    pixels[-w:] = 0
    pixels[:, :w] = 0
    pixels[:, -w:] = 0
    out = gdal.GetDriverByName("GTiff").CreateCopy(path, ds)
    band = out.GetRasterBand(1)
    band.WriteArray(pixels)
    band.SetNoDataValue(0)
    out = None
    return dataclasses.replace(pair, second=path, label=pair.label + "_collar")
