#include "ReadingChoice.h"

#include <algorithm>

namespace fz {

namespace {

/// A window pixel read from a file against a pixel loaded whole.
constexpr double windowPixelCost = 5;

}  // namespace

bool memoryReadsFaster(const ReadingWork& work)
{
    if (work.rasters == 0 || !(work.rasterPixels > 0) || !(work.windowPixels > 0))
        return false;
    const double threads = std::max(work.threads, 1);
    const double loading = work.rasterPixels / std::min(threads, double(work.rasters));
    const double windows = windowPixelCost * work.windowPixels / threads;
    return loading <= windows;
}

}  // namespace fz
