// The one GeoTIFF writer of the tests, fuzz targets, benchmarks, studies and
// the tool's sample.
#ifndef FZ_TESTSUPPORT_GEOTIFF_H
#define FZ_TESTSUPPORT_GEOTIFF_H

#include <array>
#include <functional>
#include <optional>
#include <string>

#include <gdal.h>

namespace fz::testing {

/// Sample value of `band` (counted from 1) at full-resolution pixel (x, y).
using SampleFunction = std::function<double(int band, int x, int y)>;

struct RasterLayout {
    int width = 0;
    int height = 0;
    int bands = 1;
    GDALDataType type = GDT_Byte;
    /// Tiles of blockSize x blockSize, compressed by `compression`, instead
    /// of strips.
    bool tiled = false;
    /// The nodata value of every band.
    std::optional<double> noData = std::nullopt;
    int blockSize = 256;
    /// A GTiff COMPRESS value for the tiles; empty for none.
    std::string compression = "DEFLATE";
    /// Pixel to map (GDAL's order) and the CRS by EPSG code (0: none).
    std::optional<std::array<double, 6>> geoTransform = std::nullopt;
    int epsg = 0;
    /// Overviews 2, 4, 8 and 16 made by averaging, inside the GeoTIFF.
    bool overviews = false;
};

/// GDAL's drivers, registered once however many threads ask at once:
/// registering rewrites the driver manager unlocked.
void registerDrivers();

/// Writes a GeoTIFF (any path GDAL can write, /vsimem/ too) sampling
/// `sample` row by row. False, with `error`, when anything fails.
bool writeGeoTiff(const std::string& path, const RasterLayout& layout,
                  const SampleFunction& sample, std::string& error);

/// The same from `pixels`: width x height samples of layout.type, row by
/// row, band after band.
bool writeGeoTiff(const std::string& path, const RasterLayout& layout, const void* pixels,
                  std::string& error);

/// Adds overviews 2, 4, 8 and 16 made by averaging, inside the GeoTIFF.
bool addAverageOverviews(const std::string& path, std::string& error);

}  // namespace fz::testing

#endif
