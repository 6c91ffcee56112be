/*
 * Scores a template at every placement by the normalized correlation of only those pixel pairs
 * that are valid in both windows. matchValidPixels checks the sizes, turns the images into float
 * planes and the validity into weights of 0 and 1, and takes the peak of the surface that
 * validCorrelation builds from six plain correlations. shrunkValidity stands apart from that path
 * and erodes a validity plane.
 */
#include "match/WindowValidity.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core/core_c.h>
#include <opencv2/imgproc.hpp>

#include "CFZParabolaPeak.h"
#include "match/FloatGrey.h"
#include "match/MatchImages.h"

namespace fz {

namespace {

/// 1 where valid, 0 elsewhere, as floats; all ones for an empty plane.
cv::Mat weights(const cv::Mat& valid, cv::Size size)
{
    if (valid.empty())
        return cv::Mat(size, CV_32F, cv::Scalar(1));
    cv::Mat ones;
    cv::compare(valid, 0, ones, cv::CMP_NE);
    // The comparison writes 255 for true, so this scaling gives exactly the weights 0 and 1
    // whatever nonzero value marked a pixel.
    ones.convertTo(ones, CV_32F, 1.0 / 255);
    return ones;
}

/// The sum of `search` under the template's weights at every placement.
cv::Mat correlate(const cv::Mat& search, const cv::Mat& templ)
{
    cv::Mat out;
    cv::matchTemplate(search, templ, out, cv::TM_CCORR);
    out.convertTo(out, CV_64F);
    return out;
}

/// The mean of `plane` over the pixels whose weight is 1.
double validMean(const cv::Mat& plane, const cv::Mat& weight)
{
    const double count = cv::sum(weight)[0];
    return count > 0 ? plane.dot(weight) / count : 0.0;
}

/// The correlation surface over the valid pixels of both windows. Both
/// windows are centred on their valid means first, so that the sums stay
/// small against the rounding of the float correlations.
cv::Mat validCorrelation(const cv::Mat& search, const cv::Mat& searchWeight,
                         const cv::Mat& templ, const cv::Mat& templWeight, double leastCount)
{
    cv::Mat s, t;
    cv::subtract(search, cv::Scalar(validMean(search, searchWeight)), s);
    cv::subtract(templ, cv::Scalar(validMean(templ, templWeight)), t);
    // Masking must follow the centring: an invalid pixel then adds 0 to every sum, where the other
    // order would leave it at minus the mean.
    cv::multiply(s, searchWeight, s);
    cv::multiply(t, templWeight, t);
    cv::Mat ss, tt;
    cv::multiply(s, s, ss);
    cv::multiply(t, t, tt);
    const cv::Mat n = correlate(searchWeight, templWeight);
    // The template's sums differ between placements too, since the search window's invalid pixels
    // hide different template pixels at each.
    const cv::Mat sumT = correlate(searchWeight, t), sumTT = correlate(searchWeight, tt);
    const cv::Mat sumS = correlate(s, templWeight), sumSS = correlate(ss, templWeight);
    const cv::Mat sumST = correlate(s, t);
    cv::Mat surface(n.size(), CV_32F, cv::Scalar(0));
    for (int y = 0; y < n.rows; ++y)
        for (int x = 0; x < n.cols; ++x) {
            const double count = n.at<double>(y, x);
            // Skipped placements keep the surface's 0. With a share of 0.5, a 21 x 21 template
            // needs more than 220.5 common pixels.
            if (!(count >= leastCount) || count < 2)
                continue;
            // Covariance times count. For the pairs (1, 2) and (3, 6), st = 20 - 4 * 8 / 2 = 4, vs
            // = 10 - 8 = 2 and vt = 40 - 32 = 8, so the coefficient is 4 / sqrt(16) = 1.
            const double st = sumST.at<double>(y, x) -
                              sumS.at<double>(y, x) * sumT.at<double>(y, x) / count;
            const double vs = sumSS.at<double>(y, x) -
                              sumS.at<double>(y, x) * sumS.at<double>(y, x) / count;
            const double vt = sumTT.at<double>(y, x) -
                              sumT.at<double>(y, x) * sumT.at<double>(y, x) / count;
            // Rounding can push the variance of a flat area slightly below 0, which would make the
            // root NaN.
            const double norm = std::sqrt(std::max(0.0, vs) * std::max(0.0, vt));
            if (norm > 1e-9 * count)
                surface.at<float>(y, x) = float(std::clamp(st / norm, -1.0, 1.0));
        }
    return surface;
}

}  // namespace

cv::Mat shrunkValidity(const cv::Mat& valid, int radius)
{
    // The returned header shares its pixels with `valid`; only the eroded result is a new plane.
    if (valid.empty() || radius <= 0)
        return valid;
    cv::Mat out;
    const cv::Mat kernel = cv::getStructuringElement(
        cv::MORPH_RECT, cv::Size(2 * radius + 1, 2 * radius + 1));
    // Erosion takes the minimum over a square of side 2 * radius + 1: radius 2 clears pixels up to
    // two away from an invalid one. The border value 255 keeps the plane's edge from being eroded.
    cv::erode(valid, out, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(255));
    return out;
}

bool matchValidPixels(IplImage* search, IplImage* templ, const WindowValidity& validity,
                      double leastShare, MATCH_POINT& result, bool refine)
{
    if (!haveSameLayout(search, templ) || templ->width > search->width ||
        templ->height > search->height) {
        result.coefficient = 0;
        return false;
    }
    const cv::Size searchSize(search->width, search->height);
    const cv::Size templSize(templ->width, templ->height);
    if ((!validity.search.empty() && validity.search.size() != searchSize) ||
        (!validity.templ.empty() && validity.templ.size() != templSize)) {
        result.coefficient = 0;
        return false;
    }
    const cv::Mat s = floatGrey(*search), t = floatGrey(*templ);
    const cv::Mat sw = weights(validity.search, s.size()), tw = weights(validity.templ, t.size());
    cv::Mat surface = validCorrelation(s, sw, t, tw, leastShare * double(t.total()));
    double best = 0;
    cv::Point at;
    cv::minMaxLoc(surface, nullptr, &best, nullptr, &at);
    DPOINT2D peak{0, double(at.x), double(at.y)};
    // A surface whose maximum is 0 or less has no peak worth refining. When the parabola fails,
    // only the coefficient drops to 0; a position is still written and true returned.
    if (refine && best > 0) {
        IplImage surfaceImage = cvIplImage(surface);
        if (!CFZParabolaPeak().run(&surfaceImage, peak))
            best = 0;
    }
    // From top-left placement to centre: placement 10 of a template 21 wide gives 20.5.
    result.x = peak.x + 0.5 * templ->width;
    result.y = peak.y + 0.5 * templ->height;
    result.coefficient = best;
    return true;
}

}  // namespace fz
