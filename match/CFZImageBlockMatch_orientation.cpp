#include "match/CFZImageBlockMatch_orientation.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/core/core_c.h>
#include <opencv2/imgproc.hpp>

#include "CFZParabolaPeak.h"
#include "match/FloatGrey.h"
#include "match/LeastSquaresFit.h"
#include "match/MatchImages.h"

namespace fz {

namespace {

constexpr double kMaxDrift = 1.0;

/// The least-squares step smooths both fields by kFieldSigma once the
/// template is this wide and high: measured at 65 x 65 it lowers the error
/// with noise by about a third, at 21 x 21 the smoothing's spoilt border
/// costs more than it gains.
constexpr int kSmoothFieldsFrom = 40;
constexpr double kFieldSigma = 0.7;

/// The fit's settings: the smoothing the fields carry shapes its covariance.
LeastSquaresSettings fieldSettings(bool smooth)
{
    LeastSquaresSettings settings;
    settings.prefilterSigma = smooth ? kFieldSigma : 0.0;
    return settings;
}

/// The double-angle field sqrt(m) e^(2i theta) of a grey plane as its real
/// and imaginary parts, (gx^2 - gy^2) / m^1.5 and 2 gx gy / m^1.5. The root
/// of the magnitude lets weak edges count: a radiometric change that is not
/// linear scales the gradients unevenly, and a few strong edges would
/// otherwise decide alone.
std::vector<cv::Mat> doubleAngleField(const cv::Mat& grey, double sigma)
{
    const cv::Mat plane = smoothed(grey, sigma);
    cv::Mat gx, gy;
    cv::Sobel(plane, gx, CV_32F, 1, 0, 3, 0.125, 0, cv::BORDER_REPLICATE);
    cv::Sobel(plane, gy, CV_32F, 0, 1, 3, 0.125, 0, cv::BORDER_REPLICATE);
    cv::Mat re(plane.size(), CV_32F), im(plane.size(), CV_32F);
    for (int y = 0; y < plane.rows; ++y)
        for (int x = 0; x < plane.cols; ++x) {
            const float dx = gx.at<float>(y, x), dy = gy.at<float>(y, x);
            const float m = std::sqrt(dx * dx + dy * dy);
            const float scale = m > 0 ? 1 / (m * std::sqrt(m)) : 0.0f;
            re.at<float>(y, x) = (dx * dx - dy * dy) * scale;
            im.at<float>(y, x) = 2 * dx * dy * scale;
        }
    return {re, im};
}

std::vector<cv::Mat> insideAll(const std::vector<cv::Mat>& field, int border)
{
    std::vector<cv::Mat> parts;
    for (const cv::Mat& plane : field)
        parts.push_back(inside(plane, border));
    return parts;
}

std::vector<cv::Mat> smoothedAll(const std::vector<cv::Mat>& field, double sigma)
{
    std::vector<cv::Mat> planes;
    for (const cv::Mat& plane : field)
        planes.push_back(smoothed(plane, sigma));
    return planes;
}

/// The normalized correlation of the template field at every placement in
/// the search field; 0 where either has no energy.
cv::Mat orientationSurface(const std::vector<cv::Mat>& search, const std::vector<cv::Mat>& templ)
{
    cv::Mat surface, part, energy = search[0].mul(search[0]) + search[1].mul(search[1]);
    double templEnergy = 0;
    for (size_t k = 0; k < templ.size(); ++k) {
        cv::matchTemplate(search[k], templ[k], part, cv::TM_CCORR);
        surface = k == 0 ? part : surface + part;
        templEnergy += templ[k].dot(templ[k]);
    }
    // Box sums of the search energy from an integral image in doubles, exact
    // where a correlation through the Fourier transform would leave
    // rounding noise that the division magnifies where there is little energy.
    cv::Mat sums;
    cv::integral(energy, sums, CV_64F);
    const int w = templ[0].cols, h = templ[0].rows;
    for (int y = 0; y < surface.rows; ++y)
        for (int x = 0; x < surface.cols; ++x) {
            const double box = sums.at<double>(y + h, x + w) - sums.at<double>(y, x + w) -
                               sums.at<double>(y + h, x) + sums.at<double>(y, x);
            const double norm = std::sqrt(std::max(0.0, box) * templEnergy);
            float& value = surface.at<float>(y, x);
            value = norm > 1e-6 ? float(std::clamp(value / norm, -1.0, 1.0)) : 0.0f;
        }
    return surface;
}

}  // namespace

}  // namespace fz

void CFZImageBlockMatch_orientation::setThreshold(double threshold)
{
    if (!std::isnan(threshold))
        threshold_ = threshold;
}

void CFZImageBlockMatch_orientation::match(CFZLocalImage* templ, CFZLocalImage* search,
                                           MATCH_POINT& result, bool refine)
{
    last_.reset();
    std::optional<fz::LeastSquaresFit> fit;
    fz::matchWindows(templ, search, result, [&](IplImage* searchPixels, IplImage* templPixels,
                                            MATCH_POINT& found) {
        return locate(*searchPixels, *templPixels, refine, found, fit);
    });
    if (fit && result.coefficient != 0)
        last_ = fz::noThrow(std::optional<fz::MatchPrecision>(),
                            [&] { return fz::globalPrecision(*search, *fit); });
}

bool CFZImageBlockMatch_orientation::locate(IplImage& search, IplImage& templ, bool refine,
                                            MATCH_POINT& found,
                                            std::optional<fz::LeastSquaresFit>& fit) const
{
    if (!fz::haveSameLayout(&search, &templ) || templ.width < 3 || templ.height < 3 ||
        templ.width > search.width || templ.height > search.height)
        return false;
    // Without its one-pixel border the template field still has its centre
    // where the template has; the search field loses the same border, so
    // placement k of the surface is the template's placement k.
    const std::vector<cv::Mat> templField =
        fz::insideAll(fz::doubleAngleField(fz::floatGrey(templ), kGradientSigma), 1);
    const std::vector<cv::Mat> searchField =
        fz::doubleAngleField(fz::floatGrey(search), kGradientSigma);
    cv::Mat surface = fz::orientationSurface(fz::insideAll(searchField, 1), templField);
    double best = 0;
    cv::Point at;
    cv::minMaxLoc(surface, nullptr, &best, nullptr, &at);
    if (!(best > 0) || !(best >= threshold_))
        return false;
    const double halfW = 0.5 * templ.width, halfH = 0.5 * templ.height;
    found.x = at.x + halfW;
    found.y = at.y + halfH;
    found.coefficient = best;
    if (!refine)
        return true;

    const bool smooth = std::min(templ.width, templ.height) >= fz::kSmoothFieldsFrom;
    const fz::LeastSquaresFit refined = fz::fitLeastSquares(
        smooth ? fz::smoothedAll(templField, fz::kFieldSigma) : templField,
        smooth ? fz::smoothedAll(searchField, fz::kFieldSigma) : searchField, found.x, found.y,
        fz::fieldSettings(smooth));
    if (refined.outcome == fz::FitOutcome::Converged &&
        std::abs(refined.x - found.x) <= fz::kMaxDrift &&
        std::abs(refined.y - found.y) <= fz::kMaxDrift) {
        found.x = refined.x;
        found.y = refined.y;
        fit = refined;
        return true;
    }
    IplImage surfaceImage = cvIplImage(surface);
    DPOINT2D peak{0, double(at.x), double(at.y)};
    if (CFZParabolaPeak().run(&surfaceImage, peak)) {
        found.x = peak.x + halfW;
        found.y = peak.y + halfH;
    }
    return true;
}
