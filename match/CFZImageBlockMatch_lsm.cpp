#include "match/CFZImageBlockMatch_lsm.h"

#include <algorithm>
#include <cmath>

#include "match/FloatGrey.h"
#include "match/ImageViews.h"
#include "match/LeastSquaresFit.h"
#include "match/MatchImages.h"

namespace fz {

namespace {

/// A refined position further than this from the correlation peak (search
/// window pixels, in x or y) belongs to another place than the peak's.
constexpr double maxDrift = 1.0;

/// A fit that explains less of the template than this is of unrelated
/// texture, however precise its shift looks: a large template fitted into
/// noise-like texture elsewhere has a small formal deviation all the same.
constexpr double minCoefficient = 0.7;

/// The part of the search window that a fit from the peak at (x, y) can
/// reach without drifting too far: the template's placement there, widened
/// by the drift allowed, the interpolation's two taps and the prefilter's
/// radius (OpenCV's kernel reaches 4 sigma), so that smoothing the part
/// alone gives the same values as smoothing the whole window wherever the
/// fit samples.
CvRect reachOf(const IplImage& search, const IplImage& templ, double x, double y)
{
    const int margin = int(std::ceil(maxDrift)) + 2 +
                       int(std::ceil(4 * CFZImageBlockMatch_lsm::smoothingSigma)) + 1;
    const int left = std::max(0, int(std::floor(x - 0.5 * templ.width)) - margin);
    const int top = std::max(0, int(std::floor(y - 0.5 * templ.height)) - margin);
    const int right = std::min(search.width, int(std::ceil(x + 0.5 * templ.width)) + margin);
    const int bottom = std::min(search.height, int(std::ceil(y + 0.5 * templ.height)) + margin);
    return cvRect(left, top, right - left, bottom - top);
}

}  // namespace

}  // namespace fz

void CFZImageBlockMatch_lsm::setThreshold(double value)
{
    if (!std::isnan(value))
        maxSigma = value;
}

bool CFZImageBlockMatch_lsm::setAffine(bool affine)
{
    affineFit = affine;
    return true;
}

void CFZImageBlockMatch_lsm::match(CFZLocalImage* templ, CFZLocalImage* search,
                                   MATCH_POINT& result, bool)
{
    latestPrecision.reset();
    std::optional<fz::LeastSquaresFit> fit;
    fz::matchWindows(templ, search, result, [&](IplImage* searchPixels, IplImage* templPixels,
                                            MATCH_POINT& found) {
        fit = locate(*searchPixels, *templPixels);
        if (fit) {
            found.x = fit->x;
            found.y = fit->y;
            found.coefficient = fit->coefficient;
        }
        return fit.has_value();
    });
    if (fit && result.coefficient != 0)
        latestPrecision = fz::noThrow(std::optional<fz::MatchPrecision>(),
                            [&] { return fz::globalPrecision(*search, *fit); });
}

std::optional<fz::LeastSquaresFit> CFZImageBlockMatch_lsm::locate(IplImage& search,
                                                                  IplImage& templ) const
{
    const bool weighed = pixelValidity != nullptr && !pixelValidity->everyPixel();
    MATCH_POINT peak{};
    const bool found = weighed ? fz::matchValidPixels(&search, &templ, *pixelValidity,
                                                      fz::leastValidShare, peak, false)
                               : fz::matchImages(&search, &templ, peak, false);
    if (!found || !(peak.coefficient > 0) || templ.width <= 2 * templateBorder ||
        templ.height <= 2 * templateBorder)
        return std::nullopt;
    // Only the part of the search window the fit can reach is smoothed.
    const CvRect reach = fz::reachOf(search, templ, peak.x, peak.y);
    const IplImage part = fz::subView(search, reach);
    fz::LeastSquaresSettings settings;
    settings.affine = affineFit;
    settings.prefilterSigma = smoothingSigma;
    if (weighed) {
        // What the prefilter spreads from an invalid pixel, and in the
        // search window also the interpolation's two taps either side.
        const int spread = int(std::ceil(4 * smoothingSigma));
        if (!pixelValidity->templ.empty())
            settings.templValid = fz::inside(
                fz::shrunkValidity(pixelValidity->templ, spread), templateBorder);
        if (!pixelValidity->search.empty())
            settings.searchValid = fz::shrunkValidity(
                pixelValidity->search(cv::Rect(reach.x, reach.y, reach.width, reach.height)),
                spread + 2);
    }
    fz::LeastSquaresFit fit = fz::fitLeastSquares(
        {fz::inside(fz::smoothed(fz::floatGrey(templ), smoothingSigma), templateBorder)},
        {fz::smoothed(fz::floatGrey(part), smoothingSigma)}, peak.x - reach.x, peak.y - reach.y,
        settings);
    fit.x += reach.x;
    fit.y += reach.y;
    const double sigma = std::sqrt(std::max(fit.covXX, fit.covYY));
    if (fit.outcome != fz::FitOutcome::converged || std::abs(fit.x - peak.x) > fz::maxDrift ||
        std::abs(fit.y - peak.y) > fz::maxDrift || !(fit.coefficient >= fz::minCoefficient) ||
        !(sigma <= maxSigma))
        return std::nullopt;
    return fit;
}
