// A pair's accepted tie points as GCPs of its second raster, and whether
// GDAL's order-1 fit of them can be solved and holds over that raster.
#ifndef FZ_DATASET_GCP_SET_H
#define FZ_DATASET_GCP_SET_H

#include <array>
#include <string>
#include <vector>

#include "FZTiePointDataset.h"

namespace fz {

class GcpSet {
public:
    /// Pixel and line on the second raster, then the first raster's map x
    /// and y (its pixels, y negated, when it has no georeferencing).
    using Gcp = std::array<double, 4>;

    /// The accepted points of `pair`, which must name rasters of `plan`.
    GcpSet(const DatasetPlan& plan, const PairResult& pair);

    const std::vector<Gcp>& gcps() const { return points; }

    /// False, with the reason, unless GDAL's order-1 fit of the GCPs can be
    /// solved, their spread on the second raster carries it out to that
    /// raster's corners (PointSpread), and it puts those corners within
    /// PointSpread::cornerTolerance of the pair's fitted model, when it has
    /// one.
    bool carriesOrderOne(std::string& reason) const;

private:
    /// The first raster's map point of its pixel, and back.
    void toMap(double x, double y, double& mapX, double& mapY) const;
    bool toFirstPixel(double mapX, double mapY, double& x, double& y) const;
    bool spreadCarries(std::string& reason) const;
    bool cornersAgree(void* transformer, std::string& reason) const;

    const RasterInfo& first;
    const RasterInfo& second;
    const FittedModel& model;
    std::vector<Gcp> points;
};

}  // namespace fz

#endif
