// The precision that the least-squares matchers estimate for their matches,
// and their one setting beyond the threshold.
#ifndef FZ_MATCH_PRECISION_H
#define FZ_MATCH_PRECISION_H

#include <optional>

#include "CFZImageBlockMatch.h"
#include "FZExport.h"

namespace fz {

/// The precision of a least-squares fit: the covariance of the template
/// centre, with the residuals taken as white noise in both windows that the
/// smoothing and the resampling correlate between neighbouring pixels, its
/// level estimated from the residuals. On pairs cut from real rasters with
/// and without noise the actual RMS error lies within 0.8 to 1.25 times the
/// reported sigma, so it can weight as well as rank.
struct MatchPrecision {
    /// Standard deviations of x and y and their covariance, in the
    /// full-resolution coordinates of MATCH_POINT.
    double sigmaX;
    double sigmaY;
    double covarianceXY;
    /// The standard deviation of the shift in the search window's own pixels
    /// (the larger of the two axes): the figure the threshold is compared with.
    double windowSigma;
    /// Root mean square of the fit's residuals, in grey levels after the
    /// fitted gain and offset.
    double residual;
    /// Gauss-Newton iterations the fit took.
    int iterations;
};

/// The precision of `matcher`'s last match, when `matcher` is a
/// "CFZImageBlockMatch_lsm" or "CFZImageBlockMatch_orientation" and its last
/// call to match reported a position refined by least squares. Empty for
/// every other matcher, before the first match, after a match that reported
/// coefficient 0, and after an orientation match whose least-squares step
/// did not hold (it then reports the correlation peak). Never throws.
FZ_API std::optional<MatchPrecision> lastMatchPrecision(const CFZImageBlockMatch& matcher) noexcept;

/// Lets a "CFZImageBlockMatch_lsm" fit the four further parameters of an
/// affine deformation of the template besides the shift (off at first). The
/// shift alone is the better choice for windows cut at the right angle and
/// scale: the extra parameters add no accuracy there and converge less
/// often. Returns false, changing nothing, for any other matcher.
FZ_API bool setAffineFit(CFZImageBlockMatch& matcher, bool affine) noexcept;

}  // namespace fz

#endif
