#include "dataset/MapFrame.h"

#include <cmath>

#include <ogr_spatialref.h>

#include "engine/Georeference.h"

namespace fz {

std::unique_ptr<OGRSpatialReference> MapFrame::crsOf(const RasterInfo& info)
{
    return Georeference::crsFromWkt(info.crs);
}

MapFrame::MapFrame(const DatasetPlan& plan) : plan(plan)
{
    if (plan.rasters.empty() || !plan.rasters[0].georeferenced)
        return;
    frameCrs = crsOf(plan.rasters[0]);
    for (const RasterInfo& r : plan.rasters) {
        std::unique_ptr<OGRSpatialReference> own = crsOf(r);
        // The first raster's CRS, word for word or as GDAL compares them
        // (both without one: the unnamed frame they share); one that cannot
        // be read, or that GDAL cannot convert, reaches nothing.
        const bool same = r.crs == plan.rasters[0].crs ||
                          (frameCrs && own && own->IsSame(frameCrs.get()));
        if (!same && frameCrs && own)
            toFrame.emplace_back(OGRCreateCoordinateTransformation(own.get(), frameCrs.get()));
        else
            toFrame.emplace_back();
        reaches.push_back(same || toFrame.back() != nullptr);
    }
}

MapFrame::~MapFrame() = default;

bool MapFrame::place(std::size_t index, double x, double y, double& outX, double& outY) const
{
    if (index >= plan.rasters.size())
        return false;
    const RasterInfo& r = plan.rasters[index];
    if (!plan.rasters[0].georeferenced) {
        // Each raster in its own pixels, which the identity guess lays over
        // the first.
        outX = x;
        outY = y;
        return true;
    }
    if (!r.georeferenced || index >= reaches.size() || !reaches[index])
        return false;
    const double* g = r.geotransform.data();
    outX = g[0] + x * g[1] + y * g[2];
    outY = g[3] + x * g[4] + y * g[5];
    if (index < toFrame.size() && toFrame[index] && !toFrame[index]->Transform(1, &outX, &outY))
        return false;
    return std::isfinite(outX) && std::isfinite(outY);
}

}  // namespace fz
