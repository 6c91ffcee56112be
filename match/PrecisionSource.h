// What a matcher that estimates its own precision offers besides the
// matcher interface.
#ifndef FZ_PRECISION_SOURCE_H
#define FZ_PRECISION_SOURCE_H

#include <optional>

#include "CFZLocalImage.h"
#include "FZMatchPrecision.h"
#include "match/LeastSquaresFit.h"

namespace fz {

/// Reached from a CFZImageBlockMatch by dynamic_cast, so that the matcher
/// interface keeps its slots.
class PrecisionSource {
public:
    virtual ~PrecisionSource() = default;
    virtual std::optional<MatchPrecision> lastPrecision() const = 0;
    /// False when the matcher has no affine fit to switch.
    virtual bool setAffine(bool affine) = 0;
};

/// The precision of `fit` in full-resolution coordinates: its covariance
/// carried through the search window's localToGlobal, which is affine, so
/// the images of two unit steps from the fitted centre give its linear part.
/// Empty when a geometry that is not finite leaves no finite precision.
std::optional<MatchPrecision> globalPrecision(CFZLocalImage& search, const LeastSquaresFit& fit);

}  // namespace fz

#endif
