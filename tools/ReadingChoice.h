// What --read auto weighs: the time of loading the working set whole against
// the time of reading the points' windows from the files.
#ifndef FZ_TOOLS_READING_CHOICE_H
#define FZ_TOOLS_READING_CHOICE_H

#include <cstddef>

namespace fz {

/// A dataset run's reading work, in working pixels.
struct ReadingWork {
    /// Every raster's working image, which memory loads whole.
    double rasterPixels = 0;
    /// The pixels the points' windows read from the files: per point, a
    /// template and a search window from each raster of its pair (the match
    /// and its round trip).
    double windowPixels = 0;
    std::size_t rasters = 0;
    int threads = 1;
};

/// Whether holding the working set in memory is expected to take less time
/// than reading the windows from the files. A raster loads on one thread, so
/// the loads spread over at most as many threads as there are rasters, while
/// window reads spread over every thread; a pixel read in a window costs
/// about five times a pixel loaded whole (blocks the window only partly
/// covers, a RasterIO and a conversion per window), as measured on
/// uncompressed tiled GeoTIFFs. Files when there is nothing to read.
bool memoryReadsFaster(const ReadingWork& work);

}  // namespace fz

#endif
