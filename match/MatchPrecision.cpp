/*
 * Carries a fit's covariance from search window pixels to full-resolution pixels, and lets holders
 * of a plain matcher reach its precision and its affine switch. Both lookups cast to
 * PrecisionSource at run time, so a matcher without that interface gives an empty result or false.
 */
#include <algorithm>
#include <cmath>

#include "FZMatchPrecision.h"
#include "match/PrecisionSource.h"
#include "platform/NoThrow.h"

namespace fz {

std::optional<MatchPrecision> globalPrecision(CFZLocalImage& search, const LeastSquaresFit& fit)
{
    double x0 = fit.x, y0 = fit.y, x1 = fit.x + 1, y1 = fit.y, x2 = fit.x, y2 = fit.y + 1;
    search.localToGlobal(x0, y0);
    search.localToGlobal(x1, y1);
    search.localToGlobal(x2, y2);
    // Columns of the linear part: where unit steps in x and in y go.
    const double j11 = x1 - x0, j21 = y1 - y0, j12 = x2 - x0, j22 = y2 - y0;
    // The product J C J^T written out, with J the linear part. For a pure scale of 4, j11 = 4 and
    // j12 = 0, so cxx is 16 times covXX and sigmaX is 4 times the window's.
    const double cxx = j11 * j11 * fit.covXX + 2 * j11 * j12 * fit.covXY + j12 * j12 * fit.covYY;
    const double cyy = j21 * j21 * fit.covXX + 2 * j21 * j22 * fit.covXY + j22 * j22 * fit.covYY;
    const double cxy =
        j11 * j21 * fit.covXX + (j11 * j22 + j12 * j21) * fit.covXY + j12 * j22 * fit.covYY;
    MatchPrecision precision{};
    // Rounding can leave a tiny negative variance, whose root would be NaN.
    precision.sigmaX = std::sqrt(std::max(0.0, cxx));
    precision.sigmaY = std::sqrt(std::max(0.0, cyy));
    precision.covarianceXY = cxy;
    precision.windowSigma = std::sqrt(std::max({0.0, fit.covXX, fit.covYY}));
    precision.residual = fit.residual;
    precision.iterations = fit.iterations;
    if (!std::isfinite(precision.sigmaX) || !std::isfinite(precision.sigmaY) ||
        !std::isfinite(precision.covarianceXY))
        return std::nullopt;
    return precision;
}

std::optional<MatchPrecision> lastMatchPrecision(const CFZImageBlockMatch& matcher) noexcept
{
    const auto* source = dynamic_cast<const PrecisionSource*>(&matcher);
    return source != nullptr ? source->lastPrecision() : std::nullopt;
}

bool setAffineFit(CFZImageBlockMatch& matcher, bool affine) noexcept
{
    auto* source = dynamic_cast<PrecisionSource*>(&matcher);
    return source != nullptr && source->setAffine(affine);
}

}  // namespace fz
