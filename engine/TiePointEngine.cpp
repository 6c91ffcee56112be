// runTiePointJob: check and plan the job, match its points on a pool of as
// many workers as it asks for, then fit the model to what was accepted.
#include <new>

#include "FZTiePoints.h"
#include "engine/ModelFit.h"
#include "engine/MatchPool.h"
#include "engine/PairJob.h"
#include "engine/ProgressGate.h"

namespace fz {

namespace {

// Hands the single job to the pool, then loops on taking results until that job comes back.
// Exceptions are left to runTiePointJob.
TiePointResult run(const TiePointJob& job)
{
    PairJob pair;
    if (!pair.prepare(job) || !pair.makeWorkers(pair.threads()))
        return pair.failure();
    std::size_t done = 0;
    const auto tell = [&] { job.progress(done, pair.pointCount()); };
    // An empty job.progress must not reach tell, since calling an empty std::function throws; the
    // gate gets a null function instead.
    ProgressGate progress(job.progress ? std::function<void()>(tell) : nullptr);
    TiePointResult result;
    MatchPool::run(pair.threads(), job.cancel, [&](MatchPool& pool) {
        pool.match(0, pair);
        for (;;) {
            MatchPool::Taken taken = pool.take();
            // Updated before the test for a finished job, so the closing progress.now() reports
            // the count from the last take.
            done = pool.pointsMatched();
            if (!taken.jobs.empty()) {
                result = std::move(taken.jobs.front().result);
                return;
            }
            progress.tick();
            pool.wait(ProgressGate::interval);
        }
    });
    progress.now();
    return result;
}

}  // namespace

TiePointResult runTiePointJob(const TiePointJob& job) noexcept
{
    TiePointResult result;
    try {
        result = run(job);
    } catch (const std::bad_alloc&) {
        // Caught ahead of std::exception, its base class, which would otherwise take this case and
        // report it as internal.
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
        // The tolerance scales with the second raster's factor: a setting of 0.5 at factor 4 gives
        // the fit 2.
        const double tolerance = job.settings.outlierTolerance * job.second.factor;
        return ModelFit::fit(job.settings.model, job.settings.fitMethod, tolerance, records);
    } catch (...) {
        return FittedModel();
    }
}

}  // namespace fz
