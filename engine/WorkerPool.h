// A pool of std::threads that works through a numbered list of tasks,
// reporting progress on the calling thread and stopping on request.
#ifndef FZ_ENGINE_WORKER_POOL_H
#define FZ_ENGINE_WORKER_POOL_H

#include <atomic>
#include <cstddef>
#include <functional>

namespace fz {

class WorkerPool {
public:
    /// Called on a worker thread with the worker's number and a task's.
    using Task = std::function<void(int worker, std::size_t task)>;
    using Progress = std::function<void(std::size_t done, std::size_t total)>;

    /// Runs tasks 0 to total - 1 on `workers` threads (each task once, by
    /// whichever worker is free), the calling thread waiting. `progress`, if
    /// set, is called on the calling thread at most every 100 ms and once at
    /// the end; `cancel`, if set and true, keeps workers from starting more
    /// tasks. OpenCV's parallel loops run serially on each worker meanwhile.
    /// Returns the number of tasks done. A task must not throw; a progress
    /// callback that throws is not called again.
    static std::size_t run(int workers, std::size_t total, const Task& task,
                           const Progress& progress, const std::atomic<bool>* cancel);
};

}  // namespace fz

#endif
