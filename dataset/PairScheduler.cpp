#include "dataset/PairScheduler.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <gdal.h>

#include "dataset/PairOrder.h"
#include "dataset/RasterNames.h"
#include "engine/RasterFacts.h"
#include "engine/RasterReading.h"
#include "platform/Descriptors.h"
#include "platform/OpenFailure.h"
#include "platform/QuietGdalErrors.h"

namespace fz {

namespace {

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

/// Reading from the files, a pair holds while it lasts an image of each of
/// its rasters for every two threads and each thread's view of up to two
/// masks, a descriptor each (at most four per thread), for up to one pair
/// more than there are threads: no more threads than the descriptors free
/// can serve that way, a few kept for GDAL's own files and the outputs, so
/// that a low limit gives fewer workers instead of workers that cannot open
/// the rasters.
int threadsForFiles(int threads)
{
    constexpr std::size_t perPair = 4;
    const std::size_t usable = descriptorsForWorkers() / perPair;
    std::size_t t = std::size_t(std::max(threads, 1));
    while (t > 1 && t * (t + 1) > usable)
        --t;
    return int(t);
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

PairScheduler::PairScheduler(const DatasetPlan& plan, const DatasetJob& job, DatasetResult& out)
    : plan(plan), job(job), out(out), paths(pathsOf(plan, job)),
      images(paths, job.factor, job.maxOpen), admission(matchingOrder(plan.pairs, job.maxOpen)),
      results(plan.pairs.size()), runFacts(paths.size()), progress(nullptr),
      matching(plan.pairs.size()), arrived(paths.size()), readErrors(paths.size()),
      broken(paths.size())
{
    if (job.progress)
        progress = ProgressGate(
            [this] { this->job.progress(pairsDone, this->plan.pairs.size(), pointsDone); });
    threads = job.settings.threads > 0 ? job.settings.threads : availableCores();
    if (!job.holdInMemory)
        threads = threadsForFiles(threads);
    // Enough pairs to keep every thread busy and the next images loading;
    // reading from files, each pair's job opens the files itself.
    admitLimit = std::size_t(job.holdInMemory ? 2 * threads : threads + 1);
    firstUse.assign(paths.size(), plan.pairs.size());
    for (std::size_t k = plan.pairs.size(); k-- > 0;)
        firstUse[plan.pairs[k].first] = firstUse[plan.pairs[k].second] = k;
}

bool PairScheduler::run()
{
    MatchPool::run(threads, job.cancel, [this](MatchPool& crew) {
        pool = &crew;
        coordinate();
        pool = nullptr;
    });
    for (std::optional<PairResult>& r : results)
        if (r)
            out.pairs.push_back(std::move(*r));
    out.status = failure;
    progress.now();
    return !failedPair;
}

void PairScheduler::coordinate()
{
    for (;;) {
        takeBack();
        install(takenLoads);
        collect(takenDone);
        if (cancelled())
            stopping = true;
        admit();
        const bool noneLeft = stopping || nextPair == plan.pairs.size();
        if (noneLeft && waiting.empty() && activeCount == 0 && inFlight == 0)
            return;
        progress.tick();
        pool->wait(ProgressGate::interval);
    }
}

void PairScheduler::takeBack()
{
    takenLoads.clear();
    takenDone.clear();
    MatchPool::Taken taken = pool->take();
    pointsDone = pool->pointsMatched();
    for (const std::size_t raster : taken.tasks)
        takenLoads.push_back(Loaded{raster, std::move(arrived[raster])});
    for (MatchPool::Ended& ended : taken.jobs) {
        std::unique_ptr<Admitted>& pair = matching[ended.key];
        pair->result = std::move(ended.result);
        takenDone.push_back(std::move(pair));
    }
}

void PairScheduler::admit()
{
    if (stopping) {
        for (const auto& pair : waiting)
            images.unpin(plan.pairs[pair->index].first, plan.pairs[pair->index].second);
        waiting.clear();
        for (const std::size_t raster : pool->withdrawQueued()) {
            images.install(raster, nullptr);
            --inFlight;
        }
        return;
    }
    std::vector<std::size_t> toLoad;
    while (nextPair < plan.pairs.size() && waiting.size() + activeCount < admitLimit) {
        const std::size_t index = admission[nextPair];
        const PlannedPair& planned = plan.pairs[index];
        if (needsBroken(index)) {
            ++nextPair;
            continue;
        }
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
        if (needsBroken((*it)->index)) {
            images.unpin(planned.first, planned.second);
            it = waiting.erase(it);
            continue;
        }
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
    for (auto& pair : ready) {
        pool->match(pair->index, pair->work);
        matching[pair->index] = std::move(pair);
    }
    for (const std::size_t raster : toLoad)
        pool->queue(raster, [this, raster] {
            arrived[raster] = WorkingSet::load(paths[raster], job.factor, knownSamples(raster),
                                               &readErrors[raster]);
        });
}

bool PairScheduler::needsBroken(std::size_t index)
{
    const PlannedPair& planned = plan.pairs[index];
    const std::optional<Status>& why = broken[planned.first] ? broken[planned.first]
                                                             : broken[planned.second];
    if (!why)
        return false;
    TiePointResult failed;
    failed.status = *why;
    failed.mapping = planned.mapping;
    results[index] = PairResult{planned.first, planned.second, std::move(failed), 0};
    ++pairsDone;
    return true;
}

std::optional<SampleRange> PairScheduler::knownSamples(std::size_t raster) const
{
    const RasterInfo& planned = plan.rasters[raster];
    if (paths[raster] == planned.path && rangeFits(planned.samples, job.factor, 0))
        return planned.samples;
    return std::nullopt;
}

std::optional<RasterInfo> PairScheduler::factsFor(std::size_t raster)
{
    std::optional<std::optional<RasterInfo>>& known = runFacts[raster];
    if (known)
        return *known;
    RasterInfo facts = plan.rasters[raster];
    const std::string name = "\"" + facts.path + "\"";
    Status ignored;
    bool read = true;
    if (paths[raster] != facts.path)
        read = RasterFacts::read(paths[raster], name, facts, ignored, job.factor);
    else if (!rangeFits(facts.samples, job.factor, 0))
        read = RasterFacts::readSamples(paths[raster], name, job.factor, 0, facts.samples, ignored);
    facts.path = plan.rasters[raster].path;
    known = read ? std::optional<RasterInfo>(facts) : std::nullopt;
    return *known;
}

bool PairScheduler::activate(Admitted& pair)
{
    const PlannedPair& planned = plan.pairs[pair.index];
    TiePointJob& pairJob = pair.job;
    pairJob.settings = job.settings;
    // The run's workers, each a slot of the pair: the job opens its images
    // from the files for that many, within the descriptors threadsForFiles
    // counted.
    pairJob.settings.threads = threads;
    pairJob.settings.chain = chainForBands(job.settings.chain, datasetBand(job, planned.first),
                                           datasetBand(job, planned.second));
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
    // The facts, read once for the run: the pair's job opens no file for
    // them. In-memory images were loaded with their range; a raster read
    // through a band or mask of the job's own has its mask from those,
    // which the job reads.
    const auto facts = [this](std::size_t raster) {
        if (!job.holdInMemory)
            return factsFor(raster);
        return paths[raster] == plan.rasters[raster].path
                   ? std::optional<RasterInfo>(plan.rasters[raster])
                   : std::nullopt;
    };
    pairJob.first.facts = facts(planned.first);
    pairJob.second.facts = facts(planned.second);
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
    ++pairsDone;
    results[pairIndex] = PairResult{planned.first, planned.second, std::move(failed), 0};
}

void PairScheduler::install(std::vector<Loaded>& got)
{
    for (Loaded& l : got) {
        --inFlight;
        std::optional<Status> why;
        if (!l.image) {
            why = loadFailure(l.index, readErrors[l.index]);
        } else {
            const std::string changed =
                RasterFacts::sizeChange(plan.rasters[l.index], *l.image, job.factor);
            if (!changed.empty()) {
                why = Status{StatusKind::cannotRead,
                             "\"" + plan.rasters[l.index].path + "\" " + changed};
                l.image.reset();
            }
        }
        if (why) {
            // Ranked by the first pair that needs the raster, its first
            // raster before its second, so that the message does not depend
            // on which load ends first.
            const std::size_t pair = firstUse[l.index];
            const bool second = pair < plan.pairs.size() && plan.pairs[pair].second == l.index;
            broken[l.index] = *why;
            fail(pair, *why, second ? 1 : 0);
        }
        images.install(l.index, std::move(l.image));
    }
}

Status PairScheduler::loadFailure(std::size_t raster, const std::string& readError) const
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
    if (!readError.empty())
        return {StatusKind::cannotRead, name + " cannot be read: " + readError};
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
        // Windows that could not be read (a damaged block, a raster cut
        // short since it was planned) are the pair's unreadable points, as
        // in a job of its own or a Dask block: the pair keeps the points
        // read, and the run's status names the raster.
        if (!pair->result.status.failed())
            if (const Status unread = pair->work.readFailure(); !unread.ok())
                fail(pair->index, {unread.kind, pairName(plan, planned) + ": " + unread.message});
        if (pair->result.status.failed()) {
            fail(pair->index, {pair->result.status.kind,
                               pairName(plan, planned) + ": " + pair->result.status.message});
            // A failed pair's status says why; points it did not reach would
            // read as cancelled, and those it did have no model.
            pair->result.points.clear();
        }
        results[pair->index] = PairResult{planned.first, planned.second, std::move(pair->result),
                                          secondsSince(pair->start)};
    }
}

void PairScheduler::fail(std::size_t pairIndex, const Status& why, int rank)
{
    const std::pair<std::size_t, int> key{pairIndex, rank};
    if (failedPair && *failedPair <= key)
        return;
    failedPair = key;
    failure = why;
}

bool PairScheduler::cancelled() const
{
    // Relaxed order is enough: the flag is all that is read, and no other data is handed over with
    // it.
    return job.cancel != nullptr && job.cancel->load(std::memory_order_relaxed);
}

}  // namespace fz
