/*
 * Spreads numbered tasks over threads that each take the next number from a shared atomic counter,
 * while the calling thread wakes at intervals to report progress. The last worker to leave signals
 * the caller, which then joins them all.
 */
#include "engine/WorkerPool.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/SerialOpenCV.h"

namespace fz {

namespace {

const auto progressInterval = std::chrono::milliseconds(100);

/// What the workers share: the next task, the count done and the signal that
/// all have finished.
struct Board {
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::mutex mutex;
    std::condition_variable finished;
    int running = 0;
};

void work(Board& board, int worker, std::size_t total, const WorkerPool::Task& task,
          const std::atomic<bool>* cancel)
{
    for (;;) {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed))
            break;
        // Each worker's last draw may go past total, so this counter cannot serve as the number
        // done.
        const std::size_t index = board.next.fetch_add(1);
        if (index >= total)
            break;
        task(worker, index);
        board.done.fetch_add(1);
    }
    // Taking the lock for the count and the signal keeps the caller from missing the wake-up
    // between its test and its wait.
    std::lock_guard<std::mutex> lock(board.mutex);
    if (--board.running == 0)
        board.finished.notify_all();
}

}  // namespace

std::size_t WorkerPool::run(int workers, std::size_t total, const Task& task,
                            const Progress& progress, const std::atomic<bool>* cancel)
{
    Board board;
    bool report = bool(progress);
    auto tell = [&] {
        if (!report)
            return;
        try {
            progress(board.done.load(), total);
        } catch (...) {
            report = false;
        }
    };
    runWithSerialOpenCV([&] {
        std::vector<std::thread> threads;
        // Set before any thread starts, since a quick worker may count itself out at once.
        board.running = workers;
        for (int w = 0; w < workers; ++w) {
            try {
                threads.emplace_back(work, std::ref(board), w, total, std::cref(task), cancel);
            } catch (...) {
                // No more threads to be had: the ones started do the work.
                std::lock_guard<std::mutex> lock(board.mutex);
                // With 8 wanted and the sixth failing, w is 5 and the 3 never started are taken
                // off.
                board.running -= workers - w;
                break;
            }
        }
        if (threads.empty()) {
            board.running = 1;
            work(board, 0, total, task, cancel);
        }
        std::unique_lock<std::mutex> lock(board.mutex);
        while (board.running > 0) {
            if (!board.finished.wait_for(lock, progressInterval, [&] { return board.running <= 0; })) {
                // Unlocked so that a slow callback does not hold up workers that are finishing.
                lock.unlock();
                tell();
                lock.lock();
            }
        }
        lock.unlock();
        for (std::thread& thread : threads)
            thread.join();
    });
    tell();
    return board.done.load();
}

}  // namespace fz
