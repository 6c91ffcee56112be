/*
 * Maps points of a plane through a 3 x 3 matrix stored row by row, dividing by the third
 * coordinate. Maps can be chained with after, inverted, and applied to a point or to a box's
 * corners. Affine maps keep a bottom row of exactly 0 0 1 through chaining and inversion, so they
 * are still recognised as affine afterwards. apply and invert leave their outputs untouched when
 * they return false.
 */
#include "engine/PlaneMap.h"

#include <algorithm>
#include <cmath>

#include "FZTiePoints.h"

namespace fz {

PlaneMap PlaneMap::scaleAndShift(double scale, double dx, double dy)
{
    return PlaneMap({scale, 0, dx, 0, scale, dy, 0, 0, 1});
}

bool PlaneMap::apply(double x, double y, double& outX, double& outY) const
{
    // Where w is 0 the divisions give infinity or NaN, which the test below catches: a bottom row
    // of 0.5 0 1 does so at x = -2.
    const double w = h[6] * x + h[7] * y + h[8];
    const double px = (h[0] * x + h[1] * y + h[2]) / w;
    const double py = (h[3] * x + h[4] * y + h[5]) / w;
    if (!std::isfinite(px) || !std::isfinite(py))
        return false;
    outX = px;
    outY = py;
    return true;
}

// The result applies first and then this map. If first doubles and this one shifts by 5, x = 3
// goes to 11.
PlaneMap PlaneMap::after(const PlaneMap& first) const
{
    std::array<double, 9> out{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                out[r * 3 + c] += h[r * 3 + k] * first.h[k * 3 + c];
    // Affine after affine stays exactly affine.
    if (isAffine() && first.isAffine()) {
        out[6] = out[7] = 0;
        out[8] = 1;
    }
    return PlaneMap(out);
}

bool PlaneMap::invert(PlaneMap& out) const
{
    const std::array<double, 9>& m = h;
    // Cofactors of the first row: they give the determinant here and the first column of the
    // inverse below.
    const double c00 = m[4] * m[8] - m[5] * m[7];
    const double c01 = m[5] * m[6] - m[3] * m[8];
    const double c02 = m[3] * m[7] - m[4] * m[6];
    const double det = m[0] * c00 + m[1] * c01 + m[2] * c02;
    // Relative to the bound the rows' lengths set on it (Hadamard), so that
    // a map of tiny or huge pixels is not taken for a singular one. An
    // affine map's determinant is its linear part's, so its shift (a map
    // coordinate of millions of metres) stays out of the bound.
    const double bound = isAffine() ? std::hypot(m[0], m[1]) * std::hypot(m[3], m[4])
                                    : std::hypot(m[0], m[1], m[2]) * std::hypot(m[3], m[4], m[5]) *
                                          std::hypot(m[6], m[7], m[8]);
    // A scale of 0.001 has determinant and bound both 1e-6 and passes, while rows (1, 2) and (2,
    // 4) give 0 and are refused. Written as a negation so that a NaN bound is refused too.
    if (!std::isfinite(det) || !(std::abs(det) > 1e-12 * bound))
        return false;
    std::array<double, 9> inv = {c00 / det,
                                 (m[2] * m[7] - m[1] * m[8]) / det,
                                 (m[1] * m[5] - m[2] * m[4]) / det,
                                 c01 / det,
                                 (m[0] * m[8] - m[2] * m[6]) / det,
                                 (m[2] * m[3] - m[0] * m[5]) / det,
                                 c02 / det,
                                 (m[1] * m[6] - m[0] * m[7]) / det,
                                 (m[0] * m[4] - m[1] * m[3]) / det};
    PlaneMap result(inv);
    if (!result.isFinite())
        return false;
    // Sets the bottom row exactly, whatever the divisions left there.
    if (isAffine()) {
        result.h[6] = result.h[7] = 0;
        result.h[8] = 1;
    }
    // Written last, from a local copy, so out may be this very map.
    out = result;
    return true;
}

bool PlaneMap::isFinite() const
{
    for (double v : h)
        if (!std::isfinite(v))
            return false;
    return true;
}

bool PlaneMap::boxOf(double left, double top, double right, double bottom, double box[4]) const
{
    // Starts inside out so that the first corner sets all four sides. Taking minimum and maximum
    // keeps the box in order for a mirroring map: (0, 0) to (4, 2) under a scale of -1 gives -4,
    // -2, 0, 0. When a corner cannot be mapped, box is left part filled.
    box[0] = box[1] = INFINITY;
    box[2] = box[3] = -INFINITY;
    for (const double y : {top, bottom}) {
        for (const double x : {left, right}) {
            double u = 0, v = 0;
            if (!apply(x, y, u, v))
                return false;
            box[0] = std::min(box[0], u);
            box[1] = std::min(box[1], v);
            box[2] = std::max(box[2], u);
            box[3] = std::max(box[3], v);
        }
    }
    return true;
}

Mapping publicMapping(const PlaneMap& map)
{
    return {map.isAffine() ? Mapping::Kind::affine : Mapping::Kind::projective, map.matrix()};
}

}  // namespace fz
