// What a run needs to know of a raster before its pixels are read (size,
// georeferencing, CRS, whether some pixels hold no data), read in one open,
// and what follows from those facts alone.
#ifndef FZ_ENGINE_RASTER_FACTS_H
#define FZ_ENGINE_RASTER_FACTS_H

#include <string>

#include "CFZImage.h"
#include "FZTiePointDataset.h"
#include "engine/PlaneMap.h"

class GDALDataset;

namespace fz {

class RasterFacts {
public:
    /// The range of the samples of `dataset` at `factor`, over the blocks
    /// that can be read; false when none can.
    static bool samplesOf(GDALDataset* dataset, double factor, int band, SampleRange& range);

    /// Opens `path` once, as the images open it, and fills `info` (its path
    /// too). False, with `status` whose message begins with `name`, when it
    /// does not open (notFound or cannotRead), has no bands, holds complex
    /// samples or has no pixels.
    /// With a factor above 0, the same open also reads info.samples at that
    /// factor (readSamples), recorded as read through band `band`.
    static bool read(const std::string& path, const std::string& name, RasterInfo& info,
                     Status& status, double factor = 0, int band = 0);

    /// Reads the sample range of the raster GDAL opens by `path` (a path or
    /// a reading name) at `factor` as a job's images read it; `band` is only
    /// recorded. False, with `status` whose message begins with `name`, when
    /// it does not open (notFound or cannotRead) or none of its pixels can be
    /// read (cannotRead).
    static bool readSamples(const std::string& path, const std::string& name, double factor,
                            int band, SampleRange& range, Status& status);

    /// Why the georeferencing of `info` cannot place it on the map, one
    /// phrase beginning with "has" (a pixel size of 0, NaN or infinite, a
    /// singular rotation, an infinite origin, corners beyond 90 degrees of
    /// latitude in a geographic CRS); empty when it can, or when the raster
    /// is not georeferenced.
    static std::string georeferencingFlaw(const RasterInfo& info);

    /// Full-resolution pixel to map coordinates; the identity when the
    /// raster is not georeferenced.
    static PlaneMap pixelToMap(const RasterInfo& info);

    /// Empty when `image`, opened at `factor`, has the working size `info`
    /// gives; otherwise the phrase "is no longer the W x H pixel raster
    /// it was: it changed after it was planned", for a file replaced since
    /// its facts were read, whose points and frames would not fit it.
    static std::string sizeChange(const RasterInfo& info, CFZImage& image, double factor);
};

}  // namespace fz

#endif
