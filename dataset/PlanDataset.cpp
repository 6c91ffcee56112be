// planDataset: each raster's facts, read once, the pairs whose footprints
// overlap, each pair's first guess and a grid of points inside its overlap.
#include <algorithm>
#include <cmath>
#include <list>
#include <map>
#include <memory>
#include <set>

#include <ogr_api.h>
#include <ogr_geometry.h>
#include <ogr_spatialref.h>

#include "FZTiePointDataset.h"
#include "dataset/CoarseShift.h"
#include "dataset/CrsCache.h"
#include "dataset/MapFrame.h"
#include "engine/Georeference.h"
#include "engine/PointGrid.h"
#include "engine/RasterFacts.h"
#include "platform/GdalDrivers.h"
#include "platform/QuietGdalErrors.h"

namespace fz {

namespace {

/// Points along each side of a footprint, so that a change of CRS bends it
/// as it should.
const int sidePoints = 16;

/// A raster with a geotransform but no CRS cannot be laid beside one with a
/// CRS: its coordinates would be taken as the other's, metres as degrees.
/// Rasters all without one share their unnamed frame.
bool sameCrsKnowledge(const std::vector<RasterInfo>& rasters, std::string& error)
{
    const auto withCrs = std::find_if(rasters.begin(), rasters.end(),
                                      [](const RasterInfo& r) { return !r.crs.empty(); });
    if (withCrs == rasters.end())
        return true;
    for (const RasterInfo& r : rasters)
        if (r.crs.empty()) {
            error = "\"" + r.path + "\" has a geotransform but no CRS, unlike \"" +
                    withCrs->path + "\": give it its CRS (gdal_edit -a_srs) or match "
                    "consecutive pairs";
            return false;
        }
    return true;
}

/// Carries full-resolution pixels of one raster into another's pixels
/// through the map.
class PixelTransfer {
public:
    // Prepares the way from pixels of `fromIndex` to pixels of `toIndex`. The object keeps
    // references into `rasters`, so the vector must neither be resized nor destroyed while it
    // lives. Callers must check ok() before apply().
    PixelTransfer(const std::vector<RasterInfo>& rasters, std::size_t fromIndex,
                  std::size_t toIndex, CrsCache& crss)
        : from(rasters[fromIndex]), to(rasters[toIndex])
    {
        const double* g = to.geotransform.data();
        const double det = g[1] * g[5] - g[2] * g[4];
        invertible = det != 0 && std::isfinite(det);
        if (invertible) {
            // Inverse of the 2x2 part of the target's geotransform, stored row by row. With pixels
            // of 0.5 by -0.5 and no rotation, det is -0.25 and the inverse is {2, 0, 0, -2}: one
            // map unit to the right is 2 pixels right, one map unit up is 2 pixels up.
            inverse = {g[5] / det, -g[2] / det, g[4] / -det, g[1] / det};
        }
        bool ok = true;
        // A null transform with `ok` still true is not a failure: apply() then uses the map
        // coordinates as they are. The pointer is not freed here, so `crss` must outlive this
        // object.
        transform = crss.between(fromIndex, toIndex, ok);
        invertible = invertible && ok;
    }

    bool ok() const { return invertible; }

