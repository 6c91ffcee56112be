// adjustDataset: the points gathered from the run, the rasters grouped into
// connected components, each raster's model chosen from its points' spread,
// each component solved on its own (Adjustment), and the figures.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <map>
#include <new>
#include <numeric>
#include <string>
#include <system_error>

#include "FZAdjust.h"
#include "dataset/Adjustment.h"
#include "dataset/CorrectionModel.h"
#include "dataset/CrsCache.h"
#include "engine/PointSpread.h"

namespace fz {

const char* adjustModelName(AdjustModel model) noexcept
{
    switch (model) {
    case AdjustModel::none: return "none";
    case AdjustModel::shift: return "shift";
    case AdjustModel::affine: return "affine";
    case AdjustModel::projective: return "projective";
    }
    return "unknown";
}

namespace {

constexpr std::size_t noComponent = std::numeric_limits<std::size_t>::max();

bool positiveFinite(double v)
{
    return std::isfinite(v) && v > 0;
}

Status checkSettings(const AdjustSettings& s)
{
    if (s.model == AdjustModel::none)
        return {StatusKind::usage, "the adjustment model must be shift, affine or projective"};
    if (!positiveFinite(s.lossScale))
        return {StatusKind::usage, "the loss scale must be positive, not " +
                                       std::to_string(s.lossScale)};
    if (!positiveFinite(s.defaultSigma))
        return {StatusKind::usage, "the default sigma must be positive, not " +
                                       std::to_string(s.defaultSigma)};
    if (!std::isfinite(s.minimumSigma) || s.minimumSigma < 0)
        return {StatusKind::usage, "the minimum sigma must be 0 or more, not " +
                                       std::to_string(s.minimumSigma)};
    if (s.maxIterations < 1 || s.maxIterations > 10000)
        return {StatusKind::usage, "the iterations must be 1 to 10000, not " +
                                       std::to_string(s.maxIterations)};
    return {};
}

Status checkPairs(const DatasetPlan& plan, const DatasetResult& result)
{
    if (plan.rasters.empty())
        return {StatusKind::usage, "the plan holds no raster"};
    for (const PairResult& pair : result.pairs)
        if (pair.first >= plan.rasters.size() || pair.second >= plan.rasters.size() ||
            pair.first == pair.second)
            return {StatusKind::usage, "the pair (" + std::to_string(pair.first) + ", " +
                                           std::to_string(pair.second) +
                                           ") names no two rasters of the plan"};
    return {};
}

bool sameFile(const std::string& a, const std::string& b)
{
    if (a == b)
        return true;
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

/// The plan's rasters that a name of the caller's names (the same path, or
/// the same file), ascending. Each name is compared with the plan once: the
/// ground control points of a file name their few rasters thousands of
/// times, and each comparison of two paths stats both files.
class RasterLookup {
public:
    explicit RasterLookup(const DatasetPlan& plan) : plan(plan) {}

    const std::vector<std::size_t>& of(const std::string& name)
    {
        const auto [at, added] = known.try_emplace(name);
        if (added)
            for (std::size_t i = 0; i < plan.rasters.size(); ++i)
                if (sameFile(name, plan.rasters[i].path))
                    at->second.push_back(i);
        return at->second;
    }

private:
    const DatasetPlan& plan;
    std::map<std::string, std::vector<std::size_t>> known;
};

/// The rasters `references` name, or usage naming the one not in the plan.
Status findReferences(const DatasetPlan& plan, RasterLookup& lookup,
                      const std::vector<std::string>& references, std::vector<bool>& isReference)
{
    isReference.assign(plan.rasters.size(), false);
    for (const std::string& reference : references) {
        const std::vector<std::size_t>& named = lookup.of(reference);
        if (named.empty())
            return {StatusKind::usage, "the reference " + reference +
                                           " is not a raster of the dataset"};
        for (std::size_t i : named)
            isReference[i] = true;
    }
    return {};
}

/// How far off its raster a point may lie, in pixels across and down: the
/// raster's own size. A point far beyond both rasters is no tie between them,
/// and its squared residual would overflow the solver's cost.
std::array<double, 2> reachOf(const RasterInfo& raster)
{
    return {double(std::max(1, raster.width)), double(std::max(1, raster.height))};
}

/// Whether (x, y) can be a pixel of `raster`: finite, and within its reach.
bool onRaster(const RasterInfo& raster, double x, double y)
{
    const auto [w, h] = reachOf(raster);
    return std::isfinite(x) && std::isfinite(y) && x >= -w && x <= 2 * w && y >= -h &&
           y <= 2 * h;
}

/// Whether the geotransform takes every position a point may have on the
/// raster (onRaster's) to finite map coordinates and back, with pixels that
/// are neither slivers nor longer than largestPixelSide: one that overflows
/// there, whose pixel is a million times longer one way than the other, or
/// whose pixel's products with map coordinates overflow, would hand the
/// solver residuals that are not finite as soon as a correction moves the
/// raster.
bool usableGeotransform(const RasterInfo& info)
{
    // Far beyond any CRS's pixels, and small enough that a pixel term times
    // a map coordinate, and sums of such squares over any number of points,
    // stay finite: pixels 1e150 long passed every other test and gave
    // residuals that were not.
    constexpr double largestPixelSide = 1e100;
    const auto& g = info.geotransform;
    for (const int k : {1, 2, 4, 5})
        if (!(std::fabs(g[k]) <= largestPixelSide))
            return false;
    const double area = g[1] * g[5] - g[2] * g[4];
    const double inverse[] = {g[5] / area, g[2] / area, g[4] / area, g[1] / area};
    if (!std::all_of(g.begin(), g.end(), [](double v) { return std::isfinite(v); }) ||
        !std::isfinite(area) || area == 0 ||
        !std::all_of(std::begin(inverse), std::end(inverse),
                     [](double v) { return std::isfinite(v); }))
        return false;
    // The pixel's sides and the sine of the angle between them.
    const double across = std::hypot(g[1], g[4]), down = std::hypot(g[2], g[5]);
    const double sine = std::fabs(area) / across / down;
    constexpr double sliver = 1e-6;
    if (!(sine >= sliver) || !(across >= sliver * down) || !(down >= sliver * across))
        return false;
    const auto [w, h] = reachOf(info);
    for (double x : {-w, 2 * w})
        for (double y : {-h, 2 * h}) {
            const double mapX = g[0] + x * g[1] + y * g[2], mapY = g[3] + x * g[4] + y * g[5];
            if (!std::isfinite(mapX) || !std::isfinite(mapY) ||
                !std::isfinite(inverse[0] * mapX) || !std::isfinite(inverse[3] * mapY))
                return false;
        }
    return true;
}

/// Per raster, whether its georeferencing can tell how far off a point lies:
/// georeferenced, with a usable geotransform. Worked out once per raster,
/// not again for every point on it.
std::vector<bool> measurableRasters(const DatasetPlan& plan)
{
    std::vector<bool> measurable;
    measurable.reserve(plan.rasters.size());
    for (const RasterInfo& info : plan.rasters)
        measurable.push_back(info.georeferenced && usableGeotransform(info));
    return measurable;
}

/// Whether map position (mapX, mapY) lies within the reach of pixel (x, y)
/// of `raster` as its geotransform has it, measured in its pixels. A tie
/// point or ground control point further off asks for a correction larger
/// than the raster, which no overlap can give and whose squared gap would
/// overflow. True where the raster is not `measurable` or the CRSs differ:
/// the frame's checks refuse those.
bool mapInReach(const RasterInfo& raster, bool measurable, double x, double y, double mapX,
                double mapY, bool sameCrs)
{
    if (!measurable || !sameCrs)
        return true;
    const auto& g = raster.geotransform;
    const double area = g[1] * g[5] - g[2] * g[4];
    const double dx = mapX - (g[0] + x * g[1] + y * g[2]);
    const double dy = mapY - (g[3] + x * g[4] + y * g[5]);
    const auto [w, h] = reachOf(raster);
    return std::fabs((g[5] * dx - g[2] * dy) / area) <= w &&
           std::fabs((g[1] * dy - g[4] * dx) / area) <= h;
}

/// Whether a tie point of `pair`, its two map positions before the
/// adjustment, are within the first raster's reach of each other.
bool tiedWithinReach(const DatasetPlan& plan, const std::vector<bool>& measurable,
                     const PairResult& pair, const TiePointRecord& r)
{
    if (!measurable[pair.second])
        return true;
    const RasterInfo& first = plan.rasters[pair.first];
    const RasterInfo& second = plan.rasters[pair.second];
    const auto& g = second.geotransform;
    return mapInReach(first, measurable[pair.first], r.x1, r.y1, g[0] + r.x2 * g[1] + r.y2 * g[2],
                      g[3] + r.x2 * g[4] + r.y2 * g[5], first.crs == second.crs);
}

/// The matcher's precision of a point matched on `raster` (the pair's
/// second), per coordinate; NaN when it gave none, or one larger than the
/// raster, which says nothing of the point and, as the median of the
/// others' fallback, would drown them all.
double pointSigma(const TiePointRecord& r, const RasterInfo& raster)
{
    const double sigma = std::hypot(r.sigmaX, r.sigmaY) / std::sqrt(2.0);
    if (!positiveFinite(r.sigmaX) || !positiveFinite(r.sigmaY) ||
        !(sigma <= std::max(raster.width, raster.height)))
        return NAN;
    return sigma;
}

/// Every accepted point on both of its rasters whose two map positions are
/// within reach of each other; points without a sigma take the median of
/// those with one, or the default.
std::vector<AdjustPoint> gatherPoints(const DatasetPlan& plan, const DatasetResult& result,
                                      const std::vector<bool>& measurable,
                                      const AdjustSettings& s)
{
    std::vector<AdjustPoint> points;
    std::vector<double> known;
    for (std::size_t p = 0; p < result.pairs.size(); ++p) {
        const PairResult& pair = result.pairs[p];
        const RasterInfo& first = plan.rasters[pair.first];
        const RasterInfo& second = plan.rasters[pair.second];
        for (const TiePointRecord& r : pair.result.points) {
            if (r.status != PointStatus::accepted || !onRaster(first, r.x1, r.y1) ||
                !onRaster(second, r.x2, r.y2) || !tiedWithinReach(plan, measurable, pair, r))
                continue;
            points.push_back(
                {pair.first, pair.second, p, false, r.x1, r.y1, r.x2, r.y2,
                 pointSigma(r, second)});
            if (std::isfinite(points.back().sigma))
                known.push_back(points.back().sigma);
        }
    }
    double fallback = s.defaultSigma;
    if (!known.empty()) {
        const auto middle = known.begin() + static_cast<std::ptrdiff_t>(known.size() / 2);
        std::nth_element(known.begin(), middle, known.end());
        fallback = *middle;
    }
    for (AdjustPoint& p : points)
        p.sigma = std::max(s.minimumSigma, std::isfinite(p.sigma) ? p.sigma : fallback);
    return points;
}

/// The ground control points as points of their rasters; usage naming the
/// first whose raster is not in the plan or whose numbers cannot be.
Status addControl(const DatasetPlan& plan, RasterLookup& lookup,
                  const std::vector<bool>& measurable, const AdjustSettings& s,
                  std::vector<AdjustPoint>& points)
{
    for (const GroundControlPoint& g : s.control) {
        const std::vector<std::size_t>& named = lookup.of(g.raster);
        if (named.empty())
            return {StatusKind::usage, "the ground control point's raster " + g.raster +
                                           " is not a raster of the dataset"};
        const std::size_t raster = named.front();
        if (!std::isfinite(g.x) || !std::isfinite(g.y) || !std::isfinite(g.mapX) ||
            !std::isfinite(g.mapY) || !positiveFinite(g.sigma))
            return {StatusKind::usage, "a ground control point of " + g.raster +
                                           " has a coordinate that is not finite or a sigma "
                                           "that is not positive"};
        if (!mapInReach(plan.rasters[raster], measurable[raster], g.x, g.y, g.mapX, g.mapY,
                        true))
            return {StatusKind::usage, "a ground control point of " + g.raster +
                                           " lies further from where its georeferencing puts "
                                           "its pixel than the raster is large"};
        AdjustPoint p{raster, raster, noComponent, true, g.x, g.y, g.mapX, g.mapY, g.sigma};
        p.sigma = std::max(s.minimumSigma, p.sigma);
        points.push_back(p);
    }
    return {};
}

std::size_t root(std::vector<std::size_t>& parent, std::size_t i)
{
    while (parent[i] != i)
        i = parent[i] = parent[parent[i]];
    return i;
}

/// The rasters tied by points, grouped; each group ascending, the groups in
/// the order of their first raster.
std::vector<AdjustComponent> components(std::size_t rasters, const std::vector<AdjustPoint>& points)
{
    std::vector<std::size_t> parent(rasters);
    std::iota(parent.begin(), parent.end(), std::size_t{0});
    std::vector<bool> tied(rasters, false);
    for (const AdjustPoint& p : points) {
        tied[p.first] = tied[p.second] = true;
        const std::size_t a = root(parent, p.first), b = root(parent, p.second);
        parent[std::max(a, b)] = std::min(a, b);
    }
    std::vector<AdjustComponent> out;
    std::vector<std::size_t> slot(rasters, noComponent);
    for (std::size_t i = 0; i < rasters; ++i) {
        if (!tied[i])
            continue;
        const std::size_t r = root(parent, i);
        if (slot[r] == noComponent) {
            slot[r] = out.size();
            out.emplace_back();
        }
        out[slot[r]].rasters.push_back(i);
    }
    return out;
}

/// Usage unless every raster of the component is georeferenced in the CRS
/// of its first: the corrections are solved in one map frame.
Status checkFrame(const DatasetPlan& plan, CrsCache& crss, const AdjustComponent& c)
{
    const std::size_t first = c.rasters.front();
    for (std::size_t r : c.rasters) {
        const RasterInfo& info = plan.rasters[r];
        if (!info.georeferenced)
            return {StatusKind::usage, "the adjustment needs georeferenced rasters: " + info.path +
                                           " has no geotransform"};
        if (!usableGeotransform(info))
            return {StatusKind::usage, "the geotransform of " + info.path +
                                           " is not finite, not invertible or of sliver pixels"};
        bool ok = true;
        if (crss.between(first, r, ok) != nullptr || !ok)
            return {StatusKind::usage, "the adjustment needs one CRS per connected component: " +
                                           plan.rasters[first].path + " is in " +
                                           crss.nameOf(first) + ", " + info.path + " in " +
                                           crss.nameOf(r)};
    }
    return {};
}

/// The richest model up to `asked` that the raster's points fix over the
/// whole raster, with the reason when simpler.
AdjustModel modelFor(const RasterInfo& info, const std::vector<std::array<double, 2>>& points,
                     AdjustModel asked, std::string& note)
{
    const Spread spread = PointSpread::judge(points, std::hypot(info.width, info.height) / 2);
    AdjustModel model = AdjustModel::shift;
    if (asked == AdjustModel::projective && spread.projective)
        model = AdjustModel::projective;
    else if (asked != AdjustModel::shift && spread.affine)
        model = AdjustModel::affine;
    if (model != asked)
        note = std::string(adjustModelName(model)) + " instead of " + adjustModelName(asked) +
               ": " + spread.reason;
    return model;
}

/// The points on each raster, in its pixels.
std::vector<std::vector<std::array<double, 2>>> pointsOn(std::size_t rasters,
                                                         const std::vector<AdjustPoint>& points)
{
    std::vector<std::vector<std::array<double, 2>>> on(rasters);
    for (const AdjustPoint& p : points) {
        on[p.first].push_back({p.x1, p.y1});
        if (!p.control)
            on[p.second].push_back({p.x2, p.y2});
    }
    return on;
}

/// Fixed rasters, models and notes for one component.
void settle(const DatasetPlan& plan, const std::vector<bool>& isReference,
            const std::vector<std::vector<std::array<double, 2>>>& on,
            const std::vector<std::size_t>& controlOn, const AdjustSettings& s,
            AdjustComponent& c, std::vector<bool>& fixed, std::vector<AdjustModel>& models,
            AdjustResult& out)
{
    for (std::size_t r : c.rasters)
        if (isReference[r])
            c.fixed.push_back(r);
    c.hasReference = !c.fixed.empty();
    for (std::size_t r : c.rasters)
        c.controlPoints += controlOn[r];
    if (!c.hasReference && c.controlPoints > 0) {
        out.notes.push_back("a component of " + std::to_string(c.rasters.size()) +
                            " rasters has no reference; its " +
                            std::to_string(c.controlPoints) +
                            " ground control points hold it");
    } else if (!c.hasReference) {
        c.fixed.push_back(c.rasters.front());
        RasterCorrection& first = out.rasters[c.rasters.front()];
        first.note = "held fixed: the first raster of a component without a reference";
        out.notes.push_back("a component of " + std::to_string(c.rasters.size()) +
                            " rasters has no reference; " + first.path + " is held fixed");
    }
    for (std::size_t r : c.fixed) {
        fixed[r] = true;
        out.rasters[r].fixed = true;
    }
    for (std::size_t r : c.rasters) {
        if (fixed[r])
            continue;
        RasterCorrection& raster = out.rasters[r];
        models[r] = modelFor(plan.rasters[r], on[r], s.model, raster.note);
        if (!raster.note.empty())
            out.notes.push_back(raster.path + ": " + raster.note);
    }
}

double rootMean(double sum, std::size_t n)
{
    return n == 0 ? 0 : std::sqrt(sum / static_cast<double>(n));
}

/// Squared gaps of every point on each raster (its pixels) and of each pair
/// (its first raster's pixels); with the components' loss scales, also the
/// points beyond them, per pair.
void addGaps(const Adjustment& adjustment, const std::vector<RasterFrame>& frames,
             const std::vector<AdjustPoint>& points, const std::vector<double>* lossScales,
             std::vector<double>& rasterSums, std::vector<double>& pairSums, AdjustResult& out)
{
    for (const AdjustPoint& p : points) {
        const auto gap = adjustment.mapGap(p);
        const double squared = gap[0] * gap[0] + gap[1] * gap[1];
        const double onFirst = squared / (frames[p.first].pixelSize * frames[p.first].pixelSize);
        rasterSums[p.first] += onFirst;
        if (p.control)
            continue;
        rasterSums[p.second] +=
            squared / (frames[p.second].pixelSize * frames[p.second].pixelSize);
        pairSums[p.pair] += onFirst;
        if (lossScales &&
            std::sqrt(squared) / (frames[p.second].pixelSize * p.sigma) >
                (*lossScales)[out.rasters[p.first].component])
            ++out.pairs[p.pair].downweighted;
    }
}

void fillCorrection(const Adjustment& adjustment, const RasterFrame& frame, std::size_t r,
                    RasterCorrection& c)
{
    const Parameters& a = adjustment.parameters(r);
    c.h = correctionMatrix(adjustment.count(r), a.data(), frame);
    const auto& g = frame.geotransform;
    const auto& h = c.h;
    // The geotransform of pixel -> map after T: G (H (x, y, 1)), H's affine
    // part (exact but for a projective model).
    const double h0 = h[0] / h[8], h1 = h[1] / h[8], h2 = h[2] / h[8], h3 = h[3] / h[8],
                 h4 = h[4] / h[8], h5 = h[5] / h[8];
    c.geotransform = {g[0] + g[1] * h2 + g[2] * h5, g[1] * h0 + g[2] * h3, g[1] * h1 + g[2] * h4,
                      g[3] + g[4] * h2 + g[5] * h5, g[4] * h0 + g[5] * h3, g[4] * h1 + g[5] * h4};
    double cx = 0, cy = 0;
    correctPixel(adjustment.count(r), a.data(), frame, frame.centreX, frame.centreY, cx, cy);
    c.shiftX = cx - frame.centreX;
    c.shiftY = cy - frame.centreY;
    linearMap(frame, c.shiftX, c.shiftY, c.mapShiftX, c.mapShiftY);
    const auto& v = adjustment.centreCovariance(r);
    if (!std::isfinite(v[0]))
        return;
    c.sigmaX = std::sqrt(v[0]);
    c.sigmaY = std::sqrt(v[2]);
    // The map shift is L times the pixel shift: its covariance L V L^T.
    const double l[4] = {g[1], g[2], g[4], g[5]};
    const double xx = l[0] * l[0] * v[0] + 2 * l[0] * l[1] * v[1] + l[1] * l[1] * v[2];
    const double yy = l[2] * l[2] * v[0] + 2 * l[2] * l[3] * v[1] + l[3] * l[3] * v[2];
    c.mapSigmaX = std::sqrt(std::max(0.0, xx));
    c.mapSigmaY = std::sqrt(std::max(0.0, yy));
}

AdjustResult adjustChecked(const DatasetPlan& plan, const DatasetResult& result,
                           const AdjustSettings& s)
{
    AdjustResult out;
    out.solver = adjustmentSolverName();
    Status status = checkSettings(s);
    if (status.ok())
        status = checkPairs(plan, result);
    RasterLookup lookup(plan);
    std::vector<bool> isReference;
    if (status.ok())
        status = findReferences(plan, lookup, s.references, isReference);
    if (!status.ok()) {
        out.status = status;
        return out;
    }
    const std::size_t n = plan.rasters.size();
    out.rasters.resize(n);
    for (std::size_t r = 0; r < n; ++r) {
        out.rasters[r].path = plan.rasters[r].path;
        out.rasters[r].geotransform = plan.rasters[r].geotransform;
    }
    for (const PairResult& pair : result.pairs)
        out.pairs.push_back({pair.first, pair.second, 0, 0, 0, 0});

    const std::vector<bool> measurable = measurableRasters(plan);
    std::vector<AdjustPoint> points = gatherPoints(plan, result, measurable, s);
    if (!(status = addControl(plan, lookup, measurable, s, points)).ok()) {
        out.status = status;
        return out;
    }
    if (points.empty()) {
        out.status = {StatusKind::tooFewPoints, "no pair of the dataset has an accepted point, and no ground control point is given"};
        return out;
    }
    out.components = components(n, points);
    CrsCache crss(plan.rasters);
    for (const AdjustComponent& c : out.components)
        if (!(status = checkFrame(plan, crss, c)).ok()) {
            out.status = status;
            return out;
        }

    std::vector<RasterFrame> frames;
    frames.reserve(n);
    for (const RasterInfo& info : plan.rasters)
        frames.push_back(RasterFrame::of(info));
    const auto on = pointsOn(n, points);
    std::vector<std::size_t> controlOn(n, 0);
    for (const AdjustPoint& p : points)
        controlOn[p.first] += p.control ? 1 : 0;
    std::vector<bool> fixed(n, false);
    std::vector<AdjustModel> models(n, AdjustModel::none);
    std::vector<std::vector<std::size_t>> members(out.components.size());
    for (std::size_t k = 0; k < out.components.size(); ++k) {
        settle(plan, isReference, on, controlOn, s, out.components[k], fixed, models, out);
        for (std::size_t r : out.components[k].rasters)
            out.rasters[r].component = k;
    }
    for (std::size_t i = 0; i < points.size(); ++i)
        members[out.rasters[points[i].first].component].push_back(i);

    Adjustment adjustment(frames, models, fixed, s);
    std::vector<double> rasterBefore(n), pairBefore(out.pairs.size());
    addGaps(adjustment, frames, points, nullptr, rasterBefore, pairBefore, out);
    std::vector<double> lossScales(out.components.size(), s.lossScale);
    for (std::size_t k = 0; k < out.components.size(); ++k) {
        AdjustComponent& c = out.components[k];
        const Adjustment::Outcome solved =
            adjustment.solve(points, members[k], c.rasters, s.computeSigma);
        if (!solved.failure.empty()) {
            out.status = {StatusKind::internal, "the solver failed on the component of " +
                                                    plan.rasters[c.rasters.front()].path + ": " +
                                                    solved.failure};
            return out;
        }
        c.iterations = solved.iterations;
        c.finalCost = solved.finalCost;
        lossScales[k] = solved.lossScale;
    }
    std::vector<double> rasterAfter(n), pairAfter(out.pairs.size());
    addGaps(adjustment, frames, points, &lossScales, rasterAfter, pairAfter, out);

    for (const AdjustPoint& p : points) {
        ++out.rasters[p.first].points;
        if (p.control)
            continue;
        ++out.rasters[p.second].points;
        ++out.pairs[p.pair].points;
    }
    std::vector<std::size_t> lastPair(n, noComponent);
    for (const AdjustPoint& p : points)
        for (std::size_t r : {p.first, p.second})
            if (!p.control && lastPair[r] != p.pair) {
                lastPair[r] = p.pair;
                ++out.rasters[r].pairs;
            }
    for (std::size_t r = 0; r < n; ++r) {
        RasterCorrection& c = out.rasters[r];
        c.model = models[r];
        c.rmsBefore = rootMean(rasterBefore[r], c.points);
        c.rmsAfter = rootMean(rasterAfter[r], c.points);
        if (c.component == noComponent)
            c.note = "tied to no other raster by an accepted point";
        else if (!c.fixed)
            fillCorrection(adjustment, frames[r], r, c);
        else
            c.sigmaX = c.sigmaY = c.mapSigmaX = c.mapSigmaY = 0;
    }
    for (std::size_t p = 0; p < out.pairs.size(); ++p) {
        out.pairs[p].rmseBefore = rootMean(pairBefore[p], out.pairs[p].points);
        out.pairs[p].rmseAfter = rootMean(pairAfter[p], out.pairs[p].points);
    }
    out.status = {};
    return out;
}

}  // namespace

AdjustResult adjustDataset(const DatasetPlan& plan, const DatasetResult& result,
                           const AdjustSettings& settings) noexcept
{
    const auto start = std::chrono::steady_clock::now();
    AdjustResult out;
    try {
        out = adjustChecked(plan, result, settings);
    } catch (const std::bad_alloc&) {
        out = AdjustResult{};
        out.status = {StatusKind::outOfMemory, "out of memory adjusting the dataset"};
    } catch (const std::exception& e) {
        out = AdjustResult{};
        out.status = {StatusKind::internal, std::string("adjusting the dataset failed: ") + e.what()};
    } catch (...) {
        out = AdjustResult{};
        out.status = {StatusKind::internal, "adjusting the dataset failed"};
    }
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return out;
}

}  // namespace fz
