// runDataset: the planned pairs through the tie-point engine, in the plan's
// order, a batch at a time. A pair's job alone keeps few threads busy (a
// grid of a hundred points, a fixed cost to start), so the threads are
// shared among several pairs matched at once; their images, held in memory
// by the working set, all fit in it.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "FZTiePointDataset.h"
#include "dataset/WorkingSet.h"
#include "engine/JobPlan.h"

namespace fz {

namespace {

std::string pairName(const DatasetPlan& plan, const PlannedPair& pair)
{
    return "\"" + plan.rasters[pair.first].path + "\" with \"" + plan.rasters[pair.second].path +
           "\"";
}

/// Pairs matched at once: one per thread, no more than the working set
/// holds the images of.
std::size_t batchSize(const DatasetJob& job, std::size_t threads)
{
    const std::size_t fit = job.holdInMemory ? job.maxOpen / 2 : threads;
    return std::max<std::size_t>(1, std::min(threads, fit));
}

class Batches {
public:
    Batches(const DatasetPlan& plan, const DatasetJob& job, DatasetResult& out)
        : plan(plan), job(job), out(out)
    {
        for (const RasterInfo& r : plan.rasters)
            paths.push_back(r.path);
        threads = std::size_t(job.settings.threads > 0 ? job.settings.threads : availableCores());
        size = batchSize(job, threads);
    }

    bool run()
    {
        WorkingSet open(paths, job.settings.first.factor, job.maxOpen);
        for (std::size_t start = 0; start < plan.pairs.size(); start += size) {
            if (job.cancel && job.cancel->load())
                break;
            const std::size_t end = std::min(plan.pairs.size(), start + size);
            std::vector<std::pair<std::size_t, std::size_t>> pairs;
            for (std::size_t n = start; n < end; ++n)
                pairs.emplace_back(plan.pairs[n].first, plan.pairs[n].second);
            if (job.holdInMemory && !open.hold(pairs, out.message))
                return false;
            std::vector<TiePointJob> jobs;
            for (std::size_t n = start; n < end; ++n) {
                if (!prepare(open, plan.pairs[n], jobs))
                    return false;
            }
            if (job.holdInMemory)
                out.peakOpen = std::max(out.peakOpen, open.openCount());
            else
                out.peakOpen = std::max(out.peakOpen, 2 * jobs.size());
            if (!match(start, jobs))
                return false;
        }
        return true;
    }

private:
    bool prepare(WorkingSet& open, const PlannedPair& planned, std::vector<TiePointJob>& jobs)
    {
        TiePointJob pairJob = job.settings;
        pairJob.second = pairJob.first;
        pairJob.first.path = paths[planned.first];
        pairJob.second.path = paths[planned.second];
        if (job.holdInMemory) {
            pairJob.first.image = open.image(planned.first);
            pairJob.second.image = open.image(planned.second);
        }
        pairJob.points = planned.points;
        pairJob.mapping = planned.mapping;
        pairJob.cancel = job.cancel;
        pairJob.threads = int(std::max<std::size_t>(1, threads / size));
        jobs.push_back(std::move(pairJob));
        return true;
    }

    /// Runs the batch's jobs on threads of their own; the calling thread
    /// reports progress meanwhile.
    bool match(std::size_t start, std::vector<TiePointJob>& jobs)
    {
        std::vector<PairResult> results(jobs.size());
        std::vector<std::atomic<std::size_t>> done(jobs.size());
        std::size_t finished = 0;
        std::mutex lock;
        std::condition_variable ended;
        std::vector<std::thread> running;
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            done[i] = 0;
            jobs[i].progress = [&done, i](std::size_t d, std::size_t) { done[i] = d; };
            auto work = [&, i] {
                const auto begin = std::chrono::steady_clock::now();
                results[i].first = plan.pairs[start + i].first;
                results[i].second = plan.pairs[start + i].second;
                results[i].result = runTiePointJob(jobs[i]);
                results[i].seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - begin)
                        .count();
                const std::lock_guard<std::mutex> hold(lock);
                ++finished;
                ended.notify_one();
            };
            // With no thread left to start, the pair runs here instead: the
            // threads already started hold references into this frame.
            try {
                running.emplace_back(work);
            } catch (const std::system_error&) {
                work();
            }
        }
        for (std::unique_lock<std::mutex> wait(lock); finished < jobs.size();) {
            ended.wait_for(wait, std::chrono::milliseconds(100));
            wait.unlock();
            report(start, done);
            wait.lock();
        }
        for (std::thread& t : running)
            t.join();
        for (std::size_t i = 0; i < jobs.size(); ++i)
            pointsBefore += jobs[i].points.size();
        bool ok = true;
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            if (ok && results[i].result.status == JobStatus::error) {
                out.message = pairName(plan, plan.pairs[start + i]) + ": " +
                              results[i].result.message;
                ok = false;
            }
            out.pairs.push_back(std::move(results[i]));
        }
        tell(start + jobs.size(), pointsBefore);
        return ok;
    }

    void report(std::size_t start, const std::vector<std::atomic<std::size_t>>& done)
    {
        std::size_t points = pointsBefore;
        for (const auto& d : done)
            points += d;
        tell(start, points);
    }

    /// Calls the caller's progress callback. One that throws is not called
    /// again: an exception here would unwind past threads still running.
    void tell(std::size_t pairsDone, std::size_t points)
    {
        if (!job.progress || !reporting)
            return;
        try {
            job.progress(pairsDone, plan.pairs.size(), points);
        } catch (...) {
            reporting = false;
        }
    }

    const DatasetPlan& plan;
    const DatasetJob& job;
    DatasetResult& out;
    std::vector<std::string> paths;
    std::size_t threads = 1, size = 1;
    std::size_t pointsBefore = 0;
    bool reporting = true;
};

bool run(const DatasetPlan& plan, const DatasetJob& job, DatasetResult& out)
{
    if (!plan.ok) {
        out.message = "the dataset was not planned: " + plan.message;
        return false;
    }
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
    if (!(factor > 0 && factor < 1e6)) {
        out.message = "the factor must be above 0 and below 1e6";
        return false;
    }
    if (job.settings.threads < 0 || job.settings.threads > 1024) {
        out.message = "the thread count must be 0 (every core) to 1024";
        return false;
    }
    Batches batches(plan, job, out);
    return batches.run();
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
