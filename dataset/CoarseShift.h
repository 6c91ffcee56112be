// Where a raster without georeferencing lies over the one before it: the
// shift between the two found by phase correlation of both, down-scaled
// alike, so that consecutive frames of a strip are matched from a guess
// within reach of the search window rather than from the identity.
#ifndef FZ_DATASET_COARSE_SHIFT_H
#define FZ_DATASET_COARSE_SHIFT_H

#include <string>

#include <opencv2/core/mat.hpp>

#include "FZTiePointDataset.h"

namespace fz {

class CoarseShift {
public:
    /// Longest side of the down-scaled rasters that are correlated.
    static constexpr int side = 512;

    /// The shift (dx, dy), in full-resolution pixels, such that the first
    /// raster's pixel (x, y) shows in the second at (x + dx, y + dy). False
    /// when either cannot be read or the correlation has no clear peak
    /// (rasters that do not overlap, or differ by more than a shift).
    bool find(const RasterInfo& first, const RasterInfo& second, double& dx, double& dy);

private:
    struct Read {
        std::string path;
        double factor = 0;
        cv::Mat pixels;
    };
    /// Band 1 of `path` averaged down by `factor`, as floats; null when it
    /// cannot be read. The last two reads are kept, since consecutive pairs
    /// share a raster; the read of `keep` at `factor` is not the one
    /// replaced.
    const cv::Mat* readDown(const std::string& path, double factor, const std::string& keep);
    /// The shift at the peak of a and b's phase correlation, times
    /// `factor`; false without a clear peak.
    static bool correlate(const cv::Mat& a, const cv::Mat& b, double factor, double& dx,
                          double& dy);
    /// The factor that brings the larger of the two down to `side`.
    static double factorFor(const RasterInfo& first, const RasterInfo& second);

    Read reads[2];
};

}  // namespace fz

#endif