    // Goes from pixel to map by the source's geotransform, then to the target's CRS, then to its
    // pixels by the inverse. `px` and `py` are copies, so a caller may pass the same variables for
    // input and output, as outline() does. False means the point has no finite position in the
    // target.
    bool apply(double px, double py, double& qx, double& qy) const
    {
        const double* g = from.geotransform.data();
        double x = g[0] + px * g[1] + py * g[2], y = g[3] + px * g[4] + py * g[5];
        if (transform && !transform->Transform(1, &x, &y))
            return false;
        const double* h = to.geotransform.data();
        const double dx = x - h[0], dy = y - h[3];
        qx = inverse[0] * dx + inverse[1] * dy;
        qy = inverse[2] * dx + inverse[3] * dy;
        return std::isfinite(qx) && std::isfinite(qy);
    }

private:
    const RasterInfo& from;
    const RasterInfo& to;
    bool invertible = false;
    std::array<double, 4> inverse{};
    OGRCoordinateTransformation* transform = nullptr;
};

/// The outline of `info`'s pixels as a ring, carried by `transfer` (null:
/// kept in its own pixels).
std::unique_ptr<OGRPolygon> outline(const RasterInfo& info, const PixelTransfer* transfer)
{
    auto ring = std::make_unique<OGRLinearRing>();
    const double w = info.width, h = info.height;
    const double corners[5][2] = {{0, 0}, {w, 0}, {w, h}, {0, h}, {0, 0}};
    for (int side = 0; side < 4; ++side) {
        for (int k = 0; k < sidePoints; ++k) {
            // Stops short of t = 1, because the next side begins with that corner. With w = 1600
            // the top side gives x = 0, 100, up to 1500, and (1600, 0) comes from the right side.
            // The four sides give 64 points, which closeRings() joins up.
            const double t = double(k) / sidePoints;
            double x = corners[side][0] + t * (corners[side + 1][0] - corners[side][0]);
            double y = corners[side][1] + t * (corners[side + 1][1] - corners[side][1]);
            // One point that cannot be carried drops the whole outline, as a ring with a gap would
            // describe a wrong footprint.
            if (transfer && !transfer->apply(x, y, x, y))
                return nullptr;
            ring->addPoint(x, y);
        }
    }
    ring->closeRings();
    auto polygon = std::make_unique<OGRPolygon>();
    // The polygon takes ownership of the ring, hence the release().
    polygon->addRingDirectly(ring.release());
    return polygon;
}

// Takes ownership of the geometry OGR returns. That is null when the operation fails, which
// areaOf() counts as area 0.
std::unique_ptr<OGRGeometry> intersection(const OGRGeometry& a, const OGRGeometry& b)
{
    return std::unique_ptr<OGRGeometry>(a.Intersection(&b));
}

// Lets overlapOf() treat a failed, empty or merely touching intersection alike: two footprints
// that share just an edge intersect in a line, which has no area here.
double areaOf(const OGRGeometry* g)
{
    if (g == nullptr || g->IsEmpty())
        return 0;
    const OGRwkbGeometryType type = wkbFlatten(g->getGeometryType());
    if (type == wkbPolygon)
        return g->toPolygon()->get_Area();
    if (type == wkbMultiPolygon)
        return g->toMultiPolygon()->get_Area();
    return 0;
}

std::string fileName(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

/// The pair's first guess: i's full-resolution pixels to j's, through the
/// georeferencing or, when `shift` is not null, i's pixel (x, y) on j's
/// (x + dx, y + dy); the map the dataset run gives the pair's job.
bool pairMapping(const std::vector<RasterInfo>& rasters, std::size_t i, std::size_t j,
                 const double* shift, CrsCache& crss, PlaneMap& out)
{
    if (shift != nullptr) {
        out = PlaneMap({1, 0, shift[0], 0, 1, shift[1], 0, 0, 1});
        return true;
    }
    bool known = true;
    OGRCoordinateTransformation* change = crss.between(i, j, known);
    std::string error;
    const RasterInfo& a = rasters[i];
    return known && Georeference::mappingThrough(
                        Georeference::fromParts(a.geotransform.data(), ""),
                        Georeference::fromParts(rasters[j].geotransform.data(), ""), change,
                        a.width, a.height, out, error);
}

std::string pixels(double value) { return std::to_string(long(std::floor(value))); }

/// The grid of `pair` under `mapping`, with windows shrunk to a strip
/// narrower than the template; `note` says why a pair got no points or
/// smaller windows. False, with `error`, beyond the point limit.
bool layPoints(const std::vector<RasterInfo>& rasters, const PlaneMap& mapping,
               const PlanOptions& o, PlannedPair& pair, std::string& note, std::string& error)
{
    const RasterInfo& a = rasters[pair.first];
    const RasterInfo& b = rasters[pair.second];
    GridFrame frame;
    frame.firstWidth = a.width;
    frame.firstHeight = a.height;
    frame.secondWidth = b.width;
    frame.secondHeight = b.height;
    frame.mapping = mapping;
    frame.factor = o.factor;
    frame.templateWidth = o.templateWidth;
    frame.templateHeight = o.templateHeight;
    frame.inset = o.margin;
    const std::string names = "\"" + fileName(a.path) + "\" and \"" + fileName(b.path) + "\"";
    const std::string working =
        o.factor == 1 ? "" : " (working pixels at factor " + std::to_string(o.factor) + ")";
    const WindowFit fit = fitWindows(frame, o.searchWidth, o.searchHeight);
    const double acrossPixels = std::min(fit.acrossX, fit.acrossY) * o.factor;
    if (!fit.fits) {
        note = names + " overlap only " + pixels(acrossPixels) + " px across, too narrow for the " +
               templateText(frame) + " or the least of " + std::to_string(leastTemplateSide) +
               " px" +
               (fit.wouldFit > 0 ? " (a template of " + std::to_string(fit.wouldFit) +
                                       " px would fit)"
                                 : "");
        return true;
    }
    if (fit.shrunk) {
        frame.templateWidth = pair.templateWidth = fit.templateWidth;
        frame.templateHeight = pair.templateHeight = fit.templateHeight;
        pair.searchWidth = fit.searchWidth;
        pair.searchHeight = fit.searchHeight;
        note = names + " overlap in a strip " + pixels(acrossPixels) +
               " px across: matched with a " + sizeText(fit.templateWidth, fit.templateHeight) +
               " template and a " + sizeText(fit.searchWidth, fit.searchHeight) +
               " search window" + working;
    }
    double spacing = o.pixelSpacing;
    if (spacing <= 0 && o.mapSpacing > 0) {
        const double* gt = a.geotransform.data();
        spacing = o.mapSpacing / std::sqrt(std::abs(gt[1] * gt[5] - gt[2] * gt[4]));
    }
    Grid grid = layGrid(frame, {o.gridColumns, o.gridRows, spacing}, double(maxPointsPerPair));
    if (grid.failure == GridFailure::tooMany) {
        error = "more than " + std::to_string(maxPointsPerPair) +
                " points in one pair's overlap (the limit); use a wider spacing";
        return false;
    }
    if (grid.failure != GridFailure::none) {
        note = names + " overlap (" + sizeText(int(fit.acrossX * o.factor), int(fit.acrossY * o.factor)) +
               " px) too little for the " + templateText(frame);
        return true;
    }
    pair.points = std::move(grid.points);
    return true;
}

/// The overlap of pair (i, j) in i's pixels; null when they do not overlap.
/// `shift`, when not null, lays j over i in pixels instead: i's pixel (x, y)
/// on j's (x + dx, y + dy).
std::unique_ptr<OGRGeometry> overlapOf(const std::vector<RasterInfo>& rasters, std::size_t i,
                                       std::size_t j, const double* shift, CrsCache& crss)
{
    const RasterInfo& a = rasters[i];
    const RasterInfo& b = rasters[j];
    std::unique_ptr<OGRPolygon> own = outline(a, nullptr);
    std::unique_ptr<OGRPolygon> other;
    if (shift != nullptr) {
        other = outline(b, nullptr);
        OGRLinearRing* ring = other->getExteriorRing();
        for (int k = 0; k < ring->getNumPoints(); ++k)
            ring->setPoint(k, ring->getX(k) - shift[0], ring->getY(k) - shift[1]);
    } else {
        PixelTransfer transfer(rasters, j, i, crss);
        if (!transfer.ok())
            return nullptr;
        other = outline(b, &transfer);
    }
    // A change of CRS can fold an outline over itself; such a polygon has no dependable
    // intersection, so the pair counts as not overlapping.
    if (!own || !other || !other->IsValid())
        return nullptr;
    std::unique_ptr<OGRGeometry> both = intersection(*own, *other);
    if (areaOf(both.get()) <= 0)
        return nullptr;
    return both;
}

/// Cheap test before the exact one: the rasters' map boxes in the first
/// raster's CRS.
struct MapBox {
    bool known = false;
    OGREnvelope box;
};

// The box is in pixels of raster 0, the common frame that lets boxes be compared. It stays unknown
// when the raster cannot be carried there, and boxesMeeting() then leaves the decision to the
// exact test. A known box has finite edges, which the sort by left edge relies on.
MapBox mapBox(const std::vector<RasterInfo>& rasters, std::size_t index, CrsCache& crss)
{
    MapBox result;
    const RasterInfo& info = rasters[index];
    const PixelTransfer* none = nullptr;
    std::unique_ptr<OGRPolygon> ring;
    if (index == 0) {
        ring = outline(info, none);
    } else {
        PixelTransfer toReference(rasters, index, 0, crss);
        if (!toReference.ok())
            return result;
        ring = outline(info, &toReference);
    }
    if (!ring)
        return result;
    ring->getEnvelope(&result.box);
    result.known = true;
    return result;
}

/// A pair (first < second) whose boxes meet, or with a box not known, and
/// the area the boxes share.
struct Candidate {
    std::size_t first = 0, second = 0;
    double area = 0;
    bool known = true;
};

/// The order the bound on partners takes candidates in: known boxes before
/// unknown, the most area shared first, then rasters near each other in the
/// dataset, so that rasters of one footprint each pair with their
/// neighbours in the list and stay linked, not in separate cliques.
bool ranksBefore(const Candidate& a, const Candidate& b)
{
    if (a.known != b.known)
        return a.known;
    if (a.area != b.area)
        return a.area > b.area;
    const std::size_t gapA = a.second - a.first, gapB = b.second - b.first;
    if (gapA != gapB)
        return gapA < gapB;
    return a.first < b.first;
}

double sharedArea(const OGREnvelope& a, const OGREnvelope& b)
{
    const double w = std::min(a.MaxX, b.MaxX) - std::max(a.MinX, b.MinX);
    const double h = std::min(a.MaxY, b.MaxY) - std::max(a.MinY, b.MinY);
    return std::max(w, 0.0) * std::max(h, 0.0);
}

/// Each raster's `keep` best candidates (all when `keep` is 0), held in a
/// heap whose top is the worst kept, so that memory stays linear.
class BestCandidates {
public:
    BestCandidates(std::size_t rasters, std::size_t keep) : keep(keep), held(rasters) {}

    void offer(const Candidate& c)
    {
        ++meeting;
        if (keep == 0) {
            all.push_back(c);
            return;
        }
        for (const std::size_t raster : {c.first, c.second}) {
            std::vector<Candidate>& heap = held[raster];
            if (heap.size() < keep) {
                heap.push_back(c);
                std::push_heap(heap.begin(), heap.end(), ranksBefore);
            } else if (ranksBefore(c, heap.front())) {
                std::pop_heap(heap.begin(), heap.end(), ranksBefore);
                heap.back() = c;
                std::push_heap(heap.begin(), heap.end(), ranksBefore);
            }
        }
    }

    /// Every candidate some raster kept, once each, best first.
    std::vector<Candidate> ranked()
    {
        std::vector<Candidate> out = std::move(all);
        for (std::vector<Candidate>& heap : held) {
            out.insert(out.end(), heap.begin(), heap.end());
            heap = {};
        }
        const auto byPair = [](const Candidate& a, const Candidate& b) {
            return std::make_pair(a.first, a.second) < std::make_pair(b.first, b.second);
        };
        const auto samePair = [](const Candidate& a, const Candidate& b) {
            return a.first == b.first && a.second == b.second;
        };
        std::sort(out.begin(), out.end(), byPair);
        out.erase(std::unique(out.begin(), out.end(), samePair), out.end());
        std::sort(out.begin(), out.end(), ranksBefore);
        return out;
    }

    /// Candidates offered, kept or not.
    std::size_t meeting = 0;

private:
    std::size_t keep;
    std::vector<std::vector<Candidate>> held;
    std::vector<Candidate> all;
};

/// The pairs whose boxes meet, or with a box not known: a sweep along x
/// over the boxes sorted by their left edge, so that a large dataset is not
/// tested pair by pair.
void boxesMeeting(const std::vector<MapBox>& boxes, BestCandidates& out)
{
    std::vector<std::size_t> byLeft, unknown;
    for (std::size_t i = 0; i < boxes.size(); ++i)
        (boxes[i].known ? byLeft : unknown).push_back(i);
    std::sort(byLeft.begin(), byLeft.end(), [&boxes](std::size_t a, std::size_t b) {
        return boxes[a].box.MinX < boxes[b].box.MinX;
    });
    for (std::size_t n = 0; n < byLeft.size(); ++n) {
        const OGREnvelope& a = boxes[byLeft[n]].box;
        for (std::size_t m = n + 1; m < byLeft.size() && boxes[byLeft[m]].box.MinX <= a.MaxX; ++m)
            if (a.Intersects(boxes[byLeft[m]].box))
                out.offer({std::min(byLeft[n], byLeft[m]), std::max(byLeft[n], byLeft[m]),
                           sharedArea(a, boxes[byLeft[m]].box), true});
    }
    for (std::size_t u : unknown)
        for (std::size_t i = 0; i < boxes.size(); ++i)
            if (i != u && (boxes[i].known || i > u))
                out.offer({std::min(u, i), std::max(u, i), 0, false});
}

/// Pairs left out because their rasters' CRSs cannot be converted into one
/// another: one note per two CRSs, naming both.
class CrsRefusals {
public:
    explicit CrsRefusals(CrsCache& crss) : crss(crss) {}

    /// False, counting the pair, when i's CRS cannot be carried into j's.
    bool convertible(std::size_t i, std::size_t j)
    {
        bool known = true;
        crss.between(j, i, known);
        if (known)
            return true;
        // By value: std::minmax of two temporaries hands back references to
        // them, gone at the end of the statement.
        const auto a = crss.idOf(i), b = crss.idOf(j);
        const auto key = std::make_pair(std::min(a, b), std::max(a, b));
        Refused& r = refused.try_emplace(key, Refused{i, j, 0}).first->second;
        ++r.pairs;
        touched.insert(i);
        touched.insert(j);
        return false;
    }

    bool refusedAny(std::size_t raster) const { return touched.count(raster) != 0; }

    void note(const std::vector<std::string>& paths, std::vector<std::string>& notes) const
    {
        for (const auto& [key, r] : refused)
            notes.push_back("no conversion between the CRS \"" + crss.nameOf(r.first) + "\" of \"" +
                            fileName(paths[r.first]) + "\" and the CRS \"" +
                            crss.nameOf(r.second) + "\" of \"" + fileName(paths[r.second]) +
                            "\": " + std::to_string(r.pairs) +
                            (r.pairs == 1 ? " pair" : " pairs") +
                            " between them left out, not matched");
    }

private:
    struct Refused {
        std::size_t first, second, pairs;
    };
    CrsCache& crss;
    std::map<std::pair<std::size_t, std::size_t>, Refused> refused;
    std::set<std::size_t> touched;
};

/// The first raster whose georeferencing cannot place it on the map, named
/// with its flaw; ok when every raster's can.
Status georeferencingFlaw(const std::vector<RasterInfo>& rasters)
{
    for (const RasterInfo& r : rasters)
        if (const std::string flaw = RasterFacts::georeferencingFlaw(r); !flaw.empty())
            return {StatusKind::usage, "\"" + r.path + "\" " + flaw +
                                           ", which finding the overlapping pairs cannot use: "
                                           "mend it (gdal_edit -a_ullr, -a_srs) or match "
                                           "consecutive pairs"};
    return {};
}

bool plan(const std::vector<std::string>& paths, const PlanOptions& options, DatasetPlan& out)
{
    if (paths.size() < 2) {
        out.status = {StatusKind::usage, "a dataset needs at least two rasters"};
        return false;
    }
    if (paths.size() > maxDatasetRasters) {
        out.status = {StatusKind::usage, "more than " + std::to_string(maxDatasetRasters) +
                      " rasters in one dataset (the limit)"};
        return false;
    }
    const auto side = [](int v) { return v > 0 && v <= 1 << 12; };
    if (!side(options.templateWidth) || !side(options.templateHeight) ||
        !side(options.searchWidth) || !side(options.searchHeight) ||
        options.templateWidth > options.searchWidth ||
        options.templateHeight > options.searchHeight ||
        !(std::isfinite(options.factor) && options.factor > 0)) {
        out.status = {StatusKind::usage, "the windows must be 1 to 4096 pixels, the template no larger than the "
                      "search window, and the factor above 0"};
        return false;
    }
    if (!(options.margin >= 0 && std::isfinite(options.margin)) ||
        !(options.pixelSpacing >= 0 && std::isfinite(options.pixelSpacing)) ||
        !(options.mapSpacing >= 0 && std::isfinite(options.mapSpacing)) ||
        (options.pixelSpacing == 0 && options.mapSpacing == 0 &&
         (options.gridColumns < 1 || options.gridRows < 1))) {
        out.status = {StatusKind::usage, "the grid needs at least one point across and down, and spacings and "
                      "margin of 0 or more"};
        return false;
    }
    registerGdalDrivers();
    QuietGdalErrors quiet;
    out.rasters.resize(paths.size());
    std::size_t georeferenced = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string name = "\"" + paths[i] + "\"";
        if (!RasterFacts::read(paths[i], name, out.rasters[i], out.status, options.factor))
            return false;
        georeferenced += out.rasters[i].georeferenced;
    }
    PairSelection selection = options.selection;
    if (selection == PairSelection::automatic) {
        if (georeferenced != 0 && georeferenced != paths.size()) {
            for (const RasterInfo& r : out.rasters)
                if (!r.georeferenced) {
                    out.status = {StatusKind::usage, "\"" + r.path + "\" has no georeferencing, which finding "
                                  "the overlapping pairs needs (or match consecutive pairs)"};
                    return false;
                }
        }
        selection = georeferenced == 0 ? PairSelection::consecutive : PairSelection::footprints;
    }
    if (selection == PairSelection::footprints) {
        for (const RasterInfo& r : out.rasters)
            if (!r.georeferenced) {
                out.status = {StatusKind::usage, "\"" + r.path + "\" has no georeferencing, which finding the "
                              "overlapping pairs needs"};
                return false;
            }
        if (!sameCrsKnowledge(out.rasters, out.status.message)) {
            out.status.kind = StatusKind::usage;
            return false;
        }
        if (Status flawed = georeferencingFlaw(out.rasters); !flawed.ok()) {
            out.status = flawed;
            return false;
        }
    }
    const bool identity = selection == PairSelection::consecutive;
    CrsCache crss(out.rasters);
    CrsRefusals refusals(crss);
    CoarseShift coarse;
    std::vector<PlannedPair> pairs;
    std::vector<bool> paired(paths.size(), false);
    std::vector<std::size_t> partners(paths.size(), 0);
    auto consider = [&](std::size_t i, std::size_t j) -> bool {
        if (!identity && !refusals.convertible(i, j))
            return true;
        double shift[2] = {0, 0};
        if (identity && !coarse.find(out.rasters[i], out.rasters[j], shift[0], shift[1]))
            out.notes.push_back("\"" + fileName(paths[i]) + "\" and \"" + fileName(paths[j]) +
                                "\" show no clear shift: matched as lying over one another");
        std::unique_ptr<OGRGeometry> both =
            overlapOf(out.rasters, i, j, identity ? shift : nullptr, crss);
        if (!both) {
            if (identity)
                out.notes.push_back("\"" + fileName(paths[i]) + "\" and \"" + fileName(paths[j]) +
                                    "\" do not overlap");
            return true;
        }
        PlannedPair pair;
        pair.first = i;
        pair.second = j;
        pair.overlapPixels = areaOf(both.get());
        paired[i] = paired[j] = true;
        PlaneMap guess;
        if (!pairMapping(out.rasters, i, j, identity ? shift : nullptr, crss, guess)) {
            out.notes.push_back("\"" + fileName(paths[i]) + "\" and \"" + fileName(paths[j]) +
                                "\": no mapping between their georeferencing");
            return true;
        }
        // Kept, so that the run, a single job and a cluster's blocks match
        // with this guess instead of working it out again.
        pair.mapping = publicMapping(guess);
        std::string note;
        if (!layPoints(out.rasters, guess, options, pair, note, out.status.message)) {
            out.status.kind = StatusKind::usage;
            return false;
        }
        if (!note.empty())
            out.notes.push_back(note);
        if (pair.points.empty())
            return true;
        ++partners[i];
        ++partners[j];
        pairs.push_back(std::move(pair));
        return true;
    };
    if (identity) {
        for (std::size_t i = 0; i + 1 < paths.size(); ++i)
            if (!consider(i, i + 1))
                return false;
    } else {
        std::vector<MapBox> boxes;
        for (std::size_t i = 0; i < out.rasters.size(); ++i)
            boxes.push_back(mapBox(out.rasters, i, crss));
        // A raster's best candidates twice over its bound, so that those
        // whose footprints only their boxes share do not leave it short.
        const std::size_t bound = options.maxPartners;
        BestCandidates candidates(paths.size(), 2 * bound);
        boxesMeeting(boxes, candidates);
        std::vector<bool> crowded(paths.size(), false);
        std::size_t examined = 0;
        for (const Candidate& c : candidates.ranked()) {
            if (bound > 0 && (partners[c.first] >= bound || partners[c.second] >= bound)) {
                crowded[c.first] = crowded[c.second] = true;
                continue;
            }
            ++examined;
            if (!consider(c.first, c.second))
                return false;
        }
        out.pairsBeyondBound = candidates.meeting - examined;
        refusals.note(paths, out.notes);
        for (std::size_t i = 0; i < paths.size(); ++i) {
            if (paired[i] || refusals.refusedAny(i))
                continue;
            out.notes.push_back("\"" + fileName(paths[i]) + "\" " +
                                (crowded[i] ? "overlaps only rasters that have " +
                                                  std::to_string(bound) +
                                                  " partners already (the bound on partners)"
                                            : std::string("overlaps no other raster")));
        }
        std::sort(pairs.begin(), pairs.end(), [](const PlannedPair& a, const PlannedPair& b) {
            return std::make_pair(a.first, a.second) < std::make_pair(b.first, b.second);
        });
    }
    // In the dataset's order, whatever the working set: the runner matches
    // them in an order of its own and reports them in this one.
    out.pairs = std::move(pairs);
    return true;
}

}  // namespace

DatasetPlan planDataset(const std::vector<std::string>& paths, const PlanOptions& options,
                        std::size_t /*workingSet*/) noexcept
{
    DatasetPlan out;
    try {
        out.status = Status();
        if (!plan(paths, options, out) && out.status.ok())
            out.status = {StatusKind::internal, "planning failed"};
    } catch (const std::bad_alloc&) {
        out.status = {StatusKind::outOfMemory, "planning stopped: out of memory"};
    } catch (const std::exception& e) {
        out.status = {StatusKind::internal, std::string("planning stopped: ") + e.what()};
    } catch (...) {
        out.status = {StatusKind::internal, "planning stopped on an unknown error"};
    }
    if (!out.status.ok())
        out.pairs.clear();
    return out;
}

}  // namespace fz
