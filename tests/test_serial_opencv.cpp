// The engine's workers run inside one OpenCV parallel region: every OpenCV
// parallel loop a worker starts then runs on that worker alone, whatever
// OpenCV's own thread count, which stays as the host set it.
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>

#include "engine/SerialOpenCV.h"

namespace {

/// The threads that ran the stripes of one 64-stripe OpenCV loop.
std::set<std::thread::id> threadsOfALoop()
{
    std::mutex mutex;
    std::set<std::thread::id> ids;
    cv::parallel_for_(
        cv::Range(0, 64),
        [&](const cv::Range&) {
            std::lock_guard<std::mutex> lock(mutex);
            ids.insert(std::this_thread::get_id());
        },
        64);
    return ids;
}

TEST(SerialOpenCV, LoopsOfOurThreadsStayOnThem)
{
    const int openCVThreads = cv::getNumThreads();
    std::vector<std::set<std::thread::id>> seen(4);
    std::vector<std::thread::id> workers(4);
    fz::runWithSerialOpenCV([&] {
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < seen.size(); ++i)
            threads.emplace_back([&, i] {
                workers[i] = std::this_thread::get_id();
                seen[i] = threadsOfALoop();
            });
        for (std::thread& t : threads)
            t.join();
    });
    for (std::size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i], std::set<std::thread::id>{workers[i]}) << "worker " << i;
    EXPECT_EQ(cv::getNumThreads(), openCVThreads);
}

}  // namespace
