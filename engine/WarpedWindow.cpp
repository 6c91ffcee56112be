#include "engine/WarpedWindow.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "FZTiePoints.h"

namespace fz {

namespace {

/// Straight windows are made in steps of this many pixels, so that nearby
/// points of one job share one window size, and the size depends on the
/// point alone (never on which points a thread cut before).
const int sizeStep = 16;

/// Working pixels read beyond the footprint: the one a bilinear sample
/// reaches into, and one for rounding.
const int footprintMargin = 2;

/// Full-resolution pixels a window may reach past a raster's edge and still
/// count as inside: rounding of the mapping, never a pixel.
const double outsideTolerance = 1e-6;

int roundedUp(double pixels) { return int(std::ceil(pixels / sizeStep)) * sizeStep; }

/// The part of `from` that an affine map `m`, target pixels to source
/// pixels, copies into a target of `size` when it only shifts by whole
/// pixels; false for any other map, or a part reaching past `from`. OpenCV's
/// warp rounds its source positions to 1/32 pixel, so within these
/// tolerances it would copy those pixels as well.
bool wholeShiftPart(const std::array<double, 9>& m, cv::Size size, cv::Size from, cv::Rect& part)
{
    const double linear = 1e-9, shift = 1e-6;
    if (!(std::abs(m[0] - 1) <= linear && std::abs(m[4] - 1) <= linear &&
          std::abs(m[1]) <= linear && std::abs(m[3]) <= linear))
        return false;
    const double x = std::round(m[2]), y = std::round(m[5]);
    if (!(std::abs(m[2] - x) <= shift && std::abs(m[5] - y) <= shift && x >= 0 && y >= 0 &&
          x + size.width <= from.width && y + size.height <= from.height))
        return false;
    part = cv::Rect(int(x), int(y), size.width, size.height);
    return true;
}

}  // namespace

bool WarpedWindow::footprint(const PlaneMap& frame, int width, int height, double box[4])
{
    return frame.boxOf(0, 0, width, height, box);
}

bool WarpedWindow::partWithin(const PlaneMap& frame, int width, int height, int leastWidth,
                              int leastHeight, double extentWidth, double extentHeight,
                              int part[4])
{
    // How far the corners of the part with local edges left, top, right,
    // bottom reach out of the extent, summed; infinite where the frame fails.
    const auto reachOut = [&](const int edge[4]) {
        double sum = 0;
        for (int c = 0; c < 4; ++c) {
            double x = 0, y = 0;
            if (!frame.apply(edge[c & 1 ? 2 : 0], edge[c & 2 ? 3 : 1], x, y))
                return double(INFINITY);
            sum += std::max({0.0, -x, -y, x - extentWidth, y - extentHeight});
        }
        return sum;
    };
    int edge[4] = {0, 0, width, height};
    for (double out = reachOut(edge); out > outsideTolerance;) {
        // Trims by a pixel the side whose trimming brings the corners in
        // furthest: under a turned frame a corner reaching out past one
        // edge of the raster is brought in by one side and barely by the
        // other.
        int best = -1;
        double bestOut = out;
        for (int side = 0; side < 4; ++side) {
            const bool across = side == 0 || side == 2;
            if ((across ? edge[2] - edge[0] - leastWidth : edge[3] - edge[1] - leastHeight) <= 0)
                continue;
            int trimmed[4] = {edge[0], edge[1], edge[2], edge[3]};
            trimmed[side] += side < 2 ? 1 : -1;
            const double after = reachOut(trimmed);
            if (after < bestOut) {
                best = side;
                bestOut = after;
            }
        }
        if (best < 0)
            return false;
        edge[best] += best < 2 ? 1 : -1;
        out = bestOut;
    }
    part[0] = edge[0];
    part[1] = edge[1];
    part[2] = edge[2] - edge[0];
    part[3] = edge[3] - edge[1];
    return part[2] >= leastWidth && part[3] >= leastHeight;
}

bool WarpedWindow::cut(CFZImage& image, double s, const PlaneMap& frame, CFZLocalImage& target)
{
    int w = 0, h = 0;
    target.getSize(w, h);
    double box[4];
    if (!footprint(frame, w, h, box))
        return false;
    // Working pixel-index positions (pixel k centred at k) of the box.
    const double firstX = std::floor(box[0] / s - 0.5) - footprintMargin;
    const double firstY = std::floor(box[1] / s - 0.5) - footprintMargin;
    const double spanX = std::ceil(box[2] / s - 0.5) + footprintMargin - firstX + 1;
    const double spanY = std::ceil(box[3] / s - 0.5) + footprintMargin - firstY + 1;
    // A window as large as the target's frame allows and no larger than a
    // working image could be.
    if (!(spanX < 1 << 15 && spanY < 1 << 15))
        return false;
    const int sw = roundedUp(spanX), sh = roundedUp(spanY);
    if (!source || sw != sourceWidth || sh != sourceHeight) {
        source = makeLocalImage(sw, sh);
        if (!source)
            return false;
        sourceWidth = sw;
        sourceHeight = sh;
    }
    // A straight window whose corner lies on a working pixel centre: its
    // pixels are the working pixels themselves.
    image.readLocalImage(source.get(), firstX * s, firstY * s);

    // Target pixel index (i, j) -> local u = (i, j) + 0.5 -> full resolution
    // frame(u) -> working index r / s - 0.5 -> source index.
    const PlaneMap toLocal = PlaneMap::scaleAndShift(1, 0.5, 0.5);
    const PlaneMap toSource = PlaneMap::scaleAndShift(1 / s, -0.5 - firstX, -0.5 - firstY);
    const PlaneMap map = toSource.after(frame.after(toLocal));
    const cv::Mat from = pixelView(*source);
    cv::Mat to = pixelView(target);
    if (from.empty() || to.empty())
        return false;
    const std::array<double, 9>& m = map.matrix();
    const int flags = cv::INTER_LINEAR | cv::WARP_INVERSE_MAP;
    cv::Rect part;
    if (map.isAffine() && wholeShiftPart(m, to.size(), from.size(), part))
        from(part).copyTo(to);
    else if (map.isAffine())
        cv::warpAffine(from, to, cv::Mat(2, 3, CV_64F, const_cast<double*>(m.data())), to.size(),
                       flags, cv::BORDER_REPLICATE);
    else
        cv::warpPerspective(from, to, cv::Mat(3, 3, CV_64F, const_cast<double*>(m.data())),
                            to.size(), flags, cv::BORDER_REPLICATE);
    return true;
}

bool WarpedWindow::wholePixelShift(const PlaneMap& frame, double s, double& dx, double& dy)
{
    dx = dy = 0;
    const std::array<double, 9>& m = frame.matrix();
    // Within a millionth of a working pixel per pixel: over a window of a
    // few thousand pixels the copy then lies a few thousandths off at most.
    const double tolerance = 1e-6 * s;
    if (!frame.isAffine() || !(std::abs(m[0] - s) <= tolerance) ||
        !(std::abs(m[4] - s) <= tolerance) || !(std::abs(m[1]) <= tolerance) ||
        !(std::abs(m[3]) <= tolerance) || !std::isfinite(m[2]) || !std::isfinite(m[5]))
        return false;
    // Window pixel i, centred at local i + 0.5, lies at working index
    // i + m[2] / s (pixel k centred at k + 0.5): whole when m[2] / s is.
    dx = (std::round(m[2] / s) - m[2] / s) * s;
    dy = (std::round(m[5] / s) - m[5] / s) * s;
    return true;
}

}  // namespace fz
