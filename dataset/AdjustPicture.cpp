// writeAdjustPicture: the whole dataset on one canvas, north up: every
// footprint as the adjustment corrected it, every accepted tie point
// coloured by the gap the corrections leave, and each raster's correction as
// an arrow from its centre.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "FZAdjust.h"
#include "dataset/CorrectionModel.h"
#include "dataset/PicturePng.h"
#include "platform/GdalDrivers.h"

namespace fz {

namespace {

using Point = std::array<double, 2>;

/// Map to canvas: the rasters' box scaled to the longest side, north up.
struct Canvas {
    // The box starts inside out so that the first finite corner replaces both ends. With no
    // rasters it stays that way, the extent is minus infinity and canvasOf clears fits.
    double minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY, scale = 1;
    int width = 0, height = 0;
    /// Every corrected corner finite, and the box around them and its scale
    /// too: a canvas can be fitted to it.
    bool fits = true;
    cv::Point2d at(const Point& m) const
    {
        // Rows count downwards while map y grows upwards, so y is measured from the top edge,
        // maxY.
        return {(m[0] - minX) * scale, (maxY - m[1]) * scale};
    }
};

// Fits the box to the corrected corners rather than the original ones, so a raster moved by its
// correction still lies inside. Width and height stay 0 when fits is false, so the caller must
// test fits first.
Canvas canvasOf(const DatasetPlan& plan, const AdjustResult& adjusted, int maxSide)
{
    Canvas c;
    for (std::size_t r = 0; r < plan.rasters.size(); ++r) {
        const RasterInfo& info = plan.rasters[r];
        for (double x : {0.0, double(info.width)})
            for (double y : {0.0, double(info.height)}) {
                const Point m = correctedMap(adjusted.rasters[r].h, info.geotransform, x, y);
                // std::min and std::max keep their first argument when the second is NaN, so a NaN
                // corner would drop out of the box unnoticed; the flag records it.
                c.fits = c.fits && std::isfinite(m[0]) && std::isfinite(m[1]);
                c.minX = std::min(c.minX, m[0]);
                c.maxX = std::max(c.maxX, m[0]);
                c.minY = std::min(c.minY, m[1]);
                c.maxY = std::max(c.maxY, m[1]);
            }
    }
    const double extent = std::max(c.maxX - c.minX, c.maxY - c.minY);
    // Room for the margins and the legend below.
    c.scale = extent > 0 ? (maxSide - 80) / extent : 1;
    // Finite corners can still lie so far apart that the extent overflows, or so close together
    // that the scale does.
    c.fits = c.fits && std::isfinite(extent) && std::isfinite(c.scale);
    if (!c.fits)
        return c;
    // A margin of 20 px around the rasters.
    c.minX -= 20 / c.scale;
    // Only the left and top edges move here, because at() measures from them; the right and bottom
    // margins are the 20 added to width and height. With maxSide 1000 and a square box 4600 map
    // units wide, the scale is 0.2, the margin 100 units and the width about 940 + 20 = 960.
    c.maxY += 20 / c.scale;
    c.width = int(std::ceil((c.maxX - c.minX) * c.scale)) + 20;
    c.height = int(std::ceil((c.maxY - c.minY) * c.scale)) + 20;
    return c;
}

// A tie point ready to draw: its canvas position and its gap in pixels of the pair's first raster.
struct Dot {
    cv::Point2d at;
    double gap = 0;
};

/// Every accepted point on its first raster, with its gap to its partner
/// in the first raster's pixels after the corrections.
std::vector<Dot> dotsOf(const DatasetPlan& plan, const DatasetResult& result,
                        const AdjustResult& adjusted, const Canvas& canvas)
{
    std::vector<Dot> dots;
    for (const PairResult& pair : result.pairs) {
        const RasterInfo &a = plan.rasters[pair.first], &b = plan.rasters[pair.second];
        const auto &ha = adjusted.rasters[pair.first].h, &hb = adjusted.rasters[pair.second].h;
        const auto& g = a.geotransform;
        // The side of a square with the area of one pixel, which also holds for rotated or oblong
        // pixels. With 0.5 unit pixels, a gap of 1 map unit counts as 2 px.
        const double pixel = std::sqrt(std::fabs(g[1] * g[5] - g[2] * g[4]));
        for (const TiePointRecord& r : pair.result.points) {
            if (r.status != PointStatus::accepted)
                continue;
            const Point p = correctedMap(ha, g, r.x1, r.y1);
            const Point q = correctedMap(hb, b.geotransform, r.x2, r.y2);
            const double gap = std::hypot(p[0] - q[0], p[1] - q[1]) / pixel;
            // A non-finite q shows up in the gap, and so does a zero pixel size, so testing the
            // gap and p covers them all.
            if (std::isfinite(gap) && std::isfinite(p[0]) && std::isfinite(p[1]))
                dots.push_back({canvas.at(p), gap});
        }
    }
    return dots;
}

void drawFootprint(cv::Mat& picture, const Canvas& canvas, const RasterInfo& info,
                   const RasterCorrection& c)
{
    const double w = info.width, h = info.height;
    std::vector<cv::Point> corners;
    // The corners go round the edge in order; the row by row order of canvasOf would draw a
    // crossed outline.
    for (const Point& p : {Point{0, 0}, Point{w, 0}, Point{w, h}, Point{0, h}})
        corners.push_back(canvas.at(correctedMap(c.h, info.geotransform, p[0], p[1])));
    const cv::Scalar colour = c.fixed ? cv::Scalar(120, 180, 255) : cv::Scalar(170, 170, 170);
    cv::polylines(picture, corners, true, colour, c.fixed ? 2 : 1, cv::LINE_AA);
}

void drawLegend(cv::Mat& picture, double top, const PictureOptions& o)
{
    const int font = cv::FONT_HERSHEY_SIMPLEX;
    const int y = picture.rows - 14;
    // Dividing by 99 makes the last of the 100 columns exactly the top of the scale.
    for (int i = 0; i < 100; ++i)
        cv::line(picture, {10 + i, y - 10}, {10 + i, y + 2}, residualColour(i * top / 99, top));
    char text[160];
    std::snprintf(text, sizeof text, "gap after adjustment 0 .. %g px; arrows: corrections x %g; "
                                     "blue: fixed", top, o.exaggeration);
    cv::putText(picture, text, {120, y}, font, 0.45, cv::Scalar(255, 255, 255), 1, cv::LINE_AA);
}

// Paints in layers, later ones covering earlier ones: footprints, dots, arrows, then the legend.
Status draw(const std::string& path, const DatasetPlan& plan, const DatasetResult& result,
            const AdjustResult& adjusted, const PictureOptions& o)
{
    const Canvas canvas = canvasOf(plan, adjusted, o.maxSide);
    if (!canvas.fits)
        return {StatusKind::usage, "the corrections put the rasters' corners where no map "
                                   "can hold them"};
    // The 30 extra rows hold the legend, and a narrow canvas is widened to 600 px, or to maxSide
    // if that is less, to give its text room.
    cv::Mat picture(canvas.height + 30, std::max(canvas.width, std::min(600, o.maxSide)), CV_8UC3, cv::Scalar(24, 24, 24));
    for (std::size_t r = 0; r < plan.rasters.size(); ++r)
        drawFootprint(picture, canvas, plan.rasters[r], adjusted.rasters[r]);
    const std::vector<Dot> dots = dotsOf(plan, result, adjusted, canvas);
    std::vector<double> gaps;
    for (const Dot& d : dots)
        gaps.push_back(d.gap);
    // A positive residualScale wins; otherwise the scale comes from the gaps, so every dot must be
    // collected before the first is drawn.
    const double top = o.residualScale > 0 ? o.residualScale : roundResidualScale(gaps);
    for (const Dot& d : dots)
        cv::circle(picture, d.at, 2, residualColour(d.gap, top), -1, cv::LINE_AA);
    for (std::size_t r = 0; r < plan.rasters.size(); ++r) {
        const RasterInfo& info = plan.rasters[r];
        const RasterCorrection& c = adjusted.rasters[r];
        const auto& g = info.geotransform;
        // The centre comes from the uncorrected geotransform, so the arrow starts where the raster
        // lay before its correction. With exaggeration 100, a shift of 0.3 map units draws an
        // arrow 30 units long.
        const Point centre{g[0] + g[1] * info.width / 2 + g[2] * info.height / 2,
                           g[3] + g[4] * info.width / 2 + g[5] * info.height / 2};
        const Point moved{centre[0] + c.mapShiftX * o.exaggeration,
                          centre[1] + c.mapShiftY * o.exaggeration};
        cv::arrowedLine(picture, canvas.at(centre), canvas.at(moved), cv::Scalar(255, 255, 255),
                        2, cv::LINE_AA, 0, 0.2);
    }
    drawLegend(picture, top, o);
    std::string error;
    if (!writePng(path, picture, error))
        return {StatusKind::cannotWrite, error};
    return {};
}

}  // namespace

Status writeAdjustPicture(const std::string& path, const DatasetPlan& plan,
                          const DatasetResult& result, const AdjustResult& adjusted,
                          const PictureOptions& options) noexcept
{
    try {
        if (!adjusted.status.ok())
            return {StatusKind::usage, "the adjustment failed: " + adjusted.status.message};
        // The drawing code indexes adjusted.rasters and plan.rasters with the same number and no
        // bounds check, so these tests must come before draw.
        if (adjusted.rasters.size() != plan.rasters.size())
            return {StatusKind::usage, "the adjustment is not the plan's"};
        for (const PairResult& pair : result.pairs)
            if (pair.first >= plan.rasters.size() || pair.second >= plan.rasters.size())
                return {StatusKind::usage, "a pair names a raster the plan does not hold"};
        // A side of at least 100 keeps maxSide - 80 positive in canvasOf. Writing the test as !(x
        // > 0) also refuses NaN, which x <= 0 would let through.
        if (options.maxSide < 100 || options.maxSide > 20000 ||
            !(options.exaggeration > 0) || !std::isfinite(options.exaggeration))
            return {StatusKind::usage, "the picture's side must be 100 to 20000 and its "
                                       "exaggeration positive"};
        registerGdalDrivers();
        return draw(path, plan, result, adjusted, options);
    } catch (...) {
        // The function is noexcept, so an exception from drawing or allocation has to become a
        // status here.
        return {StatusKind::cannotWrite, "cannot write " + path};
    }
}

}  // namespace fz
