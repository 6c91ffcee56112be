// A job checked and made ready: each raster's facts read once (or taken from
// a plan), the mapping settled, the points laid out.
#ifndef FZ_ENGINE_JOB_PLAN_H
#define FZ_ENGINE_JOB_PLAN_H

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "FZTiePoints.h"
#include "engine/PointGrid.h"
#include "engine/PointWorker.h"

namespace fz {

class JobPlan {
public:
    /// Checks `job` and prepares it; false, with `error` naming what was
    /// wrong, for a job that cannot run. `job` must outlive the plan.
    /// A raster whose source carries no facts is opened once for them.
    bool prepare(const TiePointJob& job, std::string& error);
    /// What kind of failure the last prepare met: usage unless a raster or
    /// the overlap was at fault.
    StatusKind failureKind() const { return failure; }

    const PointSettings& settings() const { return shared; }
    const std::vector<std::array<double, 2>>& points() const { return centres; }
    /// The images the worker in `slot` reads: in memory, one that every
    /// worker shares; from the files, one shared by a few workers.
    CFZImage* firstFor(int slot) const { return imageFor(0, slot); }
    CFZImage* secondFor(int slot) const { return imageFor(1, slot); }
    int threads() const { return threadCount; }
    /// Map coordinates of each raster, when both are georeferenced.
    bool georeferenced() const { return rasters[0].georeferenced && rasters[1].georeferenced; }
    const PlaneMap& firstPixelToMap() const { return toMap[0]; }
    const PlaneMap& secondPixelToMap() const { return toMap[1]; }

private:
    bool checkSettings(const TiePointJob& job, std::string& error) const;
    /// The rasters' facts, given or read; false when one cannot be read.
    bool learnRasters(const TiePointJob& job, std::string& error);
    /// The rasters' extents and the images the workers share.
    bool openRasters(const TiePointJob& job, std::string& error);
    /// The further file-backed images of each raster, so that there is one
    /// for every threadsPerDataset workers: a dataset is read by one thread
    /// at a time, GDAL's resampling and decoding included.
    bool openPools(const TiePointJob& job, std::string& error);
    /// threadCount, or fewer where the descriptors free cannot serve that
    /// many workers reading from the files: each holds at most a descriptor
    /// per file-backed raster (its share of the images, one for every
    /// threadsPerDataset workers, rounded up) and its view of each mask.
    int threadsForFiles(const TiePointJob& job) const;
    CFZImage* imageFor(std::size_t raster, int slot) const;
    /// Raster i's image of the job's own, of the size its facts give; null,
    /// with the failure, when it cannot be opened or has another size: a
    /// raster replaced since its facts were read would otherwise be read
    /// with the old size's points and frames.
    ImageHandle openOwnImage(std::size_t i, const char* which, const RasterSource& source,
                             std::string& error);
    bool settleMapping(const TiePointJob& job, std::string& error);
    GridFrame gridFrame(const TiePointJob& job) const;
    bool layOutPoints(const TiePointJob& job, std::string& error);

    PointSettings shared;
    std::vector<std::array<double, 2>> centres;
    std::vector<std::unique_ptr<CFZImage>> ownImages[2];
    /// Per raster, the owned images or the caller's borrowed in-memory one.
    std::vector<CFZImage*> sharedImages[2];
    std::array<RasterInfo, 2> rasters;
    std::array<PlaneMap, 2> toMap;
    int threadCount = 1;
    StatusKind failure = StatusKind::usage;
};

}  // namespace fz

#endif
