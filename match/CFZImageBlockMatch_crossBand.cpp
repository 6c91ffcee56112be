#include "match/CFZImageBlockMatch_crossBand.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>

#include "match/FloatGrey.h"
#include "match/MatchImages.h"
#include "match/MutualInformation.h"
#include "match/OrientationField.h"

namespace fz {

namespace {

/// The significance of the surface's maximum `best` at `at`: its distance
/// from the mean of the placements farther than `radius` on either axis, in
/// their standard deviations. NaN when fewer than `least` such placements
/// remain or they do not vary.
double peakSignificance(const cv::Mat& surface, cv::Point at, double best, int radius, int least)
{
    double sum = 0, squares = 0;
    int count = 0;
    for (int y = 0; y < surface.rows; ++y)
        for (int x = 0; x < surface.cols; ++x) {
            if (std::abs(x - at.x) <= radius && std::abs(y - at.y) <= radius)
                continue;
            const double v = surface.at<float>(y, x);
            sum += v;
            squares += v * v;
            ++count;
        }
    if (count < least)
        return std::nan("");
    const double mean = sum / count;
    const double spread = std::sqrt(std::max(0.0, squares / count - mean * mean));
    return spread > 1e-9 ? (best - mean) / spread : std::nan("");
}

/// The significance of the mutual information at placement `at` against the
/// rest of its surface, 0 where it is negative or cannot be judged.
double informationSignificance(const cv::Mat& search, const cv::Mat& templ, cv::Point at,
                               int bins, int radius, int least)
{
    const cv::Mat information = mutualInformationSurface(search, templ, bins);
    const double z =
        peakSignificance(information, at, information.at<float>(at), radius, least);
    // A placement no likelier than the rest adds nothing; it does not veto
    // the orientation peak either, whose own significance may carry it.
    return std::isfinite(z) ? std::max(0.0, z) : 0.0;
}

/// 1 - scale / z, 0 for z at or below scale (or NaN).
double coefficientOf(double z, double scale) { return z > scale ? 1 - scale / z : 0.0; }

}  // namespace

}  // namespace fz

void CFZImageBlockMatch_crossBand::setThreshold(double value)
{
    if (!std::isnan(value))
        threshold = value;
}

void CFZImageBlockMatch_crossBand::match(CFZLocalImage* templ, CFZLocalImage* search,
                                         MATCH_POINT& result, bool refine)
{
    fz::matchKeepingPrecision(templ, search, result, latestPrecision,
                              [&](IplImage& searchPixels, IplImage& templPixels,
                                  MATCH_POINT& found, std::optional<fz::LeastSquaresFit>& fit) {
                                  return locate(searchPixels, templPixels, refine, found, fit);
                              });
}

bool CFZImageBlockMatch_crossBand::locate(IplImage& search, IplImage& templ, bool refine,
                                          MATCH_POINT& found,
                                          std::optional<fz::LeastSquaresFit>& fit) const
{
    if (!fz::haveSameLayout(&search, &templ) || templ.width < 3 || templ.height < 3 ||
        templ.width > search.width || templ.height > search.height)
        return false;
    // Both fields lose the one-pixel border where the gradient is not the
    // scene's, so placement k of the surface is the template's placement k.
    const cv::Mat templGrey = fz::floatGrey(templ), searchGrey = fz::floatGrey(search);
    const fz::Field templField = fz::insideAll(fz::fineDoubleAngleField(templGrey), 1);
    const fz::Field searchField = fz::fineDoubleAngleField(searchGrey);
    const cv::Mat surface = fz::orientationSurface(fz::insideAll(searchField, 1), templField);
    double best = 0;
    cv::Point at;
    cv::minMaxLoc(surface, nullptr, &best, nullptr, &at);
    const auto accepted = [this](double c) { return c > 0 && c >= threshold; };
    const double orientation =
        fz::peakSignificance(surface, at, best, peakRadius, minBackground);
    double z = orientation;
    // The histograms cost several times the orientation surface: they are
    // counted only where they can turn the verdict (see the class comment).
    const double alone = fz::coefficientOf(orientation, significanceScale);
    const bool small =
        templ.width <= informationLargestSide && templ.height <= informationLargestSide;
    if (small && best > 0 && orientation >= informationFloor &&
        !(accepted(alone) && alone >= informationCeiling))
        z += informationWeight * fz::informationSignificance(searchGrey, templGrey, at,
                                                              informationBins, peakRadius,
                                                              minBackground);
    const double coefficient = fz::coefficientOf(z, significanceScale);
    if (!(best > 0) || !accepted(coefficient))
        return false;
    found.coefficient = coefficient;
    found.x = at.x + 0.5 * templ.width;
    found.y = at.y + 0.5 * templ.height;
    if (refine)
        fz::refineOnFields(templField, searchField, surface, at, templ.width, templ.height, found,
                           fit);
    return true;
}
