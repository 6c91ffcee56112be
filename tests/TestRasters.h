// Rasters and folders that the tests make for themselves.
#ifndef FZ_TEST_RASTERS_H
#define FZ_TEST_RASTERS_H

#include <functional>
#include <string>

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

/// Sample value of `band` (counted from 1) at full-resolution pixel (x, y).
using SampleFunction = std::function<double(int band, int x, int y)>;

struct RasterLayout {
    int width = 0;
    int height = 0;
    int bands = 1;
    GDALDataType type = GDT_Byte;
    /// Tiles of 256 x 256 with deflate compression instead of strips.
    bool tiled = false;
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

/// A texture with detail at every scale, 8-bit.
int texture(int x, int y);

/// A texture that varies along x only, smooth enough to survive decimation.
int textureAlongX(int x);

}  // namespace fztest

#endif
