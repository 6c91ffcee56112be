// runTiePointJob: check and plan the job, match its points on a pool of
// workers, then fit the model to what was accepted.
#include <memory>
#include <vector>

#include "FZTiePoints.h"
#include "engine/JobPlan.h"
#include "engine/ModelFit.h"
#include "engine/PointWorker.h"
#include "engine/WorkerPool.h"

namespace fz {

namespace {

/// Makes one worker per thread; false, with `error`, when any cannot be made.
bool makeWorkers(const JobPlan& plan, std::vector<std::unique_ptr<PointWorker>>& workers,
                 std::string& error)
{
    for (int i = 0; i < plan.threads(); ++i) {
        auto worker = std::make_unique<PointWorker>();
        if (!worker->make(plan.settings(), plan.sharedFirst(), plan.sharedSecond(), error))
            return false;
        workers.push_back(std::move(worker));
    }
    return true;
}

void addMapCoordinates(const JobPlan& plan, std::vector<TiePointRecord>& records)
{
    if (!plan.georeferenced())
        return;
    const PlaneMap& first = plan.firstGeoreference().pixelToMap();
    const PlaneMap& second = plan.secondGeoreference().pixelToMap();
    for (TiePointRecord& r : records) {
        r.hasMapCoordinates = first.apply(r.x1, r.y1, r.mapX1, r.mapY1) &&
                              second.apply(r.x2, r.y2, r.mapX2, r.mapY2);
    }
}

Mapping publicMapping(const PlaneMap& map)
{
    return {map.isAffine() ? Mapping::Kind::affine : Mapping::Kind::projective, map.matrix()};
}

void run(const TiePointJob& job, TiePointResult& result)
{
    JobPlan plan;
    if (!plan.prepare(job, result.message))
        return;
    result.mapping = publicMapping(plan.settings().mapping);
    std::vector<std::unique_ptr<PointWorker>> workers;
    if (!makeWorkers(plan, workers, result.message))
        return;

    const std::vector<std::array<double, 2>>& points = plan.points();
    result.points.assign(points.size(), TiePointRecord());
    for (std::size_t i = 0; i < points.size(); ++i) {
        result.points[i].x1 = points[i][0];
        result.points[i].y1 = points[i][1];
        result.points[i].status = PointStatus::cancelled;
    }
    const std::size_t done = WorkerPool::run(
        int(workers.size()), points.size(),
        [&](int worker, std::size_t i) {
            TiePointRecord& record = result.points[i];
            try {
                record = workers[std::size_t(worker)]->match(points[i][0], points[i][1]);
            } catch (...) {
                record.status = PointStatus::failed;
            }
        },
        job.progress, job.cancel);

    for (const auto& worker : workers)
        result.matcherSeconds += worker->matcherSeconds();
    result.model = fitTiePointModel(job, result.points);
    addMapCoordinates(plan, result.points);
    result.status = done < points.size() ? JobStatus::cancelled : JobStatus::ok;
}

}  // namespace

TiePointResult runTiePointJob(const TiePointJob& job) noexcept
{
    TiePointResult result;
    try {
        run(job, result);
    } catch (const std::exception& e) {
        result.status = JobStatus::error;
        result.message = std::string("the job stopped: ") + e.what();
    } catch (...) {
        result.status = JobStatus::error;
        result.message = "the job stopped on an unknown error";
    }
    if (result.status == JobStatus::error && result.message.empty())
        result.message = "the job failed";
    return result;
}

FittedModel fitTiePointModel(const TiePointJob& job, std::vector<TiePointRecord>& records) noexcept
{
    try {
        const double tolerance = job.outlierTolerance * job.second.factor;
        return ModelFit::fit(job.model, job.fitMethod, tolerance, records);
    } catch (...) {
        return FittedModel();
    }
}

}  // namespace fz
