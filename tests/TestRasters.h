// Rasters and folders that the tests make for themselves.
#ifndef FZ_TEST_RASTERS_H
#define FZ_TEST_RASTERS_H

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <cpl_error.h>
#include <gdal.h>

namespace fztest {

/// A folder under the system's temporary folder, removed with everything in
/// it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string file(const std::string& name) const;

private:
    std::string root;
};

/// How many times GDAL opens each file while the object lives: GDAL logs a
/// debug message for every dataset it opens, which the counter turns on
/// (CPL_DEBUG) and catches with a process-wide handler, on every thread.
class GdalOpenCounter {
public:
    GdalOpenCounter();
    ~GdalOpenCounter();
    GdalOpenCounter(const GdalOpenCounter&) = delete;
    GdalOpenCounter& operator=(const GdalOpenCounter&) = delete;

    /// Opens of `path` since the counter was made or last cleared.
    std::size_t opens(const std::string& path) const;
    void clear();

private:
    static void CPL_STDCALL handle(CPLErr level, CPLErrorNum number, const char* message);

    mutable std::mutex lock;
    std::map<std::string, std::size_t> counts;
    CPLErrorHandler previous = nullptr;
};

/// Sample value of `band` (counted from 1) at full-resolution pixel (x, y).
using SampleFunction = std::function<double(int band, int x, int y)>;

struct RasterLayout {
    int width = 0;
    int height = 0;
    int bands = 1;
    GDALDataType type = GDT_Byte;
    /// Tiles of 256 x 256 with deflate compression instead of strips.
    bool tiled = false;
    /// The nodata value of every band.
    std::optional<double> noData = std::nullopt;
};

/// Writes a GeoTIFF; aborts the test program if GDAL cannot.
void writeRaster(const std::string& path, const RasterLayout& layout,
                 const SampleFunction& sample);

/// Adds overviews 2, 4, 8 and 16 made by averaging, inside the GeoTIFF.
void addAverageOverviews(const std::string& path);

/// Writes `text` to `path` as it stands.
void writeText(const std::string& path, const std::string& text);

/// Overwrites the middle of the first tile's compressed bytes of a tiled
/// GeoTIFF with garbage, so that reading that tile fails.
void corruptFirstTile(const std::string& path);

/// The tests' one texture: seeded value noise in 0..255 at the point (x, y)
/// of the plane, the sum of octaves from `coarsest` down to `finest` pixels
/// (powers of two), smoothly interpolated, so that no two places a few
/// pixels apart look alike and there is no period. Continuous in x and y:
/// a scene can be sampled at turned or shifted positions.
double textureAt(double x, double y, int finest = 2, int coarsest = 32,
                 std::uint32_t seed = 1);

/// The texture rounded at whole (x, y): what an 8-bit raster of it holds at
/// pixel (x, y).
int texture(int x, int y, int finest = 2, int coarsest = 32, std::uint32_t seed = 1);

}  // namespace fztest

#endif
