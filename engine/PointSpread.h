// Whether a set of tie points is spread widely enough to fix a model: points
// on or near one line tell a shift but leave an affine or projective fit free
// to turn about that line, so it can put pixels away from the line anywhere.
#ifndef FZ_ENGINE_POINT_SPREAD_H
#define FZ_ENGINE_POINT_SPREAD_H

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "FZTiePoints.h"

namespace fz {

/// What a set of points can carry.
struct Spread {
    std::size_t points = 0;
    /// Root mean square distance of the points from the line that fits them
    /// best (the smaller singular value of the centred points over the root
    /// of their count), in the points' pixels.
    double across = 0;
    /// The least `across` at which an order-1 fit of the points holds to
    /// PointSpread::cornerTolerance at the reach asked about.
    double needed = 0;
    /// At least one point, all finite: a shift can be told.
    bool shift = false;
    /// An affine fit holds over the reach (3 points or more, spread enough).
    bool affine = false;
    /// A projective fit is fixed as well: the affine condition still holds
    /// with any one point left out, so that no line carries all but one.
    bool projective = false;
    /// Why the set carries no affine (or no projective) model; empty when it
    /// carries both.
    std::string reason;

    /// `asked`, or the richest simpler model the set carries, or none.
    ModelKind richest(ModelKind asked) const;
};

class PointSpread {
public:
    /// Precision of a matched point, per coordinate, full-resolution pixels:
    /// the worst of what the matchers reach on real imagery.
    static constexpr double pointPrecision = 0.2;
    /// How far from the truth the fit may put a pixel at the reach.
    static constexpr double cornerTolerance = 1.0;

    /// Judges `points` for a model used up to `reach` pixels from their
    /// centre (at least as far as the farthest point).
    static Spread judge(const std::vector<std::array<double, 2>>& points, double reach);
};

}  // namespace fz

#endif
