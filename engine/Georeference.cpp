/*
 * Places rasters on the map and derives the map between two rasters' pixels. mapping decides
 * whether a change of CRS is needed and, if so, builds OGR's transformation; mappingThrough then
 * either multiplies two plane maps or fits a homography to a grid of transformed points. A missing
 * CRS counts as agreeing with the other's, but a missing geotransform on either side makes the
 * mapping fail.
 */
#include "engine/Georeference.h"

#include <vector>

#include <ogr_spatialref.h>
#include <opencv2/calib3d.hpp>

#include "platform/QuietGdalErrors.h"

namespace fz {

namespace {

/// Points across and down the first raster through which a change of CRS is
/// fitted: enough to pin a projective map, few enough to cost nothing.
const int fitGrid = 11;

/// A fitted map from a grid of point pairs, least squares over all of them.
bool fitProjective(const std::vector<cv::Point2d>& from, const std::vector<cv::Point2d>& to,
                   PlaneMap& out)
{
    if (from.size() < 4)
        return false;
    const cv::Mat h = cv::findHomography(from, to, 0);
    // OpenCV hands back an empty matrix when the pairs determine no homography, for instance when
    // they all lie on one line.
    if (h.rows != 3 || h.cols != 3)
        return false;
    std::array<double, 9> m{};
    for (int i = 0; i < 9; ++i)
        m[std::size_t(i)] = h.at<double>(i / 3, i % 3);
    out = PlaneMap(m);
    return out.isFinite();
}

}  // namespace

bool Georeference::isDefaultGeotransform(const double* gt)
{
    // Compared exactly, so a raster that really lies at the origin with unit pixels also counts as
    // having no georeferencing.
    return gt[0] == 0 && gt[1] == 1 && gt[2] == 0 && gt[3] == 0 && gt[4] == 0 && gt[5] == 1;
}

// Defaulted here because destroying the unique_ptr needs the complete OGRSpatialReference, which
// the header only declares.
Georeference::Georeference() = default;
Georeference::~Georeference() = default;
Georeference::Georeference(Georeference&&) noexcept = default;
Georeference& Georeference::operator=(Georeference&&) noexcept = default;

Georeference Georeference::of(const RasterInfo& raster)
{
    return raster.georeferenced ? fromParts(raster.geotransform.data(), raster.crs)
                                : Georeference();
}

Georeference Georeference::fromParts(const double* gt, const std::string& crsWkt)
{
    Georeference result;
    if (isDefaultGeotransform(gt))
        return result;
    result.geotransform = true;
    // Row-major, so x = gt[1] * px + gt[2] * py + gt[0]. With gt = {500000, 10, 0, 4000000, 0,
    // -10}, pixel (3, 2) lies at (500030, 3999980).
    result.toMap = PlaneMap({gt[1], gt[2], gt[0], gt[4], gt[5], gt[3], 0, 0, 1});
    result.srs = crsFromWkt(crsWkt);
    return result;
}

std::unique_ptr<OGRSpatialReference> Georeference::crsFromWkt(const std::string& wkt)
{
    if (wkt.empty())
        return nullptr;
    QuietGdalErrors quiet;
    auto srs = std::make_unique<OGRSpatialReference>();
    if (srs->importFromWkt(wkt.c_str()) != OGRERR_NONE)
        return nullptr;
    // Without this GDAL 3 keeps the authority's axis order, latitude first for EPSG:4326, and the
    // geotransform's x and y would be taken the wrong way round.
    srs->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    return srs;
}

bool Georeference::mapping(const Georeference& first, const Georeference& second, double width,
                           double height, PlaneMap& out, std::string& error)
{
    if (!first.srs || !second.srs || first.srs->IsSame(second.srs.get()))
        return mappingThrough(first, second, nullptr, width, height, out, error);
    QuietGdalErrors quiet;
    std::unique_ptr<OGRCoordinateTransformation> transform(
        OGRCreateCoordinateTransformation(first.srs.get(), second.srs.get()));
    if (!transform) {
        error = "no coordinate transformation between the rasters' CRSs";
        return false;
    }
    return mappingThrough(first, second, transform.get(), width, height, out, error);
}

bool Georeference::mappingThrough(const Georeference& first, const Georeference& second,
                                  OGRCoordinateTransformation* transform, double width,
                                  double height, PlaneMap& out, std::string& error)
{
    PlaneMap mapToSecond;
    if (!first.geotransform || !second.geotransform ||
        !second.toMap.invert(mapToSecond)) {
        error = "no mapping given and the rasters do not both carry a geotransform";
        return false;
    }
    if (transform == nullptr) {
        out = mapToSecond.after(first.toMap);
        return true;
    }
    std::vector<cv::Point2d> from, to;
    for (int j = 0; j < fitGrid; ++j) {
        for (int i = 0; i < fitGrid; ++i) {
            // Both edges are included: a width of 1000 gives px = 0, 100, ... 1000.
            const double px = width * i / (fitGrid - 1), py = height * j / (fitGrid - 1);
            double x = 0, y = 0, qx = 0, qy = 0;
            // Transform overwrites x and y in place. A point that fails at any stage is left out
            // of both lists, which keeps them paired; the fit goes on with as few as four.
            if (!first.toMap.apply(px, py, x, y) || !transform->Transform(1, &x, &y) ||
                !mapToSecond.apply(x, y, qx, qy))
                continue;
            from.emplace_back(px, py);
            to.emplace_back(qx, qy);
        }
    }
    if (!fitProjective(from, to, out)) {
        error = "the rasters' CRSs do not transform over the first raster";
        return false;
    }
    return true;
}

}  // namespace fz
