// One tie point's raw parts: the OpenCV calls the engine's point is made of,
// in a plain sequence with nothing around them.
#ifndef FZ_BENCH_RAW_POINT_H
#define FZ_BENCH_RAW_POINT_H

#include <array>
#include <string>

#include <opencv2/core.hpp>

namespace fz::bench {

/// The first band of the 8-bit raster at `path`, whole; empty when it
/// cannot be read.
cv::Mat readWhole(const std::string& path);

/// The template copied from the first raster; the footprint of the search
/// window copied from the second and turned into the first's frame by
/// cv::warpAffine; the plain pyramid sequence (plainPyramidMatch), then
/// cvMatchTemplate over the +-2 pixel window around its peak. On buffers
/// kept across points, as the engine keeps its own.
class RawPoint {
public:
    /// `first` and `second` are the rasters' pixels, kept by reference; `h`
    /// the affine mapping from the first's full-resolution pixels to the
    /// second's.
    RawPoint(const cv::Mat& first, const cv::Mat& second, const std::array<double, 9>& h,
             int templateSide, int searchSide, double threshold);

    /// Whether the cuts of the point (x1, y1) lie on the rasters.
    bool fits(double x1, double y1) const;

    /// The coefficient of the point's match, 0 when the pyramid finds none.
    double run(double x1, double y1);

private:
    /// The footprint of the search window in the second raster.
    void footprintOf(double x1, double y1, int& left, int& top, int& side) const;
    void cutSearch(double x1, double y1);

    const cv::Mat& first;
    const cv::Mat& second;
    std::array<double, 9> h;
    int templateSide, searchSide;
    double threshold;
    cv::Mat templ, search, window, footprint;
};

}  // namespace fz::bench

#endif
