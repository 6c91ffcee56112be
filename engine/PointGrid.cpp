#include "engine/PointGrid.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace fz {

namespace {

/// Full-resolution pixels a template may reach past a raster's edge and
/// still count as inside it: rounding of the mapping, never a pixel.
const double edgeTolerance = 1e-6;

/// Half the template's full-resolution width and height, the inset added.
void halfTemplate(const GridFrame& f, double& halfW, double& halfH)
{
    halfW = f.factor * f.templateWidth * 0.5 + f.inset;
    halfH = f.factor * f.templateHeight * 0.5 + f.inset;
}

/// The box in the second raster that the mapping sends the first raster's
/// box (x - halfW, y - halfH) to (x + halfW, y + halfH) to.
bool footprint(const PlaneMap& mapping, double x, double y, double halfW, double halfH,
               double box[4])
{
    return mapping.boxOf(x - halfW, y - halfH, x + halfW, y + halfH, box);
}

/// The positions phase + k s in [low, high] as a range; empty when low >
/// high.
struct Multiples {
    double lowest, highest, s, phase;
    bool empty() const { return !(lowest <= highest); }
    /// The position nearest `at`, held inside the range.
    double nearest(double at) const
    {
        return std::clamp(std::round((at - phase) / s) * s + phase, lowest, highest);
    }
};

Multiples multiplesIn(double low, double high, double s, double phase)
{
    // The tolerance keeps an edge that lies on a position but for rounding.
    return {std::ceil((low - phase) / s - 1e-9) * s + phase,
            std::floor((high - phase) / s + 1e-9) * s + phase, s, phase};
}

/// Where a template `side` working pixels wide may be centred so that its
/// edges fall on working pixels' edges and it is cut without interpolation:
/// on multiples of the factor for an even side, half-way between them for
/// an odd one.
double centrePhase(int side, double s) { return side % 2 != 0 ? 0.5 * s : 0.0; }

/// `count` positions evenly spread over [low, high] (one: its middle), each
/// moved to the nearest of `m` inside.
std::vector<double> spread(double low, double high, int count, const Multiples& m)
{
    std::vector<double> at;
    if (m.empty())
        return at;
    for (int i = 0; i < count; ++i) {
        const double t = count > 1 ? low + (high - low) * i / (count - 1) : (low + high) / 2;
        at.push_back(m.nearest(t));
    }
    return at;
}

/// As many positions `spacing` apart as fit in [low, high], centred.
std::vector<double> spaced(double low, double high, double spacing, const Multiples& m)
{
    std::vector<double> at;
    if (m.empty())
        return at;
    const int count = int(std::floor((high - low) / spacing)) + 1;
    const double first = low + ((high - low) - (count - 1) * spacing) / 2;
    for (int i = 0; i < count; ++i)
        at.push_back(m.nearest(first + i * spacing));
    return at;
}

/// The template side, working pixels, that a strip `across` working pixels
/// wide holds with both slacks and a working pixel to spare, so that the
/// centres' range holds a multiple of the factor wherever the strip's edges
/// fall.
int sideAcross(const GridFrame& f, double across)
{
    return int(std::floor(across)) - f.firstSlack - f.secondSlack - 1;
}

/// Along one axis of the first raster, the template cut to what a strip
/// `across` working pixels wide holds, the search window by as much.
bool shrinkTo(const GridFrame& f, double across, int& templ, int& search)
{
    const int side = sideAcross(f, across);
    if (side < leastTemplateSide || side >= templ)
        return false;
    search -= templ - side;
    templ = side;
    return true;
}

bool nonEmpty(const double box[4]) { return box[0] <= box[2] && box[1] <= box[3]; }

/// How far the template centred on (x, y) reaches out of where gridRegion
/// wants it, full-resolution pixels; 0 inside, infinite where the mapping
/// fails.
double reachOut(const GridFrame& f, double x, double y)
{
    double halfW = 0, halfH = 0;
    halfTemplate(f, halfW, halfH);
    double second[4];
    if (!footprint(f.mapping, x, y, halfW, halfH, second))
        return INFINITY;
    const double own = f.factor * f.firstSlack, other = f.factor * f.secondSlack;
    return std::max({0.0, halfW + own - x, halfH + own - y, x + halfW + own - f.firstWidth,
                     y + halfH + own - f.firstHeight, other - second[0], other - second[1],
                     second[2] - (f.secondWidth - other), second[3] - (f.secondHeight - other)});
}

/// How far the corners of `box` reach out of the region, summed.
double cornersOut(const GridFrame& f, const double box[4])
{
    double sum = 0;
    for (int c = 0; c < 4; ++c)
        sum += reachOut(f, box[c & 1 ? 2 : 0], box[c & 2 ? 3 : 1]);
    return sum;
}

/// Shrinks `box` until its corners, and so (the region being convex under an
/// affine mapping) all of it, lie in the region: each time the side whose
/// move brings the corners in furthest moves in by half the furthest reach
/// out (at least a hundredth of a working pixel). False when the box
/// vanishes.
bool inscribe(const GridFrame& f, double box[4])
{
    const double least = 0.01 * f.factor;
    for (int round = 0; round < 100000; ++round) {
        if (!nonEmpty(box))
            return false;
        const double out = cornersOut(f, box);
        if (out <= edgeTolerance)
            return true;
        if (!std::isfinite(out))
            return false;
        double worst = 0;
        for (int c = 0; c < 4; ++c)
            worst = std::max(worst, reachOut(f, box[c & 1 ? 2 : 0], box[c & 2 ? 3 : 1]));
        const double step = std::max(least, worst / 2);
        int best = -1;
        double bestOut = out;
        for (int side = 0; side < 4; ++side) {
            double moved[4] = {box[0], box[1], box[2], box[3]};
            moved[side] += side < 2 ? step : -step;
            const double after = cornersOut(f, moved);
            if (after < bestOut) {
                best = side;
                bestOut = after;
            }
        }
        if (best < 0)
            return false;
        box[best] += best < 2 ? step : -step;
    }
    return false;
}

/// The region's box, filled even when empty; false when the mapping cannot
/// be inverted or carries a corner to infinity.
bool regionBox(const GridFrame& f, double box[4])
{
    double halfW = 0, halfH = 0;
    halfTemplate(f, halfW, halfH);
    PlaneMap back;
    double middle[4];
    if (!f.mapping.invert(back) ||
        !footprint(f.mapping, f.firstWidth / 2, f.firstHeight / 2, halfW, halfH, middle))
        return false;
    // The second raster held in by the template's half footprint, carried
    // back into the first, bounds the region; the region's own box lies
    // inside that.
    const double own = f.factor * f.firstSlack, other = f.factor * f.secondSlack;
    const double reachX = (middle[2] - middle[0]) / 2 + other;
    const double reachY = (middle[3] - middle[1]) / 2 + other;
    const double inner[4] = {reachX, reachY, f.secondWidth - reachX, f.secondHeight - reachY};
    box[0] = box[1] = 0;
    box[2] = box[3] = -1;
    if (!(inner[0] <= inner[2] && inner[1] <= inner[3]))
        return true;
    const double middleX = (inner[0] + inner[2]) / 2, middleY = (inner[1] + inner[3]) / 2;
    double seen[4];
    if (!footprint(back, middleX, middleY, (inner[2] - inner[0]) / 2, (inner[3] - inner[1]) / 2,
                   seen))
        return false;
    box[0] = std::max(halfW + own, seen[0]);
    box[1] = std::max(halfH + own, seen[1]);
    box[2] = std::min(f.firstWidth - halfW - own, seen[2]);
    box[3] = std::min(f.firstHeight - halfH - own, seen[3]);
    if (!inscribe(f, box)) {
        box[0] = box[1] = 0;
        box[2] = box[3] = -1;
    }
    return true;
}

}  // namespace

