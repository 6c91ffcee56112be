// What the tests add to the test-support library: rasters written or
// broken on the spot, aborting the program when that fails, and a counter
// of GDAL's opens.
#ifndef FZ_TEST_RASTERS_H
#define FZ_TEST_RASTERS_H

#include <map>
#include <mutex>
#include <string>

#include <cpl_error.h>

#include "testsupport/GeoTiff.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ValueNoise.h"

namespace fztest {

using fz::testing::RasterLayout;
using fz::testing::SampleFunction;
using fz::testing::TempFolder;
using fz::testing::texture;
using fz::testing::textureAt;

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

/// Writes a GeoTIFF with fz::testing::writeGeoTiff; aborts the test program
/// if GDAL cannot.
void writeRaster(const std::string& path, const RasterLayout& layout,
                 const SampleFunction& sample);

/// Adds overviews 2, 4, 8 and 16 made by averaging, inside the GeoTIFF.
void addAverageOverviews(const std::string& path);

/// Writes into `folder` the scene the sub-pixel tests read at s = 4:
/// "smooth.tif", 800 x 800 of the texture with no detail finer than 16
/// pixels (still smooth at s = 4), and shiftedScene(dx, dy) for dx and dy
/// from 0 to 3, the same scene moved by (-dx, -dy) full-resolution pixels:
/// a quarter working pixel per step.
void writeShiftedScenes(const TempFolder& folder);
std::string shiftedScene(int dx, int dy);

/// Writes `text` to `path` as it stands.
void writeText(const std::string& path, const std::string& text);

/// Overwrites the middle of the first tile's compressed bytes of a tiled
/// GeoTIFF with garbage, so that reading that tile fails.
void corruptFirstTile(const std::string& path);

}  // namespace fztest

#endif
