// runDataset: every planned pair through the tie-point engine, in the plan's
// order, its two images held open in memory by the working set.
#include <algorithm>
#include <chrono>

#include "FZTiePointDataset.h"
#include "dataset/WorkingSet.h"

namespace fz {

namespace {

std::string pairName(const DatasetPlan& plan, const PlannedPair& pair)
{
    return "\"" + plan.rasters[pair.first].path + "\" with \"" + plan.rasters[pair.second].path +
           "\"";
}

bool run(const DatasetPlan& plan, const DatasetJob& job, DatasetResult& out)
{
    if (!plan.ok) {
        out.message = "the dataset was not planned: " + plan.message;
        return false;
    }
    if (job.maxOpen < 2) {
        out.message = "at least 2 images must be allowed open, one pair";
        return false;
    }
    std::vector<std::string> paths;
    for (const RasterInfo& r : plan.rasters)
        paths.push_back(r.path);
    const double factor = job.settings.first.factor;
    if (!(factor > 0 && factor < 1e6)) {
        out.message = "the factor must be above 0";
        return false;
    }
    WorkingSet open(paths, factor, job.maxOpen);
    std::size_t pointsBefore = 0;
    for (std::size_t n = 0; n < plan.pairs.size(); ++n) {
        if (job.cancel && job.cancel->load())
            break;
        const PlannedPair& planned = plan.pairs[n];
        if (!open.hold(planned.first, planned.second, out.message))
            return false;
        out.peakOpen = std::max(out.peakOpen, open.openCount());
        TiePointJob pairJob = job.settings;
        pairJob.first.path = paths[planned.first];
        pairJob.first.image = open.image(planned.first);
        pairJob.second = pairJob.first;
        pairJob.second.path = paths[planned.second];
        pairJob.second.image = open.image(planned.second);
        pairJob.points = planned.points;
        pairJob.mapping = planned.mapping;
        pairJob.cancel = job.cancel;
        if (job.progress)
            pairJob.progress = [&, n](std::size_t done, std::size_t) {
                job.progress(n, plan.pairs.size(), pointsBefore + done);
            };
        const auto start = std::chrono::steady_clock::now();
        PairResult pair;
        pair.first = planned.first;
        pair.second = planned.second;
        pair.result = runTiePointJob(pairJob);
        pair.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        pointsBefore += planned.points.size();
        const bool failed = pair.result.status == JobStatus::error;
        if (failed)
            out.message = pairName(plan, planned) + ": " + pair.result.message;
        out.pairs.push_back(std::move(pair));
        if (failed)
            return false;
        if (job.progress)
            job.progress(n + 1, plan.pairs.size(), pointsBefore);
    }
    return true;
}

}  // namespace

DatasetResult runDataset(const DatasetPlan& plan, const DatasetJob& job) noexcept
{
    DatasetResult out;
    try {
        out.ok = run(plan, job, out);
    } catch (const std::exception& e) {
        out.ok = false;
        out.message = std::string("the dataset run stopped: ") + e.what();
    } catch (...) {
        out.ok = false;
        out.message = "the dataset run stopped on an unknown error";
    }
    return out;
}

}  // namespace fz
