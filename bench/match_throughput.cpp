/*
 * Times the two matchers and their raw OpenCV baselines at several thread counts, then works out
 * how well each side scales. setUp() has to succeed first, since add() registers closures over the
 * pairs and matchers it stored, and printScaling() makes sense only once the registered benchmarks
 * have run. A thread's index selects its own pair and matcher, so threads share no matcher. The
 * benchmark name is the link between the halves: nameOf() builds it at registration and builds it
 * again to look up the median.
 */
#include "match_throughput.h"

#include <cmath>
#include <cstdio>

#include <benchmark/benchmark.h>

#include "match_baselines.h"
#include "opencv_threads.h"

namespace fz::bench {

// Defined outside the unnamed namespace because the header forward-declares it in fz::bench.
struct ThroughputKind {
    // Selects in add() which matchers and which baseline run; `name` goes into the benchmark
    // names, the two labels only into the table heading.
    bool pyramid;
    const char* name;
    const char* label;
    const char* baseLabel;
    /// Matches per thread, fixed so that every thread count does the same
    /// work per thread: a few tenths of a second.
    int iterations;
};

namespace {

// Keep these ascending and starting at 1: setUp() takes the last entry as the number of matchers
// and pairs it needs, and printKind() divides by the one-thread run.
constexpr int threadCounts[] = {1, 2, 4, 8};
/// Our scaling must reach this share of the raw calls' scaling.
constexpr double scalingTarget = 0.90;

const ThroughputKind kinds[] = {
    {false, "template", "template matcher", "cvMatchTemplate + cvMinMaxLoc", 200},
    {true, "pyramid", "pyramid matcher", "the plain OpenCV sequence", 3000},
};

// The body each benchmark thread runs. Thread indices go from 0 to the thread count less one, so
// `match` can use them directly as indices into the pairs and matchers.
template <class Match>
void matchRepeatedly(benchmark::State& state, Match match)
{
    for (auto _ : state)
        match(size_t(state.thread_index()));
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

bool ThroughputBenchmarks::setUp(const std::vector<MatchPair>& pairSet, double levelThreshold)
{
    // Only the address is kept, so the caller's vector must neither go away nor change until the
    // benchmarks have run.
    pairs = &pairSet;
    threshold = levelThreshold;
    const size_t needed = size_t(threadCounts[std::size(threadCounts) - 1]);
    if (pairSet.size() < needed || !pairSet[0].search) {
        std::fprintf(stderr, "the throughput benchmarks need %zu window pairs\n", needed);
        return false;
    }
    int searchHeight = 0;
    // The first pair's width stands for the whole run in the names and the table heading.
    pairSet[0].search->getSize(searchSize, searchHeight);
    for (size_t k = 0; k < needed; ++k) {
        templateMatchers.push_back(makeMatcher(templateMatcher));
        pyramidMatchers.push_back(makeMatcher(pyramidMatcher));
        if (!templateMatchers.back() || !pyramidMatchers.back())
            return false;
        // add() hands the same value to the plain sequence, so both sides search under one
        // threshold.
        pyramidMatchers.back()->setThreshold(threshold);
    }
    return true;
}

// With a search size of 256, the pyramid kind, one OpenCV thread, 4 threads and side "ours" this
// gives "threads/pyramid/256/cv1thread/t4/ours". Any part that tells two runs apart must be in
// here, or their samples would fall under one name.
std::string ThroughputBenchmarks::nameOf(const ThroughputKind& kind, bool oneOpenCVThread,
                                         int threads, const char* side) const
{
    return std::string("threads/") + kind.name + "/" + std::to_string(searchSize) +
           (oneOpenCVThread ? "/cv1thread/t" : "/cvpool/t") + std::to_string(threads) + "/" +
           side;
}

void ThroughputBenchmarks::add()
{
    const std::vector<MatchPair>& p = *pairs;
    // The closures run long after add() returns. Their references bind to the caller's pairs and
    // to this object's matcher vectors, not to locals, so this object must stay alive and in place
    // until the run ends.
    const auto ours = [&p](std::vector<MatcherPtr>& matchers) {
        return [&p, &matchers](size_t thread) {
            MATCH_POINT result{};
            matchers[thread]->match(p[thread].templ.get(), p[thread].search.get(), result,
                                    false);
            benchmark::DoNotOptimize(result);
        };
    };
    const auto raw = [&p](size_t thread) {
        benchmark::DoNotOptimize(
            rawTemplateMatch(p[thread].search->getImage(), p[thread].templ->getImage()));
    };
    // The threshold is copied into the closure, which therefore needs no `this`.
    const auto plain = [&p, threshold = threshold](size_t thread) {
        Peak peak;
        benchmark::DoNotOptimize(plainPyramidMatch(p[thread].search->getImage(),
                                                   p[thread].templ->getImage(), threshold,
                                                   peak));
        benchmark::DoNotOptimize(peak);
    };
    const auto add = [](const std::string& name, bool oneOpenCVThread, int threads,
                        int iterations, auto match) {
        // UseRealTime makes the reported figure wall time, which throughput is derived from; the
        // calling threads' CPU time would leave out work done on OpenCV's pool threads.
        benchmark::internal::Benchmark* b =
            benchmark::RegisterBenchmark(name.c_str(), matchRepeatedly<decltype(match)>, match)
                ->Threads(threads)
                ->Iterations(iterations)
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
        if (oneOpenCVThread)
            onOneOpenCVThread(b);
    };
    // Registers 2 kinds x 2 pool settings x 4 thread counts x 2 sides, 32 benchmarks, with ours
    // and raw of one setting next to each other.
    for (const ThroughputKind& kind : kinds)
        for (bool oneOpenCVThread : {false, true})
            for (int threads : threadCounts) {
                const std::string oursName = nameOf(kind, oneOpenCVThread, threads, "ours");
                const std::string rawName = nameOf(kind, oneOpenCVThread, threads, "raw");
                const int n = kind.iterations;
                if (kind.pyramid) {
                    add(oursName, oneOpenCVThread, threads, n, ours(pyramidMatchers));
                    add(rawName, oneOpenCVThread, threads, n, plain);
                } else {
                    add(oursName, oneOpenCVThread, threads, n, ours(templateMatchers));
                    add(rawName, oneOpenCVThread, threads, n, raw);
                }
            }
}

void ThroughputBenchmarks::printKind(const ThroughputKind& kind, bool oneOpenCVThread,
                                     const RatioReporter& reporter) const
{
    std::printf("\n%s beside %s, %d x %d, %d matches per thread, %s:\n", kind.label,
                kind.baseLabel, searchSize, searchSize, kind.iterations,
                oneOpenCVThread ? "cv::setNumThreads(1)" : "OpenCV's default pool");
    std::printf("%8s %13s %8s %13s %8s %12s %14s %10s\n", "threads", "ours match/s", "scaling",
                "raw match/s", "scaling", "ours / raw", "scaling share", "target");
    // A threaded run reports the threads' wall time over the matches of all
    // threads: ns per match of the whole process, the inverse of throughput.
    const double ours1 = reporter.medianOf(nameOf(kind, oneOpenCVThread, 1, "ours"));
    const double raw1 = reporter.medianOf(nameOf(kind, oneOpenCVThread, 1, "raw"));
    for (int threads : threadCounts) {
        const double ours = reporter.medianOf(nameOf(kind, oneOpenCVThread, threads, "ours"));
        const double raw = reporter.medianOf(nameOf(kind, oneOpenCVThread, threads, "raw"));
        // medianOf() is negative for a benchmark that did not run, for example one filtered out.
        // Without both one-thread figures no scaling exists, so then every row says "not run".
        if (!(ours > 0 && raw > 0 && ours1 > 0 && raw1 > 0)) {
            std::printf("%8d %13s\n", threads, "not run");
            continue;
        }
        // Times are inverse to throughput, hence one-thread time over this time. Ours going from
        // 8000 to 2500 ns scales 3.20, raw from 6000 to 1500 ns scales 4.00; the share is 0.800, a
        // MISS.
        const double oursScaling = ours1 / ours, rawScaling = raw1 / raw;
        // Rounded to the three decimals printed, so that the verdict agrees with the figure beside
        // it: 0.8996 shows as 0.900 and passes.
        const double share = std::round(oursScaling / rawScaling * 1000) / 1000;
        char target[32];
        std::snprintf(target, sizeof target, ">= %.2f%s", scalingTarget,
                      share >= scalingTarget ? "" : " MISS");
        std::printf("%8d %13.0f %8.2f %13.0f %8.2f %12.3f %14.3f %10s\n", threads, 1e9 / ours,
                    oursScaling, 1e9 / raw, rawScaling, ours / raw, share, target);
    }
}

void ThroughputBenchmarks::printScaling(const RatioReporter& reporter) const
{
    for (const ThroughputKind& kind : kinds)
        for (bool oneOpenCVThread : {false, true})
            printKind(kind, oneOpenCVThread, reporter);
    std::printf("scaling: matches/s over the one-thread figure; ours / raw: time per match; "
                "scaling share: our scaling over the raw calls' scaling (medians).\n");
}

}  // namespace fz::bench
