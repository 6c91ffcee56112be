// One job's points matched in any order, by any number of workers, then
// fitted: the pieces a MatchPool runs, one job for runTiePointJob, many
// interleaved for a dataset's run.
#ifndef FZ_ENGINE_PAIR_JOB_H
#define FZ_ENGINE_PAIR_JOB_H

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "FZTiePoints.h"
#include "engine/JobPlan.h"
#include "engine/PointWorker.h"

namespace fz {

class PairJob {
public:
    /// Checks and plans `job`, which must outlive this. False, with the result's message, for a
    /// job that cannot run.
    bool prepare(const TiePointJob& job);

    std::size_t pointCount() const { return plan.points().size(); }
    /// The thread count the job asks for, at most one per point.
    int threads() const { return plan.threads(); }

    /// Gives the job `count` worker slots, none with tools yet. Call before
    /// any worker matches.
    void openSlots(int count);
    /// Opens `count` slots and makes their tools now rather than at their
    /// first point; false, with the result's message, when one cannot be
    /// made.
    bool makeWorkers(int count);
    /// Matches point `index` with worker slot `slot`'s tools, making them
    /// first when the slot has none. A slot is used by one thread at a time;
    /// different slots and points may run at once. False when the tools
    /// cannot be made (the point stays cancelled; message() says why).
    bool match(int slot, std::size_t index);
    /// Why the tools of slot `slot` could not be made; read by that slot's
    /// thread or once the workers are done.
    const Status& slotError(int slot) const;

    /// Fits the model to the matched records and adds their map
    /// coordinates; status cancelled when fewer than all points were
    /// matched. Call once, when no worker is matching any more.
    TiePointResult finish(std::size_t matched);
    /// The result of a job that could not be prepared or whose workers could
    /// not be made: status error, no points.
    TiePointResult failure();
    /// The first worker slot's readFailure that is not ok (a window that
    /// could not be read); ok when none. Call once no worker is matching.
    Status readFailure() const;

private:
    PointWorker* worker(int slot);
    void addMapCoordinates();

    const TiePointJob* job = nullptr;
    JobPlan plan;
    TiePointResult result;
    std::vector<std::unique_ptr<PointWorker>> workers;
    std::vector<Status> workerErrors;
};

}  // namespace fz

#endif
