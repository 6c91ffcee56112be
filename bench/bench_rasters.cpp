/*
 * Wraps the test-support folder and raster writers so that a failure is told on stderr while the
 * caller still gets the empty path or the false to stop on.
 */
#include "bench_rasters.h"

#include <cstdio>

#include "testsupport/RampTexture.h"

namespace fz::bench {

namespace {

bool told(bool written, const std::string& error)
{
    if (!written)
        std::fprintf(stderr, "%s\n", error.c_str());
    return written;
}

}  // namespace

testing::TempFolder scratchFolder()
{
    testing::TempFolder folder("fz_bench", testing::TempFolder::parentFrom("FZ_BENCH_DIR"));
    if (folder.path().empty())
        std::fprintf(stderr, "cannot make a folder for the benchmark's rasters\n");
    return folder;
}

bool writeTexturedRaster(const std::string& path, int size, int bands, GDALDataType type,
                         bool overviews)
{
    std::string error;
    // `told` takes error by reference and reads it only after the writer has returned, so the
    // order in which the two arguments are evaluated does not matter.
    return told(testing::writeRampRaster(path, size, bands, type, overviews, error), error);
}

bool writeSceneRaster(const std::string& path, int size, const ScenePose& pose)
{
    std::string error;
    return told(testing::writeSceneRaster(path, size, pose, error), error);
}

}  // namespace fz::bench
