// The CRSs of a dataset's rasters, each distinct one read once, and the
// transformations between them, each made once: making one looks it up in
// PROJ's database, milliseconds each. Used by one thread.
#ifndef FZ_DATASET_CRS_CACHE_H
#define FZ_DATASET_CRS_CACHE_H

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FZTiePointDataset.h"

class OGRSpatialReference;
class OGRCoordinateTransformation;

namespace fz {

class CrsCache {
public:
    explicit CrsCache(const std::vector<RasterInfo>& rasters);
    ~CrsCache();

    /// The transformation from raster `from`'s CRS to raster `to`'s; null
    /// when they share one or either has none. Sets `ok` false when they
    /// differ and no transformation can be made, or either's text cannot be
    /// read: its coordinates are never taken for the other's.
    OGRCoordinateTransformation* between(std::size_t from, std::size_t to, bool& ok);

    /// Which distinct CRS raster `index` has: rasters with the same text
    /// share one.
    std::size_t idOf(std::size_t index) const { return ids[index]; }
    /// The name of raster `index`'s CRS as it names itself, or "unnamed";
    /// "unreadable" for a text that cannot be read.
    std::string nameOf(std::size_t index) const;

private:
    struct Entry {
        bool same = false;
        std::unique_ptr<OGRCoordinateTransformation> transform;
    };
    std::vector<std::unique_ptr<OGRSpatialReference>> crss;
    /// Per distinct CRS, whether a text was there to read.
    std::vector<bool> given;
    std::vector<std::size_t> ids;
    std::map<std::pair<std::size_t, std::size_t>, Entry> transforms;
};

}  // namespace fz

#endif
