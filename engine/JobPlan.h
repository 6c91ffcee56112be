// A job checked and made ready: rasters opened once, the mapping settled,
// the points laid out.
#ifndef FZ_ENGINE_JOB_PLAN_H
#define FZ_ENGINE_JOB_PLAN_H

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "FZTiePoints.h"
#include "engine/Georeference.h"
#include "engine/PointGrid.h"
#include "engine/PointWorker.h"

namespace fz {

/// What a caller already read of a job's raster, so that preparing the job
/// need not open its file again: a dataset's run reads each raster once for
/// all its pairs.
struct KnownRaster {
    bool georeferenced = false;
    /// Full-resolution pixel to map coordinates, when georeferenced.
    PlaneMap pixelToMap;
    /// Whether the raster has pixels without data.
    bool masked = false;
};

class JobPlan {
public:
    /// Checks `job` and prepares it; false, with `error` naming what was
    /// wrong, for a job that cannot run. `job` must outlive the plan.
    /// `known`, when not null, holds what is known of the first and second
    /// raster; the job's mapping must then be given (not kind none).
    bool prepare(const TiePointJob& job, std::string& error,
                 const std::array<KnownRaster, 2>* known = nullptr);
    /// What kind of failure the last prepare met: usage unless a raster or
    /// the overlap was at fault.
    StatusKind failureKind() const { return failure; }

    const PointSettings& settings() const { return shared; }
    const std::vector<std::array<double, 2>>& points() const { return centres; }
    /// The in-memory images every worker shares; null for file-backed ones.
    CFZImage* sharedFirst() const { return sharedImages[0]; }
    CFZImage* sharedSecond() const { return sharedImages[1]; }
    int threads() const { return threadCount; }
    /// Map coordinates of each raster, when both are georeferenced.
    bool georeferenced() const { return rasters[0].georeferenced && rasters[1].georeferenced; }
    const PlaneMap& firstPixelToMap() const { return rasters[0].pixelToMap; }
    const PlaneMap& secondPixelToMap() const { return rasters[1].pixelToMap; }

private:
    bool checkSettings(const TiePointJob& job, std::string& error) const;
    bool openRasters(const TiePointJob& job, std::string& error);
    /// Reads the rasters' georeferencing and masks from their files.
    void readRasters(const TiePointJob& job);
    bool settleMapping(const TiePointJob& job, std::string& error);
    GridFrame gridFrame(const TiePointJob& job) const;
    bool layOutPoints(const TiePointJob& job, std::string& error);

    PointSettings shared;
    std::vector<std::array<double, 2>> centres;
    std::unique_ptr<CFZImage> ownImages[2];
    /// The owned in-memory images or the caller's borrowed ones.
    CFZImage* sharedImages[2] = {nullptr, nullptr};
    std::array<KnownRaster, 2> rasters;
    /// Read from the files when the caller knew nothing of the rasters.
    Georeference firstGeo, secondGeo;
    int threadCount = 1;
    StatusKind failure = StatusKind::usage;
};

}  // namespace fz

#endif
