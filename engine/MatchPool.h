// A crew of threads for the length of a run. It matches the points of the
// jobs handed to it, the oldest job's first, so that no thread waits for a
// job's slowest point, and runs the other tasks its caller queues (images to
// load) before any further point, so that they overlap the matching. The
// caller's thread hands work over, takes back what ended and reports
// progress; it does the work itself when no thread could be started.
#ifndef FZ_ENGINE_MATCH_POOL_H
#define FZ_ENGINE_MATCH_POOL_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/PairJob.h"

namespace fz {

class MatchPool {
public:
    /// A job that ended, under the key it was handed over with.
    struct Ended {
        std::size_t key = 0;
        TiePointResult result;
    };
    /// What ended since the last take(): jobs and the keys of tasks.
    struct Taken {
        std::vector<Ended> jobs;
        std::vector<std::size_t> tasks;
    };

    /// Runs `body` on the calling thread with a pool of `threads` workers
    /// (at least one), stopped and joined when `body` returns or throws;
    /// exceptions from `body` pass through. OpenCV's parallel loops run
    /// serially meanwhile, each on the thread that calls it. `cancel`, if
    /// set and true, keeps the workers from starting more points.
    static void run(int threads, const std::atomic<bool>* cancel,
                    const std::function<void(MatchPool&)>& body);

    MatchPool(const MatchPool&) = delete;
    MatchPool& operator=(const MatchPool&) = delete;

    /// The worker slots a job handed over needs open: one per thread asked
    /// for, whether or not it could be started.
    int slots() const { return slotCount; }

    /// Hands over `job`, prepared and with slots() slots open; it must
    /// outlive the run. Its points are matched after those of the jobs
    /// handed over before. It ends when every point is matched, when its
    /// tools cannot be made (its status then says why) or on cancel, and is
    /// finished by the thread that ends it.
    void match(std::size_t key, PairJob& job);
    /// Queues `task`, run by the next free worker before any further point.
    /// It must not throw; what it makes it leaves where the caller looks.
    void queue(std::size_t key, std::function<void()> task);
    /// Takes back the tasks not started yet: their keys, in queued order.
    std::vector<std::size_t> withdrawQueued();

    /// Waits up to `timeout` for a job or task to end; with no thread
    /// started, does one task or point itself instead.
    void wait(std::chrono::milliseconds timeout);
    /// Takes what ended. After a cancel, the jobs no worker holds end here
    /// and are finished on the calling thread.
    Taken take();
    /// Points matched so far, every job's.
    std::size_t pointsMatched() const { return matchedPoints.load(); }

private:
    struct Job {
        std::size_t key = 0;
        PairJob* work = nullptr;
        /// Points handed out, being matched and matched.
        std::size_t next = 0, running = 0, matched = 0;
        /// No more points are handed out: its tools could not be made.
        bool stopped = false;
        Status error;
        TiePointResult result;
    };
    struct Task {
        std::size_t key = 0;
        std::function<void()> body;
    };

    MatchPool(int threads, const std::atomic<bool>* cancel);
    ~MatchPool();
    void start();
    void stop();

    // The workers' part; `hold` holds `lock`.
    void work(int slot);
    bool step(int slot, std::unique_lock<std::mutex>& hold);
    void runTask(std::unique_lock<std::mutex>& hold);
    void matchPoint(std::list<Job>::iterator job, int slot, std::unique_lock<std::mutex>& hold);
    std::list<Job>::iterator claimable();
    bool ended(const Job& job) const;
    static void finish(Job& job);
    bool cancelled() const;

    const int slotCount;
    const std::atomic<bool>* const cancel;
    std::vector<std::thread> crew;

    // Shared with the workers, under `lock`. Work moves from list to list
    // by splicing, so that a worker hands it back without allocating.
    std::mutex lock;
    std::condition_variable workToDo, news;
    std::list<Task> tasks, doneTasks;
    std::list<Job> jobs, endedJobs;
    bool quit = false;
    std::atomic<std::size_t> matchedPoints{0};
};

}  // namespace fz

#endif
