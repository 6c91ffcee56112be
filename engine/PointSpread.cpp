#include "engine/PointSpread.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace fz {

namespace {

/// Second moments of points about a centre.
struct Moments {
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0;

    void add(double x, double y, double weight)
    {
        n += weight;
        sx += weight * x;
        sy += weight * y;
        sxx += weight * x * x;
        sxy += weight * x * y;
        syy += weight * y * y;
    }
    /// The smaller and larger variance along the principal axes.
    std::array<double, 2> principal() const
    {
        const double mx = sx / n, my = sy / n;
        const double cxx = sxx / n - mx * mx, cxy = sxy / n - mx * my, cyy = syy / n - my * my;
        const double half = (cxx + cyy) / 2, root = std::hypot((cxx - cyy) / 2, cxy);
        return {std::max(0.0, half - root), std::max(0.0, half + root)};
    }
};

// An order-1 least-squares fit of n points with independent errors of s per
// coordinate predicts a pixel q with a variance, per coordinate, of
//     s^2 (1/n + (q - c)^T S^-1 (q - c)),   S = sum (p_i - c)(p_i - c)^T,
// c the points' centre. It is largest along S's minor axis, whose eigenvalue
// is n a^2 with a the points' rms distance from their best line ("across").
// At the reach d the error vector's expected squared length is therefore at
// most 2 s^2 (1/n + d^2 / (n a^2)): the error grows as d / a times the
// point error. Holding it to E means
//     a >= d / sqrt(n E^2 / (2 s^2) - 1).
// With s = 0.2 px and E = 1 px: 3 points need a >= d / 6.0, 70 points
// a >= d / 29.6, so a row of 70 points on a 400 px raster needs 13.5 px rms.
double neededAcross(double points, double reach)
{
    const double ratio = PointSpread::cornerTolerance / PointSpread::pointPrecision;
    const double room = points * ratio * ratio / 2 - 1;
    return room > 0 ? reach / std::sqrt(room) : INFINITY;
}

/// Below this an rms distance from a line is rounding: the points lie on it.
bool onOneLine(double across, double along)
{
    return across <= 1e-9 * std::max(1.0, along);
}

/// A point and how many times the set holds it.
struct Place {
    double x = 0, y = 0;
    std::size_t copies = 0;
};

std::vector<Place> places(std::vector<std::array<double, 2>> points)
{
    std::sort(points.begin(), points.end());
    std::vector<Place> out;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i == 0 || points[i] != points[i - 1])
            out.push_back({points[i][0], points[i][1], 0});
        ++out.back().copies;
    }
    return out;
}

std::string pixels(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3g px", value);
    return text;
}

std::string affineReason(const Spread& s, double along, double reach)
{
    const std::string count = std::to_string(s.points);
    if (s.points < 3)
        return count + " points, fewer than the 3 an affine fit needs";
    if (onOneLine(s.across, along))
        return "the " + count + " points lie on one line";
    return "the " + count + " points lie within " + pixels(s.across) + " (rms) of one line, " +
           "closer than the " + pixels(s.needed) + " an affine fit needs to hold to " +
           pixels(PointSpread::cornerTolerance) + " at " + pixels(reach) + " from them";
}

}  // namespace

ModelKind Spread::richest(ModelKind asked) const
{
    if (asked == ModelKind::projective && projective)
        return ModelKind::projective;
    if (asked != ModelKind::none && affine)
        return ModelKind::affine;
    return ModelKind::none;
}

Spread PointSpread::judge(const std::vector<std::array<double, 2>>& points, double reach)
{
    Spread out;
    out.points = points.size();
    for (const auto& p : points) {
        if (!std::isfinite(p[0]) || !std::isfinite(p[1])) {
            out.reason = "a point's coordinates are not finite";
            return out;
        }
    }
    if (points.empty()) {
        out.reason = "no points";
        return out;
    }
    out.shift = true;

    // Moments about the centre, so that far-off coordinates lose no digits.
    Moments first;
    for (const auto& p : points)
        first.add(p[0], p[1], 1);
    const double cx = first.sx / first.n, cy = first.sy / first.n;
    Moments all;
    double farthest = 0;
    for (const auto& p : points) {
        all.add(p[0] - cx, p[1] - cy, 1);
        farthest = std::max(farthest, std::hypot(p[0] - cx, p[1] - cy));
    }
    if (!(reach >= farthest))
        reach = farthest;

    const auto [minor, major] = all.principal();
    out.across = std::sqrt(minor);
    out.needed = neededAcross(all.n, reach);
    const double along = std::sqrt(major);
    const auto carries = [&](double across, double n) {
        return n >= 3 && !onOneLine(across, along) && across >= neededAcross(n, reach);
    };
    out.affine = carries(out.across, all.n);
    if (!out.affine) {
        out.reason = affineReason(out, along, reach);
        return out;
    }

    // Each place left out with all its copies: copies of one point add no
    // direction, and four places, no three on a line, fix a projective map.
    const std::vector<Place> distinct = places(points);
    out.projective = distinct.size() >= 4;
    for (std::size_t i = 0; out.projective && i < distinct.size(); ++i) {
        Moments rest = all;
        rest.add(distinct[i].x - cx, distinct[i].y - cy, -double(distinct[i].copies));
        out.projective = carries(std::sqrt(rest.principal()[0]), rest.n);
    }
    if (!out.projective)
        out.reason = distinct.size() < 4
                         ? std::to_string(distinct.size()) +
                               " distinct points, fewer than the 4 a projective fit needs"
                         : "all the points but one lie on or near one line, which leaves a "
                           "projective fit free";
    return out;
}

}  // namespace fz
