// runTiePointJob: check and plan the job, match its points on a pool of
// workers, then fit the model to what was accepted.
#include <new>

#include "FZTiePoints.h"
#include "engine/ModelFit.h"
#include "engine/PairJob.h"
#include "engine/WorkerPool.h"

namespace fz {

namespace {

TiePointResult run(const TiePointJob& job)
{
    PairJob pair;
    if (!pair.prepare(job) || !pair.makeWorkers(pair.threads()))
        return pair.failure();
    const std::size_t done = WorkerPool::run(
        pair.threads(), pair.pointCount(),
        [&pair](int worker, std::size_t i) { pair.match(worker, i); }, job.progress, job.cancel);
    return pair.finish(done);
}

}  // namespace

TiePointResult runTiePointJob(const TiePointJob& job) noexcept
{
    TiePointResult result;
    try {
        result = run(job);
    } catch (const std::bad_alloc&) {
        result.status = {StatusKind::outOfMemory, "the job stopped: out of memory"};
    } catch (const std::exception& e) {
        result.status = {StatusKind::internal, std::string("the job stopped: ") + e.what()};
    } catch (...) {
        result.status = {StatusKind::internal, "the job stopped on an unknown error"};
    }
    return result;
}

FittedModel fitTiePointModel(const TiePointJob& job, std::vector<TiePointRecord>& records) noexcept
{
    try {
        const double tolerance = job.settings.outlierTolerance * job.second.factor;
        return ModelFit::fit(job.settings.model, job.settings.fitMethod, tolerance, records);
    } catch (...) {
        return FittedModel();
    }
}

}  // namespace fz
