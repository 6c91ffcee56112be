/*
 * Builds GCPs from a pair's accepted tie points and tests whether an order-1 fit of them can be
 * relied on. The test runs from cheap to costly: finite coordinates, spread of the points, GDAL's
 * own solution, then that solution against the pair's model at the corners. The two conversions
 * between the first raster's pixels and its map undo each other, which the corner comparison
 * depends on.
 */
#include "dataset/GcpSet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include <gdal_alg.h>

#include "engine/PlaneMap.h"
#include "engine/PointSpread.h"

namespace fz {

namespace {

struct TransformerCloser {
    void operator()(void* transformer) const { GDALDestroyGCPTransformer(transformer); }
};
using TransformerHandle = std::unique_ptr<void, TransformerCloser>;

/// The second raster's corners, pixel and line.
std::array<std::array<double, 2>, 4> cornersOf(const RasterInfo& raster)
{
    const double w = raster.width, h = raster.height;
    return {{{0, 0}, {w, 0}, {0, h}, {w, h}}};
}

const char* modelName(ModelKind kind)
{
    return kind == ModelKind::projective ? "projective" : "affine";
}

}  // namespace

// Only points are copied; first, second and model refer into the plan and the pair, which must
// both outlive this object.
GcpSet::GcpSet(const DatasetPlan& plan, const PairResult& pair)
    : first(plan.rasters[pair.first]), second(plan.rasters[pair.second]),
      model(pair.result.model)
{
    for (const TiePointRecord& r : pair.result.points) {
        if (r.status != PointStatus::accepted)
            continue;
        Gcp gcp{r.x2, r.y2, 0, 0};
        toMap(r.x1, r.y1, gcp[2], gcp[3]);
        points.push_back(gcp);
    }
}

void GcpSet::toMap(double x, double y, double& mapX, double& mapY) const
{
    const double* g = first.geotransform.data();
    // Without georeferencing pixel (10, 20) becomes map point (10, -20), so that y grows upwards
    // as on a map; toFirstPixel negates it back.
    mapX = first.georeferenced ? g[0] + x * g[1] + y * g[2] : x;
    mapY = first.georeferenced ? g[3] + x * g[4] + y * g[5] : -y;
}

bool GcpSet::toFirstPixel(double mapX, double mapY, double& x, double& y) const
{
    if (!first.georeferenced) {
        x = mapX;
        y = -mapY;
        return true;
    }
    double inverse[6];
    double forward[6];
    std::copy(first.geotransform.begin(), first.geotransform.end(), forward);
    // A geotransform whose linear part is singular has no inverse; cornersAgree then counts the
    // corner as missed.
    if (!GDALInvGeoTransform(forward, inverse))
        return false;
    x = inverse[0] + mapX * inverse[1] + mapY * inverse[2];
    y = inverse[3] + mapX * inverse[4] + mapY * inverse[5];
    return true;
}

/// GDAL fits the map coordinates as a function of pixel and line, so the
/// spread that fixes the fit is the GCPs' on the second raster, and the
/// reach is that raster's farthest corner.
bool GcpSet::spreadCarries(std::string& reason) const
{
    std::vector<std::array<double, 2>> pixels;
    // The centroid is the point the reach is measured from. With no points the loop does not run,
    // so nothing is divided by zero.
    double cx = 0, cy = 0;
    for (const Gcp& g : points) {
        pixels.push_back({g[0], g[1]});
        cx += g[0] / double(points.size());
        cy += g[1] / double(points.size());
    }
    // For a 100 x 100 raster, a centroid at (50, 50) gives a reach of about 70.7 pixels, one at
    // (0, 0) about 141.4: lopsided points have farther to carry.
    double reach = 0;
    for (const auto& corner : cornersOf(second))
        reach = std::max(reach, std::hypot(corner[0] - cx, corner[1] - cy));
    const Spread spread = PointSpread::judge(pixels, reach);
    if (!spread.affine)
        reason = "the GCPs cannot carry the order-1 fit out to the second raster's corners: " +
                 spread.reason;
    return spread.affine;
}

bool GcpSet::cornersAgree(void* transformer, std::string& reason) const
{
    // Without a fitted model there is nothing to compare with, and the earlier checks decide
    // alone.
    if (model.kind == ModelKind::none)
        return true;
    const PlaneMap fitted(model.h);
    for (const auto& corner : cornersOf(second)) {
        double x = corner[0], y = corner[1], z = 0;
        int ok = 0;
        double px = 0, py = 0, qx = 0, qy = 0;
        // Each corner makes a round trip: the GCP fit takes it to the first raster's map,
        // toFirstPixel to that raster's pixels, and the model back to the second raster, so the
        // miss is in the second raster's pixels.
        const bool mapped = GDALGCPTransform(transformer, FALSE, 1, &x, &y, &z, &ok) && ok &&
                            toFirstPixel(x, y, px, py) && fitted.apply(px, py, qx, qy);
        const double miss = mapped ? std::hypot(qx - corner[0], qy - corner[1]) : INFINITY;
        // Written as a negation so that a NaN miss fails as well; a step that could not be done
        // gives infinity and fails too.
        if (!(miss <= PointSpread::cornerTolerance)) {
            char text[200];
            std::snprintf(text, sizeof text,
                          "the order-1 fit of the GCPs puts the second raster's corner (%g, %g) "
                          "%.3g px from the pair's %s model, more than %g px",
                          corner[0], corner[1], miss, modelName(model.kind),
                          PointSpread::cornerTolerance);
            reason = text;
            return false;
        }
    }
    return true;
}

// Each false return has to set a non-empty reason: checkPair ignores the returned value and takes
// an empty reason as a pass.
bool GcpSet::carriesOrderOne(std::string& reason) const
{
    for (const Gcp& g : points) {
        if (!std::all_of(g.begin(), g.end(), [](double v) { return std::isfinite(v); })) {
            reason = "a tie point's coordinates are not finite";
            return false;
        }
    }
    if (!spreadCarries(reason))
        return false;
    std::vector<GDAL_GCP> list(points.size());
    // GDAL_GCP holds its id and info as non-const char pointers, so a writable array serves for
    // them instead of a literal.
    static char empty[] = "";
    for (std::size_t i = 0; i < points.size(); ++i)
        list[i] = GDAL_GCP{empty, empty, points[i][0], points[i][1],
                           points[i][2], points[i][3], 0};
    // Not reversed, so the forward direction, which cornersAgree asks for, runs from pixel and
    // line to map coordinates.
    const TransformerHandle transformer(
        GDALCreateGCPTransformer(int(list.size()), list.data(), 1, FALSE));
    if (!transformer) {
        reason = "GDAL cannot solve the order-1 fit of the GCPs";
        return false;
    }
    return cornersAgree(transformer.get(), reason);
}

}  // namespace fz
