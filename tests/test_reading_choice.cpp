// --read auto's choice between memory and the files, on the work of real
// shapes of dataset.
#include <gtest/gtest.h>

#include "tools/ReadingChoice.h"

namespace {

TEST(ReadingChoice, MemoryOnlyWhenLoadingCostsLessThanTheWindows)
{
    // The windows of 96 / 160 pixels: per point, a template and a search
    // window read from each raster of its pair.
    const double window = 2 * (96.0 * 96 + 160.0 * 160);
    struct Case {
        const char* what;
        double rasterPixels, points;
        std::size_t rasters;
        int threads;
        bool memory;
    };
    const Case cases[] = {
        {"32 rasters of 3000 px, 6209 points, 8 threads", 32 * 9e6, 6209, 32, 8, true},
        {"two of 10000 px, a 100 x 100 grid, 8 threads", 2e8, 1e4, 2, 8, true},
        {"two of 10000 px, a 10 x 10 grid, 8 threads", 2e8, 100, 2, 8, false},
        // On one thread the loads spread no more than the windows do; on
        // more, the windows spread and the loads of two rasters do not.
        {"two of 10000 px, a 30 x 30 grid, 1 thread", 2e8, 900, 2, 1, true},
        {"two of 10000 px, a 30 x 30 grid, 16 threads", 2e8, 900, 2, 16, false},
        {"two of 3000 px, a 10 x 10 grid, 1 thread", 2 * 9e6, 100, 2, 1, true},
        {"two of 3000 px, a 10 x 10 grid, 8 threads", 2 * 9e6, 100, 2, 8, false},
        {"two of 3000 px, a 30 x 30 grid, 1 thread", 2 * 9e6, 900, 2, 1, true},
        {"two of 3000 px, a 30 x 30 grid, 64 threads", 2 * 9e6, 900, 2, 64, false},
        {"no points", 2e8, 0, 2, 8, false},
        {"no rasters", 0, 0, 0, 8, false},
        {"threads not given", 2e6, 100, 2, 0, true},
    };
    for (const Case& c : cases) {
        fz::ReadingWork work;
        work.rasterPixels = c.rasterPixels;
        work.windowPixels = c.points * window;
        work.rasters = c.rasters;
        work.threads = c.threads;
        EXPECT_EQ(fz::memoryReadsFaster(work), c.memory) << c.what;
    }
}

}  // namespace
