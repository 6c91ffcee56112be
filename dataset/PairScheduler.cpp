#include "dataset/PairScheduler.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <gdal.h>

#include "dataset/PairOrder.h"
#include "dataset/RasterNames.h"
#include "engine/SerialOpenCV.h"
#include "platform/OpenFailure.h"
#include "platform/QuietGdalErrors.h"

namespace fz {

namespace {

const auto progressInterval = std::chrono::milliseconds(100);

/// What the rasters are opened by: their paths, or VRTs of the job's bands
/// and masks (runDataset checked that they can be made).
std::vector<std::string> pathsOf(const DatasetPlan& plan, const DatasetJob& job)
{
    std::vector<std::string> paths;
    rasterNames(plan, job, paths);
    return paths;
}

std::string pairName(const DatasetPlan& plan, const PlannedPair& pair)
{
    return "\"" + plan.rasters[pair.first].path + "\" with \"" + plan.rasters[pair.second].path +
           "\"";
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

PairScheduler::PairScheduler(const DatasetPlan& plan, const DatasetJob& job, DatasetResult& out)
    : plan(plan), job(job), out(out), paths(pathsOf(plan, job)),
      images(paths, job.factor, job.maxOpen), admission(matchingOrder(plan.pairs, job.maxOpen)),
      results(plan.pairs.size())
{
    threads = job.settings.threads > 0 ? job.settings.threads : availableCores();
    // Enough pairs to keep every thread busy and the next images loading;
    // reading from files, each pair's workers open the files themselves.
    admitLimit = std::size_t(job.holdInMemory ? 2 * threads : threads + 1);
    firstUse.assign(paths.size(), plan.pairs.size());
    for (std::size_t k = plan.pairs.size(); k-- > 0;)
        firstUse[plan.pairs[k].first] = firstUse[plan.pairs[k].second] = k;
    // Workers hand these over under the lock without allocating: each load
    // and each pair is handed over once.
    for (auto* list : {&loaded, &takenLoads})
        list->reserve(paths.size());
    for (auto* list : {&finished, &takenDone})
        list->reserve(plan.pairs.size());
}

PairScheduler::~PairScheduler()
{
    stopWorkers();
}

bool PairScheduler::run()
{
    runWithSerialOpenCV([this] {
        startWorkers();
        try {
            coordinate();
        } catch (...) {
            stopWorkers();
            throw;
        }
        stopWorkers();
    });
    for (std::optional<PairResult>& r : results)
        if (r)
            out.pairs.push_back(std::move(*r));
    out.status = failure;
    report();
    return !failedPair;
}

void PairScheduler::startWorkers()
{
    for (int slot = 0; slot < threads; ++slot) {
        try {
            crew.emplace_back(&PairScheduler::work, this, slot);
        } catch (...) {
            // No more threads to be had: the ones started do the work, or
            // the calling thread when none could be.
            break;
        }
    }
}

void PairScheduler::stopWorkers()
{
    {
        const std::lock_guard<std::mutex> hold(lock);
        quit = true;
    }
    workToDo.notify_all();
    for (std::thread& t : crew)
        t.join();
    crew.clear();
}

void PairScheduler::coordinate()
{
    lastReport = std::chrono::steady_clock::now();
    for (;;) {
        // The taken lists, emptied, keep their room: swapped with the shared
        // ones, they give the workers room to hand over without allocating.
        takenLoads.clear();
        takenDone.clear();
        std::vector<std::unique_ptr<Admitted>> toFinish;
        {
            const std::lock_guard<std::mutex> hold(lock);
            takenLoads.swap(loaded);
            takenDone.swap(finished);
            // After a cancel no worker comes back to a pair it left.
            for (auto it = active.begin(); it != active.end();) {
                if (ended(**it)) {
                    toFinish.push_back(std::move(*it));
                    it = active.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& pair : toFinish) {
            finish(*pair);
            takenDone.push_back(std::move(pair));
        }
        install(takenLoads);
        collect(takenDone);
        if (cancelled())
            stopping = true;
        admit();
        const bool noneLeft = stopping || nextPair == plan.pairs.size();
        if (noneLeft && waiting.empty() && activeCount == 0 && inFlight == 0)
            return;
        if (std::chrono::steady_clock::now() - lastReport >= progressInterval) {
            report();
            lastReport = std::chrono::steady_clock::now();
        }
        std::unique_lock<std::mutex> hold(lock);
        if (crew.empty()) {
            if (!step(0, hold))
                news.wait_for(hold, progressInterval);
        } else if (loaded.empty() && finished.empty()) {
            news.wait_for(hold, progressInterval);
        }
    }
}

void PairScheduler::admit()
{
    if (stopping) {
        for (const auto& pair : waiting)
            images.unpin(plan.pairs[pair->index].first, plan.pairs[pair->index].second);
        waiting.clear();
        std::deque<std::size_t> dropped;
        {
            const std::lock_guard<std::mutex> hold(lock);
            dropped.swap(loads);
        }
        for (std::size_t raster : dropped) {
            images.install(raster, nullptr);
            --inFlight;
        }
        return;
    }
    std::vector<std::size_t> toLoad;
    while (nextPair < plan.pairs.size() && waiting.size() + activeCount < admitLimit) {
        const std::size_t index = admission[nextPair];
        const PlannedPair& planned = plan.pairs[index];
        if (job.holdInMemory) {
            if (!images.canPin(planned.first, planned.second))
                break;
            images.pin(planned.first, planned.second, toLoad);
        }
        auto pair = std::make_unique<Admitted>();
        pair->index = index;
        ++nextPair;
        waiting.push_back(std::move(pair));
    }
    std::vector<std::unique_ptr<Admitted>> ready;
    for (auto it = waiting.begin(); it != waiting.end();) {
        const PlannedPair& planned = plan.pairs[(*it)->index];
        if (job.holdInMemory && (!images.isOpen(planned.first) || !images.isOpen(planned.second))) {
            ++it;
            continue;
        }
        std::unique_ptr<Admitted> pair = std::move(*it);
        it = waiting.erase(it);
        if (activate(*pair)) {
            ready.push_back(std::move(pair));
        } else if (job.holdInMemory) {
            images.unpin(planned.first, planned.second);
        }
    }
    activeCount += ready.size();
    inFlight += toLoad.size();
    out.peakOpen = std::max(out.peakOpen, job.holdInMemory ? images.residentCount()
                                                           : 2 * activeCount);
    if (ready.empty() && toLoad.empty())
        return;
    {
        const std::lock_guard<std::mutex> hold(lock);
        for (auto& pair : ready)
            active.push_back(std::move(pair));
        loads.insert(loads.end(), toLoad.begin(), toLoad.end());
    }
    workToDo.notify_all();
}

bool PairScheduler::activate(Admitted& pair)
{
    const PlannedPair& planned = plan.pairs[pair.index];
    TiePointJob& pairJob = pair.job;
    pairJob.settings = job.settings;
    for (RasterSource* source : {&pairJob.first, &pairJob.second}) {
        source->factor = job.factor;
        source->imageClass = job.imageClass;
    }
    pairJob.first.path = paths[planned.first];
    pairJob.second.path = paths[planned.second];
    if (job.holdInMemory) {
        pairJob.first.image = images.image(planned.first);
        pairJob.second.image = images.image(planned.second);
    }
    pairJob.points = planned.points;
    // A strip narrower than the job's template got windows of its own.
    const auto chosen = [](int planned, int& size) {
        if (planned > 0)
            size = planned;
    };
    chosen(planned.templateWidth, pairJob.settings.templateWidth);
    chosen(planned.templateHeight, pairJob.settings.templateHeight);
    chosen(planned.searchWidth, pairJob.settings.searchWidth);
    chosen(planned.searchHeight, pairJob.settings.searchHeight);
    pairJob.cancel = job.cancel;
    pairJob.progress = nullptr;
    // The plan's guess: the pair's job works nothing out again.
    pairJob.mapping = planned.mapping;
    // The plan's facts: the pair's job opens no file for them.
    pairJob.first.facts = plan.rasters[planned.first];
    pairJob.second.facts = plan.rasters[planned.second];
    if (!pair.work.prepare(pairJob)) {
        refuse(pair.index, pair.work.failure());
        return false;
    }
    pair.work.openSlots(threads);
    pair.start = std::chrono::steady_clock::now();
    return true;
}

void PairScheduler::refuse(std::size_t pairIndex, TiePointResult failed)
{
    const PlannedPair& planned = plan.pairs[pairIndex];
    fail(pairIndex, {failed.status.kind, pairName(plan, planned) + ": " + failed.status.message});
    results[pairIndex] = PairResult{planned.first, planned.second, std::move(failed), 0};
}

void PairScheduler::install(std::vector<Loaded>& got)
{
    for (Loaded& l : got) {
        --inFlight;
        if (!l.image) {
            // Ranked by the first pair that needs the raster, its first
            // raster before its second, so that the message does not depend
            // on which load ends first.
            const std::size_t pair = firstUse[l.index];
            const bool second = pair < plan.pairs.size() && plan.pairs[pair].second == l.index;
            fail(pair, loadFailure(l.index), second ? 1 : 0);
        }
        images.install(l.index, std::move(l.image));
    }
}

Status PairScheduler::loadFailure(std::size_t raster) const
{
    const std::string name = "\"" + plan.rasters[raster].path + "\"";
    {
        QuietGdalErrors quiet;
        GDALDatasetH opened = GDALOpenEx(paths[raster].c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY,
                                         nullptr, nullptr, nullptr);
        if (opened == nullptr)
            return openFailure(name, paths[raster]);
        GDALClose(opened);
    }
    const RasterInfo& r = plan.rasters[raster];
    const double s = job.factor;
    const double mib = std::ceil(r.width / s) * std::ceil(r.height / s) / (1 << 20);
    char size[64];
    std::snprintf(size, sizeof size, "%.0f MiB", mib);
    return {StatusKind::outOfMemory, name + " cannot be held in memory (a working image of " +
                                         size + "); read its windows from the file instead"};
}

void PairScheduler::collect(std::vector<std::unique_ptr<Admitted>>& done)
{
    for (auto& pair : done) {
        const PlannedPair& planned = plan.pairs[pair->index];
        if (job.holdInMemory)
            images.unpin(planned.first, planned.second);
        --activeCount;
        ++pairsDone;
        if (pair->result.status.failed())
            fail(pair->index, {pair->result.status.kind,
                               pairName(plan, planned) + ": " + pair->result.status.message});
        results[pair->index] = PairResult{planned.first, planned.second, std::move(pair->result),
                                          secondsSince(pair->start)};
    }
}

void PairScheduler::fail(std::size_t pairIndex, const Status& why, int rank)
{
    stopping = true;
    const std::pair<std::size_t, int> key{pairIndex, rank};
    if (failedPair && *failedPair <= key)
        return;
    failedPair = key;
    failure = why;
}

/// Calls the caller's progress callback. One that throws is not called
/// again: an exception here would unwind past threads still running.
void PairScheduler::report()
{
    if (!job.progress || !reporting)
        return;
    try {
        job.progress(pairsDone, plan.pairs.size(), pointsDone.load());
    } catch (...) {
        reporting = false;
    }
}

void PairScheduler::work(int slot)
{
    std::unique_lock<std::mutex> hold(lock);
    while (!quit) {
        if (!step(slot, hold))
            workToDo.wait(hold);
    }
}

bool PairScheduler::step(int slot, std::unique_lock<std::mutex>& hold)
{
    if (!loads.empty()) {
        const std::size_t raster = loads.front();
        loads.pop_front();
        hold.unlock();
        ImageHandle image = WorkingSet::load(paths[raster], job.factor);
        hold.lock();
        loaded.push_back(Loaded{raster, std::move(image)});
        news.notify_one();
        return true;
    }
    Admitted* pair = claimable();
    if (pair == nullptr)
        return false;
    const std::size_t point = pair->next++;
    ++pair->running;
    hold.unlock();
    const bool matched = pair->work.match(slot, point);
    if (matched)
        ++pointsDone;
    hold.lock();
    --pair->running;
    if (matched) {
        ++pair->matched;
    } else if (!pair->stopped) {
        pair->stopped = true;
        pair->error = pair->work.slotError(slot);
    }
    if (!ended(*pair))
        return true;
    auto it = std::find_if(active.begin(), active.end(),
                           [pair](const auto& p) { return p.get() == pair; });
    std::unique_ptr<Admitted> owned = std::move(*it);
    active.erase(it);
    hold.unlock();
    finish(*owned);
    hold.lock();
    finished.push_back(std::move(owned));
    news.notify_one();
    return true;
}

PairScheduler::Admitted* PairScheduler::claimable()
{
    if (cancelled())
        return nullptr;
    for (const auto& pair : active)
        if (!pair->stopped && pair->next < pair->work.pointCount())
            return pair.get();
    return nullptr;
}

bool PairScheduler::ended(const Admitted& pair) const
{
    return pair.running == 0 &&
           (pair.next == pair.work.pointCount() || pair.stopped || cancelled());
}

void PairScheduler::finish(Admitted& pair)
{
    try {
        pair.result = pair.work.finish(pair.matched);
        if (pair.stopped) {
            pair.result.status = pair.error;
        }
    } catch (...) {
        pair.result.status = {StatusKind::outOfMemory,
                              "the pair's result could not be made (out of memory)"};
    }
}

bool PairScheduler::cancelled() const
{
    return job.cancel != nullptr && job.cancel->load(std::memory_order_relaxed);
}

}  // namespace fz
