// runDataset: the plan and the job checked, then every pair matched by the
// scheduler.
#include <chrono>

#include "FZTiePointDataset.h"
#include "dataset/PairScheduler.h"

namespace fz {

namespace {

// Checks what PairScheduler expects its caller to have checked, then hands over. The scheduler
// keeps references to all three arguments, which therefore have to outlive it.
bool run(const DatasetPlan& plan, const DatasetJob& job, DatasetResult& out)
{
    if (!plan.ok) {
        out.message = "the dataset was not planned: " + plan.message;
        return false;
    }
    // The indices are used to look up rasters, so each must be in range; a raster paired with
    // itself is refused as well.
    for (const PlannedPair& pair : plan.pairs) {
        if (pair.first >= plan.rasters.size() || pair.second >= plan.rasters.size() ||
            pair.first == pair.second) {
            out.message = "the plan names a pair of rasters it does not hold";
            return false;
        }
    }
    if (job.maxOpen < 2) {
        out.message = "at least 2 images must be allowed open, one pair";
        return false;
    }
    const double factor = job.settings.first.factor;
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    if (!(factor > 0 && factor < 1e6)) {
        out.message = "the factor must be above 0 and below 1e6";
        return false;
    }
    if (job.settings.threads < 0 || job.settings.threads > 1024) {
        out.message = "the thread count must be 0 (every core) to 1024";
        return false;
    }
    PairScheduler scheduler(plan, job, out);
    return scheduler.run();
}

}  // namespace

// Exceptions become a failed result, as none may leave a noexcept function.
DatasetResult runDataset(const DatasetPlan& plan, const DatasetJob& job) noexcept
{
    DatasetResult out;
    const auto start = std::chrono::steady_clock::now();
    try {
        out.ok = run(plan, job, out);
    } catch (const std::exception& e) {
        out.ok = false;
        out.message = std::string("the dataset run stopped: ") + e.what();
    } catch (...) {
        out.ok = false;
        out.message = "the dataset run stopped on an unknown error";
    }
    // Reached on success, refusal and exception alike, so the elapsed time is filled in for each
    // outcome.
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return out;
}

}  // namespace fz
