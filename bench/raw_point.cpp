/*
 * Matches one tie point with bare OpenCV calls: run() cuts the template, resamples the search
 * window through the affine mapping, finds a coarse peak with the plain pyramid sequence and
 * matches again in a small window around it. run() does not check its cuts, so a point should
 * satisfy fits() first. The image buffers are members overwritten by each point, so one object
 * serves one thread at a time.
 */
#include "raw_point.h"

#include <algorithm>
#include <cmath>

#include <gdal.h>
#include <opencv2/core/core_c.h>
#include <opencv2/imgproc.hpp>

#include "match_baselines.h"

namespace fz::bench {

cv::Mat readWhole(const std::string& path)
{
    GDALDatasetH dataset = GDALOpen(path.c_str(), GA_ReadOnly);
    if (dataset == nullptr)
        return {};
    cv::Mat pixels(GDALGetRasterYSize(dataset), GDALGetRasterXSize(dataset), CV_8UC1);
    // The Mat's own step is the line spacing, so rows land correctly whatever their stride. A
    // failed read empties the Mat and still reaches GDALClose.
    if (GDALRasterIO(GDALGetRasterBand(dataset, 1), GF_Read, 0, 0, pixels.cols, pixels.rows,
                     pixels.data, pixels.cols, pixels.rows, GDT_Byte, 0,
                     int(pixels.step)) != CE_None)
        pixels.release();
    GDALClose(dataset);
    return pixels;
}

// The window is 4 pixels larger than the template, which leaves 5 x 5 positions, 2 either way.
// `footprint` gets its memory at the first cut and keeps it, as its side depends only on `h` and
// `searchSide`.
RawPoint::RawPoint(const cv::Mat& first, const cv::Mat& second, const std::array<double, 9>& h,
                   int templateSide, int searchSide, double threshold)
    : first(first), second(second), h(h), templateSide(templateSide), searchSide(searchSide),
      threshold(threshold), templ(templateSide, templateSide, CV_8UC1),
      search(searchSide, searchSide, CV_8UC1), window(templateSide + 4, templateSide + 4, CV_8UC1)
{
}

// Uses the same corner arithmetic as run() and cutSearch(); change them together.
bool RawPoint::fits(double x1, double y1) const
{
    int left = 0, top = 0, side = 0;
    footprintOf(x1, y1, left, top, side);
    const int t = int(x1) - templateSide / 2, u = int(y1) - templateSide / 2;
    return left >= 0 && top >= 0 && left + side <= second.cols && top + side <= second.rows &&
           t >= 0 && u >= 0 && t + templateSide <= first.cols && u + templateSide <= first.rows;
}

double RawPoint::run(double x1, double y1)
{
    first(cv::Rect(int(x1) - templateSide / 2, int(y1) - templateSide / 2, templateSide,
                   templateSide))
        .copyTo(templ);
    cutSearch(x1, y1);
    // These headers point at the Mats' pixels without copying, so there is nothing to release.
    IplImage searchIpl = cvIplImage(search), templIpl = cvIplImage(templ);
    Peak coarse;
    if (!plainPyramidMatch(&searchIpl, &templIpl, threshold, coarse))
        return 0;
    // From peak centre to window corner, kept inside the search image, which must be at least
    // templateSide + 4 wide. For sides 64 and 128, x = 64 gives 32 - 2 = 30, while x = 95.6 gives
    // 62, clamped to 60.
    const int left = std::clamp(int(std::round(coarse.x - templateSide / 2)) - 2, 0,
                                searchSide - window.cols);
    const int top = std::clamp(int(std::round(coarse.y - templateSide / 2)) - 2, 0,
                               searchSide - window.rows);
    search(cv::Rect(left, top, window.cols, window.rows)).copyTo(window);
    IplImage windowIpl = cvIplImage(window);
    return rawTemplateMatch(&windowIpl, &templIpl).coefficient;
}

void RawPoint::footprintOf(double x1, double y1, int& left, int& top, int& side) const
{
    const double cx = h[0] * x1 + h[1] * y1 + h[2], cy = h[3] * x1 + h[4] * y1 + h[5];
    // Half the window's extent after mapping, plus 3 pixels of margin for the fraction floor()
    // drops and for interpolation. The first row serves both axes, as fits a rotation with one
    // scale. An identity mapping and side 128 give 67, so a footprint of 134.
    const int reach = int(std::ceil(searchSide / 2.0 * (std::abs(h[0]) + std::abs(h[1])))) + 3;
    left = int(std::floor(cx)) - reach;
    top = int(std::floor(cy)) - reach;
    side = 2 * reach;
}

void RawPoint::cutSearch(double x1, double y1)
{
    const double half = searchSide / 2.0;
    int left = 0, top = 0, side = 0;
    footprintOf(x1, y1, left, top, side);
    second(cv::Rect(left, top, side, side)).copyTo(footprint);
    // Search pixel (i, j) -> first (x1 - half + i + 0.5, ...) -> second ->
    // footprint index.
    const double ox = x1 - half + 0.5, oy = y1 - half + 0.5;
    // Moves to pixel centres and back by 0.5, then into the footprint's frame. With an identity
    // mapping, side 128 and x1 = 400, `left` is 333 and the offset 336.5 - 0.5 - 333 = 3.
    const cv::Matx23d toFootprint(h[0], h[1], h[0] * ox + h[1] * oy + h[2] - 0.5 - left, h[3],
                                  h[4], h[3] * ox + h[4] * oy + h[5] - 0.5 - top);
    // The matrix already leads from search to footprint; without WARP_INVERSE_MAP OpenCV would
    // invert it first.
    cv::warpAffine(footprint, search, toFootprint, search.size(),
                   cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
}

}  // namespace fz::bench
