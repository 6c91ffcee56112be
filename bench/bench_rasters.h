// The benchmarks' folder and rasters, from the test-support library, written
// afresh on every run so that no result depends on a file lying around.
#ifndef FZ_BENCH_RASTERS_H
#define FZ_BENCH_RASTERS_H

#include <string>

#include <gdal.h>

#include "testsupport/BlobScene.h"
#include "testsupport/TempFolder.h"

namespace fz::bench {

using testing::ScenePose;

/// A folder of our own for one run under $FZ_BENCH_DIR (or $TMPDIR, or
/// /tmp); its path is empty when it could not be made.
testing::TempFolder scratchFolder();

/// testing::writeRampRaster, with a failure told on stderr.
bool writeTexturedRaster(const std::string& path, int size, int bands, GDALDataType type,
                         bool overviews);

/// testing::writeSceneRaster, with a failure told on stderr.
bool writeSceneRaster(const std::string& path, int size, const ScenePose& pose);

}  // namespace fz::bench

#endif
