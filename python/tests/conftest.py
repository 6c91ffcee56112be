"""Rasters the tests write with GDAL's Python bindings: crops of one seeded,
smoothed noise texture, so every expected shift is exact."""

import numpy as np
import pytest
from osgeo import gdal

gdal.UseExceptions()


def texture(width, height, seed=7):
    """Seeded noise smoothed by a 5 x 5 box: texture at every scale the
    matchers look at, no flat parts."""
    rng = np.random.default_rng(seed)
    noise = rng.random((height + 4, width + 4))
    summed = noise.cumsum(0).cumsum(1)
    summed = np.pad(summed, ((1, 0), (1, 0)))
    box = summed[5:, 5:] - summed[:-5, 5:] - summed[5:, :-5] + summed[:-5, :-5]
    box = (box - box.min()) / (box.max() - box.min())
    return (box * 255).astype(np.uint8)


def write_raster(path, pixels, origin=None):
    """A GeoTIFF of `pixels` (8 or 16-bit); with origin (x, y) georeferenced
    with 1-unit pixels, y down the map (no CRS), so crops of one texture
    overlap."""
    driver = gdal.GetDriverByName("GTiff")
    kind = gdal.GDT_UInt16 if pixels.dtype == np.uint16 else gdal.GDT_Byte
    dataset = driver.Create(str(path), pixels.shape[1], pixels.shape[0], 1, kind)
    if origin is not None:
        dataset.SetGeoTransform((origin[0], 1, 0, -origin[1], 0, -1))
    dataset.GetRasterBand(1).WriteArray(pixels)
    dataset = None
    return str(path)


@pytest.fixture(scope="session")
def big_texture():
    return texture(1400, 900)


@pytest.fixture
def shifted_pair(tmp_path, big_texture):
    """Two 500 x 400 crops; a point (x, y) of the first lies at (x - 7, y + 5)
    in the second."""
    first = write_raster(tmp_path / "first.tif", big_texture[100:500, 100:600])
    second = write_raster(tmp_path / "second.tif", big_texture[95:495, 107:607])
    return first, second, (-7.0, 5.0)


def crop_dataset(folder, big_texture, count=3, words=False):
    """`count` georeferenced 520 x 420 crops along the texture, each
    overlapping the next by about half; words: as 16-bit samples, each crop
    with a range of its own, so that a window's grey values depend on how
    the samples are stretched."""
    paths = []
    for i in range(count):
        x, y = 40 + 230 * i, 30 + 17 * i
        crop = big_texture[y:y + 420, x:x + 520]
        if words:
            crop = (crop.astype(np.uint16) * (40 + 9 * i) + 1000 * i).astype(np.uint16)
        paths.append(write_raster(folder / f"crop{i}.tif", crop, origin=(x, y)))
    return paths


@pytest.fixture
def dataset(tmp_path, big_texture):
    return crop_dataset(tmp_path, big_texture)


#: Small windows keep the dataset jobs quick.
JOB = dict(template_size=64, search_size=96, factor=1.0)