bool gridRegion(const GridFrame& frame, double box[4])
{
    return regionBox(frame, box) && nonEmpty(box);
}

bool templateFits(const GridFrame& f, double x, double y)
{
    return reachOut(f, x, y) <= edgeTolerance;
}

Grid layGrid(const GridFrame& frame, const GridLayout& layout, double maxPoints)
{
    Grid grid;
    GridFrame bare = frame;
    bare.templateWidth = bare.templateHeight = bare.firstSlack = bare.secondSlack = 0;
    bare.inset = 0;
    double box[4];
    if (!gridRegion(bare, box)) {
        grid.failure = GridFailure::noOverlap;
        return grid;
    }
    if (!gridRegion(frame, box)) {
        grid.failure = GridFailure::tooSmall;
        return grid;
    }
    const double s = frame.factor;
    double count = double(layout.columns) * layout.rows;
    if (layout.spacing > 0)
        count = (std::floor((box[2] - box[0]) / layout.spacing) + 1) *
                (std::floor((box[3] - box[1]) / layout.spacing) + 1);
    if (!(count <= maxPoints)) {
        grid.failure = GridFailure::tooMany;
        return grid;
    }
    const Multiples alongX = multiplesIn(box[0], box[2], s, centrePhase(frame.templateWidth, s));
    const Multiples alongY = multiplesIn(box[1], box[3], s, centrePhase(frame.templateHeight, s));
    const std::vector<double> xs = layout.spacing > 0
                                       ? spaced(box[0], box[2], layout.spacing, alongX)
                                       : spread(box[0], box[2], layout.columns, alongX);
    const std::vector<double> ys = layout.spacing > 0
                                       ? spaced(box[1], box[3], layout.spacing, alongY)
                                       : spread(box[1], box[3], layout.rows, alongY);
    grid.points.reserve(xs.size() * ys.size());
    for (const double y : ys)
        for (const double x : xs)
            if (templateFits(frame, x, y))
                grid.points.push_back({x, y});
    if (grid.points.empty())
        grid.failure = GridFailure::tooSmall;
    return grid;
}

