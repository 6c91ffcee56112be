/*
 * Carries one job from its plan to its result. prepare lays out one record per planned point,
 * match fills them in any order, and finish fits the model and adds map coordinates. Concurrent
 * matches need no lock, since each writes only its own record and its own slot's tools and error,
 * and the vectors keep their size once openSlots has run. finish and failure both move the result
 * out, so a job ends with one of them.
 */
#include "engine/PairJob.h"

#include "engine/ModelFit.h"

namespace fz {

bool PairJob::prepare(const TiePointJob& pairJob)
{
    job = &pairJob;
    std::string error;
    if (!plan.prepare(pairJob, error)) {
        result.status = {plan.failureKind(), error};
        return false;
    }
    result.mapping = publicMapping(plan.settings().mapping);
    const std::vector<std::array<double, 2>>& points = plan.points();
    result.points.assign(points.size(), TiePointRecord());
    for (std::size_t i = 0; i < points.size(); ++i) {
        result.points[i].x1 = points[i][0];
        result.points[i].y1 = points[i][1];
        // Every point starts as cancelled, so those never reached need no marking later.
        result.points[i].status = PointStatus::cancelled;
    }
    return true;
}

void PairJob::openSlots(int count)
{
    workers.resize(std::size_t(count));
    workerErrors.resize(std::size_t(count));
}

bool PairJob::makeWorkers(int count)
{
    openSlots(count);
    for (int slot = 0; slot < count; ++slot)
        if (worker(slot) == nullptr) {
            result.status = workerErrors[std::size_t(slot)];
            return false;
        }
    return true;
}

PointWorker* PairJob::worker(int slot)
{
    const std::size_t at = std::size_t(slot);
    if (slot < 0 || at >= workers.size())
        return nullptr;
    if (!workers[at]) {
        auto made = std::make_unique<PointWorker>();
        // Tools are made on the thread that first uses the slot. On failure the slot stays empty,
        // and another call would try again.
        if (!made->make(plan.settings(), plan.firstFor(slot), plan.secondFor(slot),
                        workerErrors[at]))
            return nullptr;
        workers[at] = std::move(made);
    }
    return workers[at].get();
}

const Status& PairJob::slotError(int slot) const
{
    static const Status noSuchSlot{StatusKind::internal, "no such worker slot"};
    const std::size_t at = std::size_t(slot);
    return slot >= 0 && at < workerErrors.size() ? workerErrors[at] : noSuchSlot;
}

bool PairJob::match(int slot, std::size_t index)
{
    PointWorker* tools = worker(slot);
    if (tools == nullptr)
        return false;
    const std::array<double, 2>& at = plan.points()[index];
    TiePointRecord& record = result.points[index];
    try {
        record = tools->match(at[0], at[1]);
    } catch (...) {
        // A throwing point still counts as matched, so it costs one record and not the job; only
        // missing tools return false.
        record.status = PointStatus::failed;
    }
    return true;
}

void PairJob::addMapCoordinates()
{
    if (!plan.georeferenced())
        return;
    const PlaneMap& first = plan.firstPixelToMap();
    const PlaneMap& second = plan.secondPixelToMap();
    for (TiePointRecord& r : result.points) {
        // Both rasters' positions must map; if either fails, the flag tells readers to ignore the
        // coordinates.
        r.hasMapCoordinates = first.apply(r.x1, r.y1, r.mapX1, r.mapY1) &&
                              second.apply(r.x2, r.y2, r.mapX2, r.mapY2);
    }
}

TiePointResult PairJob::finish(std::size_t matched)
{
    // Summed over the slots, so with several workers it can exceed the time that passed.
    for (const auto& w : workers)
        if (w)
            result.matcherSeconds += w->matcherSeconds();
    result.model = fitTiePointModel(*job, result.points);
    addMapCoordinates();
    // With 98 of 100 points matched the status is cancelled, yet the model fitted to those 98 is
    // still returned.
    result.status = matched < result.points.size()
                        ? Status(StatusKind::cancelled, "cancelled before every point was matched")
                        : Status();
    return std::move(result);
}

Status PairJob::readFailure() const
{
    for (const auto& w : workers)
        if (w && !w->readFailure().ok())
            return w->readFailure();
    return Status();
}

TiePointResult PairJob::failure()
{
    result.points.clear();
    // Keeps the message prepare or makeWorkers left and fills in a general one only when there is
    // none.
    if (!result.status.failed())
        result.status = {StatusKind::internal, "the job failed"};
    return std::move(result);
}

}  // namespace fz
