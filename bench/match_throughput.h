// Matches per second with 1, 2, 4 and 8 threads, each with a matcher and a
// window pair of its own and a fixed number of matches, beside the raw
// OpenCV calls run the same way, and how both scale with the threads; with
// OpenCV's default thread pool and with one OpenCV thread.
#ifndef FZ_BENCH_MATCH_THROUGHPUT_H
#define FZ_BENCH_MATCH_THROUGHPUT_H

#include <string>
#include <vector>

#include "match_cases.h"
#include "ratio_reporter.h"

namespace fz::bench {

/// A matcher and its baseline as the throughput benchmarks run them.
struct ThroughputKind;

class ThroughputBenchmarks {
public:
    /// Takes the pairs (one per thread, at least as many as the largest
    /// thread count; they must outlive the benchmarks) and makes one template
    /// and one pyramid matcher per thread. False when that fails.
    bool setUp(const std::vector<MatchPair>& pairs, double threshold);

    /// Registers the threaded benchmarks.
    void add();

    /// Prints matches/s and scaling over the thread counts, ours beside raw,
    /// from the medians `reporter` collected.
    void printScaling(const RatioReporter& reporter) const;

private:
    std::string nameOf(const ThroughputKind& kind, bool oneOpenCVThread, int threads,
                       const char* side) const;
    void printKind(const ThroughputKind& kind, bool oneOpenCVThread,
                   const RatioReporter& reporter) const;

    const std::vector<MatchPair>* pairs = nullptr;
    std::vector<MatcherPtr> templateMatchers, pyramidMatchers;
    double threshold = 0;
    int searchSize = 0;
};

}  // namespace fz::bench

#endif
