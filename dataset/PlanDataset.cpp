// planDataset: each raster's size and georeferencing, the pairs whose
// footprints overlap, a grid of points inside each overlap and an order of
// the pairs that keeps reusing the images already open.
#include <algorithm>
#include <cmath>
#include <list>
#include <memory>

#include <gdal.h>
#include <ogr_api.h>
#include <ogr_geometry.h>
#include <ogr_spatialref.h>

#include "FZTiePointDataset.h"
#include "dataset/CoarseShift.h"
#include "dataset/CrsCache.h"
#include "dataset/MapFrame.h"
#include "engine/Georeference.h"
#include "engine/PointGrid.h"
#include "platform/GdalDrivers.h"
#include "platform/OpenFailure.h"
#include "platform/QuietGdalErrors.h"
#include "platform/RegularFile.h"

namespace fz {

namespace {

/// Points along each side of a footprint, so that a change of CRS bends it
/// as it should.
const int sidePoints = 16;

bool readRaster(const std::string& path, RasterInfo& info, Status& status)
{
    info.path = path;
    if (Status refused = specialFileStatus(path); !refused.ok()) {
        status = refused;
        return false;
    }
    GDALDatasetH dataset = GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr,
                                      nullptr, nullptr);
    if (dataset == nullptr) {
        status = openFailure("\"" + path + "\"", path);
        return false;
    }
    info.width = GDALGetRasterXSize(dataset);
    info.height = GDALGetRasterYSize(dataset);
    // The images read the first band as real numbers; a complex one (SAR)
    // would open, then fail with nothing to say why.
    const GDALRasterBandH band =
        GDALGetRasterCount(dataset) > 0 ? GDALGetRasterBand(dataset, 1) : nullptr;
    const GDALDataType type = band != nullptr ? GDALGetRasterDataType(band) : GDT_Unknown;
    if (band != nullptr && GDALDataTypeIsComplex(type)) {
        status = {StatusKind::cannotRead,
                  "\"" + path + "\" has complex samples (" + GDALGetDataTypeName(type) +
                      "), which are not supported: give its amplitude, e.g. gdal_translate "
                      "-ot Float32"};
        GDALClose(dataset);
        return false;
    }
    info.georeferenced = GDALGetGeoTransform(dataset, info.geotransform.data()) == CE_None &&
                         !Georeference::isDefaultGeotransform(info.geotransform.data());
    if (info.georeferenced) {
        if (const OGRSpatialReferenceH srs = GDALGetSpatialRef(dataset)) {
            char* wkt = nullptr;
            if (OSRExportToWkt(srs, &wkt) == OGRERR_NONE && wkt != nullptr)
                info.crs = wkt;
            CPLFree(wkt);
        }
    }
    GDALClose(dataset);
    if (info.width <= 0 || info.height <= 0) {
        status = {StatusKind::cannotRead, "\"" + path + "\" has no pixels"};
        return false;
    }
    return true;
}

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
    PixelTransfer(const std::vector<RasterInfo>& rasters, std::size_t fromIndex,
                  std::size_t toIndex, CrsCache& crss)
        : from(rasters[fromIndex]), to(rasters[toIndex])
    {
        const double* g = to.geotransform.data();
        const double det = g[1] * g[5] - g[2] * g[4];
        invertible = det != 0 && std::isfinite(det);
        if (invertible) {
            inverse = {g[5] / det, -g[2] / det, g[4] / -det, g[1] / det};
        }
        bool ok = true;
        transform = crss.between(fromIndex, toIndex, ok);
        invertible = invertible && ok;
    }

    bool ok() const { return invertible; }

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
            const double t = double(k) / sidePoints;
            double x = corners[side][0] + t * (corners[side + 1][0] - corners[side][0]);
            double y = corners[side][1] + t * (corners[side + 1][1] - corners[side][1]);
            if (transfer && !transfer->apply(x, y, x, y))
                return nullptr;
            ring->addPoint(x, y);
        }
    }
    ring->closeRings();
    auto polygon = std::make_unique<OGRPolygon>();
    polygon->addRingDirectly(ring.release());
    return polygon;
}

std::unique_ptr<OGRGeometry> intersection(const OGRGeometry& a, const OGRGeometry& b)
{
    return std::unique_ptr<OGRGeometry>(a.Intersection(&b));
}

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

/// The pairs (i, j), i < j, in that order, whose boxes meet, or with a box
/// not known: a sweep along x over the boxes sorted by their left edge, so
/// that a large dataset is not tested pair by pair.
std::vector<std::pair<std::size_t, std::size_t>> boxesMeeting(const std::vector<MapBox>& boxes)
{
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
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
                pairs.emplace_back(std::min(byLeft[n], byLeft[m]), std::max(byLeft[n], byLeft[m]));
    }
    for (std::size_t u : unknown)
        for (std::size_t i = 0; i < boxes.size(); ++i)
            if (i != u && (boxes[i].known || i > u))
                pairs.emplace_back(std::min(u, i), std::max(u, i));
    std::sort(pairs.begin(), pairs.end());
    return pairs;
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
        if (!readRaster(paths[i], out.rasters[i], out.status))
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
    }
    const bool identity = selection == PairSelection::consecutive;
    CrsCache crss(out.rasters);
    CoarseShift coarse;
    std::vector<PlannedPair> pairs;
    std::vector<bool> paired(paths.size(), false);
    auto consider = [&](std::size_t i, std::size_t j) -> bool {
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
        if (identity)
            pair.mapping = Mapping::affine(1, 0, shift[0], 0, 1, shift[1]);
        paired[i] = paired[j] = true;
        PlaneMap guess;
        if (!pairMapping(out.rasters, i, j, identity ? shift : nullptr, crss, guess)) {
            out.notes.push_back("\"" + fileName(paths[i]) + "\" and \"" + fileName(paths[j]) +
                                "\": no mapping between their georeferencing");
            return true;
        }
        std::string note;
        if (!layPoints(out.rasters, guess, options, pair, note, out.status.message)) {
            out.status.kind = StatusKind::usage;
            return false;
        }
        if (!note.empty())
            out.notes.push_back(note);
        if (pair.points.empty())
            return true;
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
        for (const auto& [i, j] : boxesMeeting(boxes))
            if (!consider(i, j))
                return false;
        for (std::size_t i = 0; i < paths.size(); ++i)
            if (!paired[i])
                out.notes.push_back("\"" + fileName(paths[i]) + "\" overlaps no other raster");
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
