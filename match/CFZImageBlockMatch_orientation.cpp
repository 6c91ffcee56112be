/*
 * Locates a template in a search window by the peak of a correlation between gradient fields. The
 * match method passes locate as a callback to matchKeepingPrecision, along with latestPrecision.
 * locate builds both fields, tests the surface's maximum against the stored threshold, and only
 * then writes a coefficient and position.
 */
#include "match/CFZImageBlockMatch_orientation.h"

#include <cmath>

#include <opencv2/core.hpp>

#include "match/FloatGrey.h"
#include "match/MatchImages.h"
#include "match/OrientationField.h"

void CFZImageBlockMatch_orientation::setThreshold(double value)
{
    // A stored NaN would make the comparison in locate fail for every peak, rejecting all matches.
    if (!std::isnan(value))
        threshold = value;
}

void CFZImageBlockMatch_orientation::match(CFZLocalImage* templ, CFZLocalImage* search,
                                           MATCH_POINT& result, bool refine)
{
    fz::matchKeepingPrecision(templ, search, result, latestPrecision,
                              [&](IplImage& searchPixels, IplImage& templPixels,
                                  MATCH_POINT& found, std::optional<fz::LeastSquaresFit>& fit) {
                                  return locate(searchPixels, templPixels, refine, found, fit);
                              });
}

bool CFZImageBlockMatch_orientation::locate(IplImage& search, IplImage& templ, bool refine,
                                            MATCH_POINT& found,
                                            std::optional<fz::LeastSquaresFit>& fit) const
{
    // A side of 2 pixels would have nothing left once the border is cut from both ends.
    if (!fz::haveSameLayout(&search, &templ) || templ.width < 3 || templ.height < 3 ||
        templ.width > search.width || templ.height > search.height)
        return false;
    // Without its one-pixel border the template field still has its centre
    // where the template has; the search field loses the same border, so
    // placement k of the surface is the template's placement k.
    const fz::Field templField =
        fz::insideAll(fz::doubleAngleField(fz::floatGrey(templ), gradientSigma), 1);
    // Kept whole because refineOnFields takes the uncropped field; only the correlation uses the
    // cropped one.
    const fz::Field searchField =
        fz::doubleAngleField(fz::floatGrey(search), gradientSigma);
    cv::Mat surface = fz::orientationSurface(fz::insideAll(searchField, 1), templField);
    double best = 0;
    cv::Point at;
    cv::minMaxLoc(surface, nullptr, &best, nullptr, &at);
    // The negated comparisons also reject NaN, and a threshold of 0 or less still needs a positive
    // peak.
    if (!(best > 0) || !(best >= threshold))
        return false;
    found.coefficient = best;
    if (refine)
        fz::refineOnFields(templField, searchField, surface, at, templ.width, templ.height, found,
                           fit);
    else {
        // Corner plus half the full width: corner 10 and width 21 give 20.5.
        found.x = at.x + 0.5 * templ.width;
        found.y = at.y + 0.5 * templ.height;
    }
    return true;
}
