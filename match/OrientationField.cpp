#include "match/OrientationField.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core/core_c.h>
#include <opencv2/imgproc.hpp>

#include "CFZParabolaPeak.h"
#include "match/FloatGrey.h"

namespace fz {

namespace {

constexpr double maxDrift = 1.0;

/// The least-squares step smooths both fields by fieldSigma once the
/// template is this wide and high: measured at 65 x 65 it lowers the error
/// with noise by about a third, at 21 x 21 the smoothing's spoilt border
/// costs more than it gains.
constexpr int smoothFieldsFrom = 40;
constexpr double fieldSigma = 0.7;

/// The fit's settings: the smoothing the fields carry shapes its covariance.
LeastSquaresSettings fieldSettings(bool smooth)
{
    LeastSquaresSettings settings;
    settings.prefilterSigma = smooth ? fieldSigma : 0.0;
    return settings;
}

/// The double-angle field m^power e^(2i theta) of gradients gx, gy:
/// (gx^2 - gy^2) m^(power - 2) and 2 gx gy m^(power - 2). A power below 1
/// lets weak edges count: a radiometric change that is not linear scales
/// the gradients unevenly, and a few strong edges would otherwise decide
/// alone.
Field fieldOfGradients(const cv::Mat& gx, const cv::Mat& gy, float power)
{
    cv::Mat re(gx.size(), CV_32F), im(gx.size(), CV_32F);
    for (int y = 0; y < gx.rows; ++y)
        for (int x = 0; x < gx.cols; ++x) {
            const float dx = gx.at<float>(y, x), dy = gy.at<float>(y, x);
            const float m = std::sqrt(dx * dx + dy * dy);
            const float scale = m > 0 ? std::pow(m, power - 2) : 0.0f;
            re.at<float>(y, x) = (dx * dx - dy * dy) * scale;
            im.at<float>(y, x) = 2 * dx * dy * scale;
        }
    return {re, im};
}

Field smoothedAll(const Field& field, double sigma)
{
    Field planes;
    for (const cv::Mat& plane : field)
        planes.push_back(smoothed(plane, sigma));
    return planes;
}

}  // namespace

Field doubleAngleField(const cv::Mat& grey, double sigma)
{
    const cv::Mat plane = smoothed(grey, sigma);
    cv::Mat gx, gy;
    cv::Sobel(plane, gx, CV_32F, 1, 0, 3, 0.125, 0, cv::BORDER_REPLICATE);
    cv::Sobel(plane, gy, CV_32F, 0, 1, 3, 0.125, 0, cv::BORDER_REPLICATE);
    return fieldOfGradients(gx, gy, 0.5f);
}

Field fineDoubleAngleField(const cv::Mat& grey)
{
    // Measured on visible against near-infrared Landsat windows of 31 px:
    // any smoothing before the gradient (a Sobel operator, or a Gaussian of
    // 1 px) loses the fine edges the bands share and a third of the right
    // peaks; a weight of m^0.75 and half a pixel of smoothing of the field
    // itself gain a few more.
    const float taps[3] = {-0.5f, 0.0f, 0.5f};
    const cv::Mat across(1, 3, CV_32F, const_cast<float*>(taps));
    const cv::Mat down(3, 1, CV_32F, const_cast<float*>(taps));
    cv::Mat gx, gy;
    cv::filter2D(grey, gx, CV_32F, across, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    cv::filter2D(grey, gy, CV_32F, down, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    return smoothedAll(fieldOfGradients(gx, gy, 0.75f), 0.5);
}

Field insideAll(const Field& field, int border)
{
    Field parts;
    for (const cv::Mat& plane : field)
        parts.push_back(inside(plane, border));
    return parts;
}

cv::Mat orientationSurface(const Field& search, const Field& templ)
{
    // Written out rather than as a matrix expression, whose operators are
    // process-wide objects that OpenCV makes on first use.
    cv::Mat surface, part, energy, second;
    cv::multiply(search[0], search[0], energy);
    cv::multiply(search[1], search[1], second);
    energy += second;
    double templEnergy = 0;
    for (size_t k = 0; k < templ.size(); ++k) {
        // Each plane's correlation gets its own buffer: assigning the first
        // would share it with `part`, which the next plane overwrites.
        cv::matchTemplate(search[k], templ[k], part, cv::TM_CCORR);
        if (k == 0)
            surface = part.clone();
        else
            surface += part;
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

void refineOnFields(const Field& templ, const Field& search, const cv::Mat& surface,
                    cv::Point at, int templWidth, int templHeight, MATCH_POINT& found,
                    std::optional<LeastSquaresFit>& fit)
{
    const double halfW = 0.5 * templWidth, halfH = 0.5 * templHeight;
    found.x = at.x + halfW;
    found.y = at.y + halfH;
    const bool smooth = std::min(templWidth, templHeight) >= smoothFieldsFrom;
    const LeastSquaresFit refined =
        fitLeastSquares(smooth ? smoothedAll(templ, fieldSigma) : templ,
                        smooth ? smoothedAll(search, fieldSigma) : search, found.x, found.y,
                        fieldSettings(smooth));
    if (refined.outcome == FitOutcome::converged && std::abs(refined.x - found.x) <= maxDrift &&
        std::abs(refined.y - found.y) <= maxDrift) {
        found.x = refined.x;
        found.y = refined.y;
        fit = refined;
        return;
    }
    IplImage surfaceImage = cvIplImage(surface);
    DPOINT2D peak{0, double(at.x), double(at.y)};
    if (CFZParabolaPeak().run(&surfaceImage, peak)) {
        found.x = peak.x + halfW;
        found.y = peak.y + halfH;
    }
}

}  // namespace fz
