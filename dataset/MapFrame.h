// The dataset's common frame for outputs on the map: its first raster's CRS
// (its pixels, y down, when it has none).
#ifndef FZ_DATASET_MAP_FRAME_H
#define FZ_DATASET_MAP_FRAME_H

#include <memory>
#include <vector>

#include "FZTiePointDataset.h"

class OGRSpatialReference;
class OGRCoordinateTransformation;

namespace fz {

class MapFrame {
public:
    explicit MapFrame(const DatasetPlan& plan);
    ~MapFrame();

    /// The CRS of a raster of the plan, axes in x, y order; null when it has
    /// none or its text cannot be read.
    static std::unique_ptr<OGRSpatialReference> crsOf(const RasterInfo& info);

    /// The frame's CRS; null when the first raster has none.
    const OGRSpatialReference* crs() const { return frameCrs.get(); }
    /// Full-resolution pixel (x, y) of raster `index` in the frame; false
    /// when it cannot be carried there: no georeferencing, or a CRS that
    /// cannot be converted to the frame's (an engineering LOCAL_CS, another
    /// planet's), whose coordinates are never taken for the frame's.
    bool place(std::size_t index, double x, double y, double& outX, double& outY) const;

private:
    const DatasetPlan& plan;
    std::unique_ptr<OGRSpatialReference> frameCrs;
    /// Per raster, its CRS to the frame's; null when they agree.
    std::vector<std::unique_ptr<OGRCoordinateTransformation>> toFrame;
    /// Per raster, whether its coordinates reach the frame: the same CRS,
    /// or one converted by toFrame.
    std::vector<bool> reaches;
};

}  // namespace fz

#endif
