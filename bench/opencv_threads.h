// OpenCV's thread pool for the benchmarks that change it; the library
// itself never does.
#ifndef FZ_BENCH_OPENCV_THREADS_H
#define FZ_BENCH_OPENCV_THREADS_H

#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>

namespace fz::bench {

/// Runs `benchmark` with OpenCV's parallel loops on the calling thread
/// (cv::setNumThreads(1), set before the run's threads start), and gives
/// OpenCV its default pool back after each run.
inline benchmark::internal::Benchmark* onOneOpenCVThread(benchmark::internal::Benchmark* b)
{
    return b->Setup([](const benchmark::State&) { cv::setNumThreads(1); })
        ->Teardown([](const benchmark::State&) { cv::setNumThreads(-1); });
}

}  // namespace fz::bench

#endif
