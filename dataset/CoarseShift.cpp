#include "dataset/CoarseShift.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <gdal.h>
#include <opencv2/core.hpp>

#include "platform/QuietGdalErrors.h"

namespace fz {

namespace {

/// A peak of the correlation surface below this is taken for noise: between
/// frames that do not overlap the highest lies near 0.02, between frames
/// overlapping by half it is 0.3 and more.
const double clearPeak = 0.08;

/// 1 inside, falling to 0 over the outer eighth of each side as a raised
/// cosine.
cv::Mat borderTaper(cv::Size size)
{
    auto ramp = [](int n) {
        std::vector<float> w(std::size_t(n), 1.0f);
        const int edge = std::max(1, n / 8);
        for (int i = 0; i < edge; ++i) {
            const float v = float(0.5 - 0.5 * std::cos(3.14159265358979 * (i + 0.5) / edge));
            w[std::size_t(i)] = w[std::size_t(n - 1 - i)] = v;
        }
        return w;
    };
    const std::vector<float> across = ramp(size.width), down = ramp(size.height);
    cv::Mat taper(size, CV_32F);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            taper.at<float>(y, x) = across[std::size_t(x)] * down[std::size_t(y)];
    return taper;
}

}  // namespace

double CoarseShift::factorFor(const RasterInfo& first, const RasterInfo& second)
{
    const int longest = std::max({first.width, first.height, second.width, second.height});
    return longest > 0 ? std::max(1.0, std::ceil(double(longest) / side)) : 0;
}

const cv::Mat* CoarseShift::readDown(const std::string& path, double factor,
                                     const std::string& keep)
{
    auto holds = [factor](const Read& r, const std::string& p) {
        return r.path == p && r.factor == factor && !r.pixels.empty();
    };
    for (Read& r : reads)
        if (holds(r, path))
            return &r.pixels;
    // The same raster may be kept at another factor too: only the read of
    // `keep` at this factor is the pair's.
    Read& slot = reads[holds(reads[0], keep) ? 1 : 0];
    GDALDatasetH d = GDALOpen(path.c_str(), GA_ReadOnly);
    if (d == nullptr || GDALGetRasterCount(d) < 1) {
        if (d != nullptr)
            GDALClose(d);
        return nullptr;
    }
    const int w = GDALGetRasterXSize(d), h = GDALGetRasterYSize(d);
    const int dw = std::max(1, int(w / factor)), dh = std::max(1, int(h / factor));
    cv::Mat pixels(dh, dw, CV_32F);
    GDALRasterIOExtraArg extra;
    INIT_RASTERIO_EXTRA_ARG(extra);
    extra.eResampleAlg = GRIORA_Average;
    const CPLErr read = GDALRasterIOEx(GDALGetRasterBand(d, 1), GF_Read, 0, 0, int(dw * factor),
                                       int(dh * factor), pixels.data, dw, dh, GDT_Float32, 0,
                                       0, &extra);
    GDALClose(d);
    if (read != CE_None)
        return nullptr;
    cv::patchNaNs(pixels, 0);
    slot = {path, factor, pixels};
    return &slot.pixels;
}

bool CoarseShift::find(const RasterInfo& first, const RasterInfo& second, double& dx,
                       double& dy)
{
    QuietGdalErrors quiet;
    const double factor = factorFor(first, second);
    if (factor <= 0)
        return false;
    const cv::Mat* a = readDown(first.path, factor, second.path);
    if (a == nullptr)
        return false;
    const cv::Mat* b = readDown(second.path, factor, first.path);
    if (b == nullptr)
        return false;
    // Each tapered at its borders only (so that the frames' edges do not
    // correlate, while an overlap near an edge keeps its weight) and laid on
    // a canvas twice the larger size, so that a shift of more than half a
    // frame does not wrap around.
    const cv::Size canvas(2 * std::max(a->cols, b->cols), 2 * std::max(a->rows, b->rows));
    cv::Mat pa(canvas, CV_32F, cv::Scalar(0)), pb(canvas, CV_32F, cv::Scalar(0));
    for (const auto& [from, to] : {std::make_pair(a, &pa), std::make_pair(b, &pb)}) {
        if (from->cols < 8 || from->rows < 8)
            return false;
        cv::Mat centred = *from - cv::mean(*from)[0];
        cv::Mat part = (*to)(cv::Rect(0, 0, from->cols, from->rows));
        cv::multiply(centred, borderTaper(from->size()), part);
    }
    return correlate(pa, pb, factor, dx, dy);
}

bool CoarseShift::correlate(const cv::Mat& a, const cv::Mat& b, double factor, double& dx,
                            double& dy)
{
    // The normalised cross-power spectrum's inverse: a surface peaking at
    // the shift of b against a.
    cv::Mat fa, fb, cross, surface;
    cv::dft(a, fa, cv::DFT_COMPLEX_OUTPUT);
    cv::dft(b, fb, cv::DFT_COMPLEX_OUTPUT);
    cv::mulSpectrums(fb, fa, cross, 0, true);
    std::vector<cv::Mat> parts;
    cv::split(cross, parts);
    cv::Mat magnitude;
    cv::magnitude(parts[0], parts[1], magnitude);
    magnitude += 1e-12f;
    cv::divide(parts[0], magnitude, parts[0]);
    cv::divide(parts[1], magnitude, parts[1]);
    cv::merge(parts, cross);
    cv::idft(cross, surface, cv::DFT_REAL_OUTPUT | cv::DFT_SCALE);
    double best = 0;
    cv::Point at;
    cv::minMaxLoc(surface, nullptr, &best, nullptr, &at);
    // Rasters already over one another keep the identity unless the shift's
    // peak clearly beats the surface's value there.
    const double atZero = surface.at<float>(0, 0);
    if (!(best >= clearPeak) || (at != cv::Point(0, 0) && best < 1.5 * atZero))
        return false;
    const int w = surface.cols, h = surface.rows;
    dx = (at.x > w / 2 ? at.x - w : at.x) * factor;
    dy = (at.y > h / 2 ? at.y - h : at.y) * factor;
    return true;
}

}  // namespace fz
