// writeTiePointPicture: the first raster, down-scaled, with its tie points
// coloured by residual, their shift vectors, the rejected points and a
// legend, drawn with OpenCV and written through GDAL's PNG driver.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include <gdal.h>
#include <gdal_priv.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "FZTiePointDataset.h"
#include "dataset/PicturePng.h"
#include "platform/GdalDrivers.h"
#include "platform/GdalErrorLatch.h"
#include "platform/OutputFile.h"
#include "platform/QuietGdalErrors.h"

namespace fz {

namespace {

constexpr double pi = 3.14159265358979323846;
// The canvas is RGB, not OpenCV's usual BGR. This colour and the next read the same in either
// order; one with unequal red and blue must be given red first.
const cv::Scalar rejectedColour(255, 0, 255);
const cv::Scalar textColour(255, 255, 255);

/// The first band down-scaled by `scale` and stretched from its 2nd to its
/// 98th percentile to grey, as RGB.
bool readBackdrop(const std::string& path, double scale, cv::Mat& rgb, std::string& error)
{
    GDALDatasetH dataset = GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr,
                                      nullptr, nullptr);
    if (dataset == nullptr) {
        error = "\"" + path + "\" cannot be opened as a raster";
        return false;
    }
    const int w = GDALGetRasterXSize(dataset), h = GDALGetRasterYSize(dataset);
    // A side never rounds down to nothing: 3 rows at scale 10 give 0.3, rounded to 0 and raised to
    // 1.
    const int outW = std::max(1, int(std::lround(w / scale)));
    const int outH = std::max(1, int(std::lround(h / scale)));
    // A newly allocated matrix has no padding between rows, which the zero pixel and line spacings
    // passed to GDAL below rely on.
    cv::Mat values(outH, outW, CV_32F);
    GDALRasterIOExtraArg extra;
    INIT_RASTERIO_EXTRA_ARG(extra);
    // Each output pixel averages the source pixels it covers instead of picking one of them.
    extra.eResampleAlg = GRIORA_Average;
    const CPLErr read = GDALRasterIOEx(GDALGetRasterBand(dataset, 1), GF_Read, 0, 0, w, h,
                                       values.data, outW, outH, GDT_Float32, 0, 0, &extra);
    // Closed before the result is tested, so that both ways out release the dataset.
    GDALClose(dataset);
    if (read != CE_None) {
        error = "\"" + path + "\" cannot be read";
        return false;
    }
    // The two percentiles alone, each where a full sort would put it.
    std::vector<float> order(values.begin<float>(), values.end<float>());
    // For 1000 pixels these are positions 20 and 980; for a single pixel both are 0, still within
    // the vector.
    const auto lowAt = order.begin() + std::ptrdiff_t(order.size() / 50);
    const auto highAt = order.begin() + std::ptrdiff_t(order.size() * 49 / 50);
    // The high percentile goes first: it leaves no larger value before it, so the low one need be
    // sought only in front of highAt.
    std::nth_element(order.begin(), highAt, order.end());
    std::nth_element(order.begin(), lowAt, highAt);
    const double low = *lowAt, high = *highAt;
    cv::Mat grey;
    // Maps low to 0 and high to 255, and saturates what lies outside. With low 100 and high 300
    // the factor is 1.275 and the offset -127.5. The floor of 1e-9 keeps a flat raster from
    // dividing by zero.
    values.convertTo(grey, CV_8U, 255.0 / std::max(high - low, 1e-9),
                     -low * 255.0 / std::max(high - low, 1e-9));
    cv::cvtColor(grey, rgb, cv::COLOR_GRAY2RGB);
    return true;
}

// Position and shift are in full-resolution pixels; draw divides them by the picture's scale.
struct Mark {
    cv::Point2d at;
    cv::Point2d shift;
    double residual;
    bool accepted;
};

/// The first raster's tie points: where it is a pair's first raster, its
/// template centres; where it is the second, the matches.
std::vector<Mark> marksOf(const DatasetResult& result)
{
    std::vector<Mark> marks;
    for (const PairResult& pair : result.pairs) {
        if (pair.first != 0 && pair.second != 0)
            continue;
        for (const TiePointRecord& r : pair.result.points) {
            const bool own = pair.first == 0;
            const cv::Point2d at = own ? cv::Point2d(r.x1, r.y1) : cv::Point2d(r.x2, r.y2);
            // The shift is the match less its prediction, in the pair's second raster. Where the
            // plan's first raster is that second one, the sign is turned: a match at 105 predicted
            // at 102 gives 3 in the one case and -3 in the other.
            const cv::Point2d shift(r.x2 - r.predictedX, r.y2 - r.predictedY);
            marks.push_back({at, own ? shift : -shift, r.residual,
                             r.status == PointStatus::accepted});
        }
    }
    return marks;
}

std::string modelLine(const DatasetPlan& plan, const PairResult& pair)
{
    const FittedModel& m = pair.result.model;
    std::size_t accepted = 0;
    for (const TiePointRecord& r : pair.result.points)
        accepted += r.status == PointStatus::accepted;
    auto name = [&](std::size_t i) {
        // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is
        // kept.
        const std::string& p = plan.rasters[i].path;
        return p.substr(p.find_last_of('/') + 1);
    };
    // snprintf stops at the buffer's size, so long file names cut the end of the line rather than
    // overrun it.
    char text[256];
    if (m.kind == ModelKind::none)
        std::snprintf(text, sizeof text, "%s - %s: %zu of %zu accepted, no model",
                      name(pair.first).c_str(), name(pair.second).c_str(), accepted,
                      pair.result.points.size());
    else
        std::snprintf(text, sizeof text,
                      "%s - %s: %zu/%zu accepted, shift %.2f %.2f px, turn %.3f deg, "
                      "scale %.4f %.4f, RMSE %.3f px",
                      name(pair.first).c_str(), name(pair.second).c_str(), accepted,
                      pair.result.points.size(), m.shiftX, m.shiftY, m.rotation * 180 / pi,
                      m.scaleX, m.scaleY, m.rmse);
    return text;
}

/// The residual drawn in the last colour: the caller's, or the smallest
/// round figure at or above 95 % of the accepted residuals, so that the
/// colours spread over what was measured, sub-pixel residuals included.
double residualScale(const std::vector<Mark>& marks, const PictureOptions& o)
{
    if (o.residualScale > 0)
        return o.residualScale;
    // Rejected points are left out, as their residuals would stretch the scale and flatten the
    // colours of the accepted ones.
    std::vector<double> residuals;
    for (const Mark& m : marks)
        if (m.accepted && std::isfinite(m.residual))
            residuals.push_back(m.residual);
    return roundResidualScale(residuals);
}

void drawLegend(cv::Mat& canvas, int top, const std::vector<std::string>& lines,
                const PictureOptions& o, double scaleTop)
{
    const int font = cv::FONT_HERSHEY_SIMPLEX;
    // y is the baseline of the text, and the bar and the marker are placed relative to it.
    int y = top + 22;
    // Colour bar of the residuals.
    const int barLeft = 10, barWidth = 200;
    // One vertical line per pixel: i runs from 0 to 199 and is divided by 199, so the bar ends
    // exactly at scaleTop. The colours come from the function that colours the points, which keeps
    // the two in agreement.
    for (int i = 0; i < barWidth; ++i)
        cv::line(canvas, {barLeft + i, y - 12}, {barLeft + i, y + 2},
                 residualColour(scaleTop * i / (barWidth - 1), scaleTop));
    cv::putText(canvas, "residual 0", {barLeft + barWidth + 8, y}, font, 0.45, textColour, 1,
                cv::LINE_AA);
    char text[128];
    std::snprintf(text, sizeof text, "to %g px and more", scaleTop);
    cv::putText(canvas, text, {barLeft + barWidth + 100, y}, font, 0.45, textColour, 1,
                cv::LINE_AA);
    cv::drawMarker(canvas, {barLeft + barWidth + 290, y - 5}, rejectedColour, cv::MARKER_TILTED_CROSS,
                   10, 2);
    cv::putText(canvas, "rejected", {barLeft + barWidth + 302, y}, font, 0.45, textColour, 1,
                cv::LINE_AA);
    std::snprintf(text, sizeof text, "lines: shift from the guess x %g", o.exaggeration);
    cv::putText(canvas, text, {barLeft + barWidth + 390, y}, font, 0.45, textColour, 1,
                cv::LINE_AA);
    // Each line takes 20 pixels, the step draw counts on for the legend's height; change both
    // together.
    for (const std::string& line : lines) {
        y += 20;
        cv::putText(canvas, line, {10, y}, font, 0.45, textColour, 1, cv::LINE_AA);
    }
}


Status draw(const std::string& path, const DatasetPlan& plan, const DatasetResult& result,
            const PictureOptions& o)
{
    // The ranges are tested as negated conditions with isfinite, so that NaN and infinity are
    // refused too.
    if (plan.rasters.empty() || !(o.maxSide >= 64 && o.maxSide <= 20000) ||
        !(std::isfinite(o.exaggeration) && o.exaggeration > 0) ||
        !(std::isfinite(o.residualScale) && o.residualScale >= 0))
        return {StatusKind::usage, "the picture needs a raster, a side of 64 to 20000 pixels, "
                                   "an exaggeration above 0 and a residual scale of 0 or more"};
    registerGdalDrivers();
    QuietGdalErrors quiet;
    const RasterInfo& first = plan.rasters[0];
    // Never below 1, so a small raster is not enlarged. A raster of 12000 by 8000 with maxSide
    // 1500 gives 8, and a backdrop of 1500 by 1000.
    const double scale = std::max(1.0, double(std::max(first.width, first.height)) / o.maxSide);
    cv::Mat backdrop;
    std::string error;
    if (!readBackdrop(first.path, scale, backdrop, error))
        return {StatusKind::cannotRead, error};
    std::vector<std::string> lines;
    // The limit of 12 lines bounds the legend, at most 34 + 240 = 274 pixels high.
    for (const PairResult& pair : result.pairs)
        if ((pair.first == 0 || pair.second == 0) && lines.size() < 12)
            lines.push_back(modelLine(plan, pair));
    const int legendHeight = 34 + 20 * int(lines.size());
    // At least 900 pixels wide whatever the raster, since the legend's last label starts at x =
    // 600.
    cv::Mat canvas(backdrop.rows + legendHeight, std::max(backdrop.cols, 900), CV_8UC3,
                   cv::Scalar(30, 30, 30));
    backdrop.copyTo(canvas(cv::Rect(0, 0, backdrop.cols, backdrop.rows)));
    // A view that shares the canvas's pixels: drawing on it changes the canvas, but is clipped at
    // the backdrop's edges, so long vectors do not run into the legend.
    cv::Mat picture = canvas(cv::Rect(0, 0, backdrop.cols, backdrop.rows));
    const std::vector<Mark> marks = marksOf(result);
    const double scaleTop = residualScale(marks, o);
    for (const Mark& m : marks) {
        const cv::Point2d at = m.at / scale;
        if (!m.accepted) {
            cv::drawMarker(picture, at, rejectedColour, cv::MARKER_TILTED_CROSS, 9, 2);
            continue;
        }
        const cv::Scalar colour = residualColour(m.residual, scaleTop);
        // The shift is brought to picture pixels and then lengthened: 2 raster pixels at
        // exaggeration 20 and scale 8 are drawn 5 long. The circles follow so that they cover the
        // line's start.
        cv::line(picture, at, at + m.shift * (o.exaggeration / scale), colour, 2, cv::LINE_AA);
        cv::circle(picture, at, 4, colour, -1, cv::LINE_AA);
        cv::circle(picture, at, 4, cv::Scalar(0, 0, 0), 1, cv::LINE_AA);
    }
    drawLegend(canvas, backdrop.rows, lines, o, scaleTop);
    if (!writePng(path, canvas, error))
        return {StatusKind::cannotWrite, error};
    return {};
}

}  // namespace

Status writeTiePointPicture(const std::string& path, const DatasetPlan& plan,
                            const DatasetResult& result, const PictureOptions& options) noexcept
{
    // OpenCV reports errors by throwing, and an exception leaving a noexcept function would end
    // the program, so both handlers turn it into a status.
    try {
        return draw(path, plan, result, options);
    } catch (const std::exception& e) {
        return {StatusKind::cannotWrite, std::string("cannot draw ") + path + ": " + e.what()};
    } catch (...) {
        return {StatusKind::cannotWrite, "cannot draw " + path};
    }
}

}  // namespace fz
