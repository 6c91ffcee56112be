/*
 * Builds, applies and inverts affine maps of the plane; a turn given in degrees is converted to
 * radians and passed to the general builder.
 */
#include "AffineMap.h"

#include <cmath>

namespace tiepoints {

AffineMap AffineMap::about(double cx, double cy, double angle, double scale, double dx,
                           double dy)
{
    AffineMap map;
    const double c = std::cos(angle) * scale, s = std::sin(angle) * scale;
    map.a11 = c;
    map.a12 = -s;
    map.a21 = s;
    map.a22 = c;
    // The centre stays where it is before the move: t = centre - A centre + d.
    map.tx = cx - (c * cx - s * cy) + dx;
    map.ty = cy - (s * cx + c * cy) + dy;
    return map;
}

void AffineMap::apply(double x, double y, double& outX, double& outY) const
{
    outX = a11 * x + a12 * y + tx;
    outY = a21 * x + a22 * y + ty;
}

AffineMap AffineMap::inverse() const
{
    const double det = a11 * a22 - a12 * a21;
    AffineMap back;
    // Dividing by such a determinant would give no usable map, so the default, the identity, is
    // returned.
    if (det == 0 || !std::isfinite(det))
        return back;
    back.a11 = a22 / det;
    back.a12 = -a12 / det;
    back.a21 = -a21 / det;
    back.a22 = a11 / det;
    // The shift back is the inverse matrix times -t: for a pure scale of 2 with tx = 10, back.a11
    // is 0.5 and back.tx is -5.
    back.tx = -(back.a11 * tx + back.a12 * ty);
    back.ty = -(back.a21 * tx + back.a22 * ty);
    return back;
}

AffineMap Similarity::about(double cx, double cy) const
{
    const double radiansPerDegree = std::acos(-1.0) / 180;
    return AffineMap::about(cx, cy, angleDegrees * radiansPerDegree, scale, dx, dy);
}

}  // namespace tiepoints
