// A raster's place on the map: its geotransform and CRS, and the map between
// two rasters' pixels that follows from them.
#ifndef FZ_ENGINE_GEOREFERENCE_H
#define FZ_ENGINE_GEOREFERENCE_H

#include <array>
#include <memory>
#include <string>

#include "FZTiePointDataset.h"
#include "engine/PlaneMap.h"

class OGRSpatialReference;
class OGRCoordinateTransformation;

namespace fz {

class Georeference {
public:
    Georeference();
    ~Georeference();
    Georeference(Georeference&&) noexcept;
    Georeference& operator=(Georeference&&) noexcept;

    /// The georeferencing of a raster whose facts were read: none when it
    /// is not georeferenced; a geotransform only when it has no CRS.
    static Georeference of(const RasterInfo& raster);
    /// The same from a geotransform (six values) and the well-known text of
    /// a CRS (empty: none), as read from the raster before.
    static Georeference fromParts(const double* gt, const std::string& crsWkt);
    /// A CRS from its well-known text, axes in x, y order (easting or
    /// longitude first, as geotransforms have them); null when the text is
    /// empty or cannot be read.
    static std::unique_ptr<OGRSpatialReference> crsFromWkt(const std::string& wkt);

    /// Whether `gt` (six values) is GDAL's default geotransform, which a
    /// raster without georeferencing reports.
    static bool isDefaultGeotransform(const double* gt);

    bool hasGeotransform() const { return geotransform; }
    bool hasCrs() const { return srs != nullptr; }
    /// Full-resolution pixel to map coordinates.
    const PlaneMap& pixelToMap() const { return toMap; }

    /// The map from `first`'s full-resolution pixels to `second`'s over the
    /// first's extent (width x height): exact and affine when the CRSs agree
    /// (or either has none), otherwise a projective map fitted to a grid of
    /// points carried through OGR's transformation. False, with `error`
    /// saying why, when either has no geotransform or the transformation
    /// fails.
    static bool mapping(const Georeference& first, const Georeference& second, double width,
                        double height, PlaneMap& out, std::string& error);
    /// The same with the change of CRS given: `transform` carries the
    /// first's map coordinates into the second's CRS; null when they share
    /// one (or either has none).
    static bool mappingThrough(const Georeference& first, const Georeference& second,
                               OGRCoordinateTransformation* transform, double width,
                               double height, PlaneMap& out, std::string& error);

private:
    bool geotransform = false;
    PlaneMap toMap;
    std::unique_ptr<OGRSpatialReference> srs;
};

}  // namespace fz

#endif
