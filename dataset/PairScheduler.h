// Matches a dataset's planned pairs on one pool of threads that lives for
// the whole run. Every thread takes the next point of the oldest pair being
// matched, or loads an image a coming pair needs, so that no thread waits
// for a pair's slowest point and images load while others are matched. The
// calling thread admits pairs in the plan's order as the working set makes
// room, prepares them, collects what is done and reports progress.
#ifndef FZ_DATASET_PAIR_SCHEDULER_H
#define FZ_DATASET_PAIR_SCHEDULER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "FZTiePointDataset.h"
#include "dataset/WorkingSet.h"
#include "engine/PairJob.h"

namespace fz {

class PairScheduler {
public:
    /// `plan` and `job` checked by the caller; results go to `out`.
    PairScheduler(const DatasetPlan& plan, const DatasetJob& job, DatasetResult& out);
    ~PairScheduler();

    /// Runs every pair; false when a raster could not be opened or a pair
    /// failed (out.message says which), the pairs done before kept.
    bool run();

private:
    /// A pair admitted to the run: waiting for its images, then matched.
    struct Admitted {
        std::size_t index = 0;
        TiePointJob job;
        PairJob work;
        std::chrono::steady_clock::time_point start;
        /// Points handed out, being matched and matched.
        std::size_t next = 0, running = 0, matched = 0;
        /// No more points are handed out: its tools could not be made.
        bool stopped = false;
        Status error;
        TiePointResult result;
    };
    struct Loaded {
        std::size_t index = 0;
        ImageHandle image;
    };

    // The calling thread's part.
    void startWorkers();
    void stopWorkers();
    void coordinate();
    void admit();
    bool activate(Admitted& pair);
    /// A pair that could not be prepared: its result, status error, and the
    /// run's failure.
    void refuse(std::size_t pairIndex, TiePointResult failed);
    void collect(std::vector<std::unique_ptr<Admitted>>& done);
    /// Why raster `raster` could not be loaded: it no longer opens, or its
    /// working image could not be held.
    Status loadFailure(std::size_t raster) const;
    void install(std::vector<Loaded>& loaded);
    /// Records a failure, which stops the run; the message kept is that of
    /// the earliest pair in the plan's order (then the lowest rank).
    void fail(std::size_t pairIndex, const Status& why, int rank = 2);
    void report();

    // The workers' part; `hold` holds `lock`.
    void work(int slot);
    bool step(int slot, std::unique_lock<std::mutex>& hold);
    Admitted* claimable();
    bool ended(const Admitted& pair) const;
    void finish(Admitted& pair);
    bool cancelled() const;

    const DatasetPlan& plan;
    const DatasetJob& job;
    DatasetResult& out;
    std::vector<std::string> paths;
    int threads = 1;
    /// Pairs admitted at once, waiting or being matched.
    std::size_t admitLimit = 1;

    // Only the calling thread touches these.
    WorkingSet images;
    /// Per raster, the first pair in the plan's order that uses it.
    std::vector<std::size_t> firstUse;
    /// The plan's pairs in the order they are admitted: the most images
    /// shared with the working set first. Results stay in the plan's order.
    std::vector<std::size_t> admission;
    std::list<std::unique_ptr<Admitted>> waiting;
    std::vector<std::optional<PairResult>> results;
    std::size_t nextPair = 0, inFlight = 0, activeCount = 0, pairsDone = 0;
    bool stopping = false;
    std::optional<std::pair<std::size_t, int>> failedPair;
    Status failure;
    std::chrono::steady_clock::time_point lastReport;
    bool reporting = true;
    /// What the calling thread took over from `loaded` and `finished`.
    std::vector<Loaded> takenLoads;
    std::vector<std::unique_ptr<Admitted>> takenDone;

    // Shared with the workers, under `lock`.
    std::mutex lock;
    std::condition_variable workToDo, news;
    std::deque<std::size_t> loads;
    std::vector<Loaded> loaded;
    std::list<std::unique_ptr<Admitted>> active;
    std::vector<std::unique_ptr<Admitted>> finished;
    bool quit = false;
    std::atomic<std::size_t> pointsDone{0};
    std::vector<std::thread> crew;
};

}  // namespace fz

#endif
