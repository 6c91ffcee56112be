// runDataset: the plan and the job checked, then every pair matched by the
// scheduler.
#include <chrono>

#include "FZTiePointDataset.h"
#include "dataset/PairScheduler.h"
#include "dataset/RasterNames.h"

namespace fz {

namespace {

// Checks run before the scheduler is built, so a refused plan or job matches nothing. The first
// failed check sets the status and ends the run.
bool run(const DatasetPlan& plan, const DatasetJob& job, DatasetResult& out)
{
    // The plan's own status kind is kept, so a caller can still tell, say, a usage error from lack
    // of memory.
    if (!plan.status.ok()) {
        out.status = {plan.status.kind, "the dataset was not planned: " + plan.status.message};
        return false;
    }
    for (const PlannedPair& pair : plan.pairs) {
        // Must come before the name below is built, which indexes the rasters with both numbers.
        if (pair.first >= plan.rasters.size() || pair.second >= plan.rasters.size() ||
            pair.first == pair.second) {
            out.status = {StatusKind::usage, "the plan names a pair of rasters it does not hold"};
            return false;
        }
        // A plan edited by hand: a pair's job would otherwise lay a grid of
        // its own, or report the rasters the other way round.
        const std::string name = "the plan's pair \"" + plan.rasters[pair.first].path +
                                 "\" with \"" + plan.rasters[pair.second].path + "\"";
        // Equal indices were refused above, so past this check first < second holds.
        if (pair.first > pair.second) {
            out.status = {StatusKind::usage,
                          name + " has its rasters out of order: the first must come before "
                                 "the second in the dataset"};
            return false;
        }
        if (pair.points.empty()) {
            out.status = {StatusKind::usage, name + " has no points to match"};
            return false;
        }
    }
    if (job.maxOpen < 2) {
        out.status = {StatusKind::usage, "at least 2 images must be allowed open, one pair"};
        return false;
    }
    const double factor = job.factor;
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(factor > 0 && factor < 1e6)) {
        out.status = {StatusKind::usage, "the factor must be above 0 and below 1e6"};
        return false;
    }
    if (job.settings.threads < 0 || job.settings.threads > 1024) {
        out.status = {StatusKind::usage, "the thread count must be 0 (every core) to 1024"};
        return false;
    }
    std::vector<std::string> names;
    // The names themselves are not used further here: building them makes a wrong band or mask
    // list fail before the first pair is matched.
    if (const Status chosen = rasterNames(plan, job, names); !chosen.ok()) {
        out.status = chosen;
        return false;
    }
    PairScheduler scheduler(plan, job, out);
    return scheduler.run();
}

}  // namespace

DatasetResult runDataset(const DatasetPlan& plan, const DatasetJob& job) noexcept
{
    // Declared outside the try block, so that whatever was stored before an exception is still
    // returned, with the status replaced by the handler.
    DatasetResult out;
    const auto start = std::chrono::steady_clock::now();
    try {
        out.status = Status();
        // A false return that left the status ok would read as success, so it gets an internal
        // error.
        if (!run(plan, job, out) && out.status.ok())
            out.status = {StatusKind::internal, "the dataset run failed"};
    } catch (const std::bad_alloc&) {
        out.status = {StatusKind::outOfMemory, "the dataset run stopped: out of memory"};
    } catch (const std::exception& e) {
        out.status = {StatusKind::internal, std::string("the dataset run stopped: ") + e.what()};
    } catch (...) {
        out.status = {StatusKind::internal, "the dataset run stopped on an unknown error"};
    }
    // Only an ok status becomes cancelled; an earlier failure keeps its own kind and message.
    if (out.status.ok() && job.cancel != nullptr && job.cancel->load())
        out.status = {StatusKind::cancelled, "cancelled before every pair was matched"};
    // Reached after failures and exceptions too, so the time is set for them as well.
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return out;
}

}  // namespace fz
