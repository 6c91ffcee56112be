// Gradient-orientation fields and their correlation, shared by the two
// matchers for windows of different bands.
#ifndef FZ_MATCH_ORIENTATION_FIELD_H
#define FZ_MATCH_ORIENTATION_FIELD_H

#include <optional>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "CFZImageBlockMatch.h"
#include "match/LeastSquaresFit.h"
#include "match/MatchImages.h"
#include "match/PrecisionSource.h"
#include "platform/NoThrow.h"

namespace fz {

/// A field as its real and imaginary planes.
using Field = std::vector<cv::Mat>;

/// The double-angle field sqrt(m) e^(2i theta) of a grey plane smoothed by a
/// Gaussian of `sigma` pixels, its gradient (magnitude m, direction theta)
/// taken by a 3 x 3 Sobel operator.
Field doubleAngleField(const cv::Mat& grey, double sigma);

/// The double-angle field m^0.75 e^(2i theta) of the unsmoothed plane, its
/// gradient taken by central differences, then smoothed by a Gaussian of
/// half a pixel: the finest structure two bands share.
Field fineDoubleAngleField(const cv::Mat& grey);

/// Every plane of `field` without `border` pixels on each side (views).
Field insideAll(const Field& field, int border);

/// The normalized correlation of the template field at every placement in
/// the search field: the real part of the sum of products with the template
/// conjugated over the root of the two fields' energies under the
/// placement; 0 where either has no energy.
cv::Mat orientationSurface(const Field& search, const Field& templ);

/// Refines the surface's peak `at` (the template's top-left placement) into
/// `found`'s x and y, the template centre in search pixels: least squares
/// on the two fields (smoothed a little for templates of 40 pixels and
/// more) when that fit converges within a pixel of the peak, then `fit` is
/// set; else the parabola on the surface; else the whole-pixel peak.
void refineOnFields(const Field& templ, const Field& search, const cv::Mat& surface,
                    cv::Point at, int templWidth, int templHeight, MATCH_POINT& found,
                    std::optional<LeastSquaresFit>& fit);

/// The match of the windows' pixels by `locate(search, templ, found, fit)`,
/// as both orientation matchers make it; `last` holds the precision of a
/// match whose least-squares step fitted, and nothing otherwise.
template <class Locate>
void matchKeepingPrecision(CFZLocalImage* templ, CFZLocalImage* search, MATCH_POINT& result,
                           std::optional<MatchPrecision>& last, Locate&& locate)
{
    last.reset();
    std::optional<LeastSquaresFit> fit;
    matchWindows(templ, search, result,
                 [&](IplImage* searchPixels, IplImage* templPixels, MATCH_POINT& found) {
                     return locate(*searchPixels, *templPixels, found, fit);
                 });
    if (fit && result.coefficient != 0)
        last = noThrow(std::optional<MatchPrecision>(),
                       [&] { return globalPrecision(*search, *fit); });
}

}  // namespace fz

#endif