WindowFit fitWindows(const GridFrame& frame, int searchWidth, int searchHeight)
{
    WindowFit fit;
    fit.templateWidth = frame.templateWidth;
    fit.templateHeight = frame.templateHeight;
    fit.searchWidth = searchWidth;
    fit.searchHeight = searchHeight;
    GridFrame bare = frame;
    bare.templateWidth = bare.templateHeight = bare.firstSlack = bare.secondSlack = 0;
    double overlap[4], region[4];
    if (!gridRegion(bare, overlap) || !regionBox(frame, region)) {
        fit.fits = false;
        return fit;
    }
    fit.acrossX = (overlap[2] - overlap[0]) / frame.factor;
    fit.acrossY = (overlap[3] - overlap[1]) / frame.factor;
    if (nonEmpty(region))
        return fit;
    // Narrow where the overlap does not hold the template and its slacks.
    const int slacks = frame.firstSlack + frame.secondSlack;
    const bool narrowX = fit.acrossX < frame.templateWidth + slacks;
    const bool narrowY = fit.acrossY < frame.templateHeight + slacks;
    fit.fits = (!narrowX || shrinkTo(frame, fit.acrossX, fit.templateWidth, fit.searchWidth)) &&
               (!narrowY || shrinkTo(frame, fit.acrossY, fit.templateHeight, fit.searchHeight));
    fit.shrunk = fit.fits;
    if (!fit.fits) {
        const double narrowest = std::min(narrowX ? fit.acrossX : INFINITY,
                                          narrowY ? fit.acrossY : INFINITY);
        fit.wouldFit = sideAcross(frame, narrowest);
    } else {
        GridFrame shrunk = frame;
        shrunk.templateWidth = fit.templateWidth;
        shrunk.templateHeight = fit.templateHeight;
        fit.fits = gridRegion(shrunk, region);
    }
    return fit;
}

std::string sizeText(int width, int height)
{
    return std::to_string(width) + " x " + std::to_string(height);
}

std::string templateText(const GridFrame& frame)
{
    const std::string working = sizeText(frame.templateWidth, frame.templateHeight);
    if (frame.factor == 1)
        return working + " px template";
    char factor[32];
    std::snprintf(factor, sizeof factor, "%g", frame.factor);
    return working + " template (" +
           sizeText(int(std::lround(frame.templateWidth * frame.factor)),
                    int(std::lround(frame.templateHeight * frame.factor))) +
           " px at factor " + factor + ")";
}

}  // namespace fz
