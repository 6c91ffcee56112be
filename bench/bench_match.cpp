// Cost of each block matcher beside the plain OpenCV calls that do the same
// work on the same windows, in the same run:
// - the template matcher (refinement off, and on) beside cvMatchTemplate
//   (CV_TM_CCOEFF_NORMED) + cvMinMaxLoc into a surface made per call;
// - the pyramid matcher beside the same pyramid search written out as plain
//   OpenCV calls (match_baselines.cpp), and beside the template matcher;
// - the sub-pixel, least-squares and orientation matchers beside the
//   template matcher;
// - the pyramid with OpenCV's default thread pool and with one thread;
// - throughput with 1, 2, 4 and 8 threads, one matcher and one window pair
//   per thread, beside the raw calls run the same way (match_throughput.cpp).
//
//   fz_bench_match [--benchmark_repetitions=5] [other Google Benchmark flags]
//
// Windows: 64 x 64 templates cut at known offsets from 128, 256 and 512
// pixel search windows of value-noise scenes made in memory (match_cases.h),
// eight pairs per size cycled through. Before timing, every timed pair is
// checked (the template matcher and the raw calls find the true offset, the
// pyramid gives exactly the plain sequence's result), and 1000 random pairs
// per size and texture show how often the pyramid misses the exhaustive
// peak (match_sweep.cpp; about 15 s on 8 threads). The tables of ratios,
// thread scaling and misses follow Google Benchmark's output.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "match_baselines.h"
#include "match_cases.h"
#include "match_sweep.h"
#include "match_throughput.h"
#include "opencv_threads.h"
#include "ratio_reporter.h"
#include "seconds_since.h"

namespace fz::bench {
namespace {

using fz::bench::MatchPair;
using fz::bench::Peak;

constexpr int searchSizes[] = {128, 256, 512};
/// The timed pairs come from the first texture's scenes.
constexpr fz::bench::Texture sweepTextures[] = {
    fz::bench::Texture::valueNoise, fz::bench::Texture::smoothNoise, fz::bench::Texture::whiteNoise,
    fz::bench::Texture::noiseOnRamp};
constexpr int scenesPerTexture = 4;
/// Pairs each single-thread benchmark cycles through, one per iteration;
/// also the throughput benchmarks' pairs, one per thread.
constexpr int timedPairs = 8;
constexpr int sweepPairs = 1000;
constexpr double matchThreshold = 0.6;

/// Our result in window pixels converted as the matchers convert theirs,
/// so that both sides can be compared bit for bit.
Peak toScene(CFZLocalImage* search, Peak peak)
{
    search->localToGlobal(peak.x, peak.y);
    return peak;
}

bool samePeak(const MATCH_POINT& ours, const Peak& theirs)
{
    return ours.x == theirs.x && ours.y == theirs.y && ours.coefficient == theirs.coefficient;
}

MATCH_POINT matchOnce(CFZImageBlockMatch* matcher, const MatchPair& pair, bool refine)
{
    MATCH_POINT result{};
    matcher->match(pair.templ.get(), pair.search.get(), result, refine);
    return result;
}

/// The timed loop shared by every single-thread benchmark: one match per
/// iteration, cycling through the pairs.
template <class Match>
void matchPairs(benchmark::State& state, const std::vector<MatchPair>* pairs, Match match)
{
    size_t next = 0;
    for (auto _ : state) {
        match((*pairs)[next]);
        if (++next == pairs->size())
            next = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

/// The matchers the single-thread benchmarks share.
struct Matchers {
    fz::bench::MatcherPtr templ = fz::bench::makeMatcher(fz::bench::templateMatcher);
    fz::bench::MatcherPtr pyramid = fz::bench::makeMatcher(fz::bench::pyramidMatcher);
    fz::bench::MatcherPtr subPixel = fz::bench::makeMatcher(fz::bench::subPixelMatcher);
    fz::bench::MatcherPtr lsm = fz::bench::makeMatcher(fz::bench::lsmMatcher);
    fz::bench::MatcherPtr orientation = fz::bench::makeMatcher(fz::bench::orientationMatcher);

    /// True when all were made; gives the pyramid the benchmarks' threshold.
    bool prepare()
    {
        if (!templ || !pyramid || !subPixel || !lsm || !orientation)
            return false;
        pyramid->setThreshold(matchThreshold);
        return true;
    }
};

/// The timed pairs of one search size: random pairs on which the pyramid
/// runs all four levels, so that every pyramid iteration does the full
/// work. False, with a message, when a pair cannot be made or a matcher
/// disagrees with its baseline.
bool makeTimedPairs(const std::vector<fz::bench::Scene>& scenes, int size, const Matchers& m,
                    std::vector<MatchPair>& pairs)
{
    std::mt19937 random(7919u * unsigned(size));
    while (pairs.size() < size_t(timedPairs)) {
        MatchPair pair = fz::bench::randomPair(scenes, size, random);
        if (!pair.search || !pair.templ) {
            std::fprintf(stderr, "no memory for the match windows\n");
            return false;
        }
        IplImage* search = pair.search->getImage();
        IplImage* templ = pair.templ->getImage();
        const MATCH_POINT exhaustive = matchOnce(m.templ.get(), pair, false);
        const Peak raw = toScene(pair.search.get(), fz::bench::rawTemplateMatch(search, templ));
        if (!samePeak(exhaustive, raw) || exhaustive.x != pair.trueX ||
            exhaustive.y != pair.trueY || !(exhaustive.coefficient > 0.999)) {
            std::fprintf(stderr,
                         "%d x %d, template at (%d, %d): template matcher (%.2f, %.2f) %.6f, "
                         "raw calls (%.2f, %.2f) %.6f, truth (%.1f, %.1f)\n",
                         size, size, pair.offsetX, pair.offsetY, exhaustive.x, exhaustive.y,
                         exhaustive.coefficient, raw.x, raw.y, raw.coefficient, pair.trueX,
                         pair.trueY);
            return false;
        }
        Peak plain;
        const MATCH_POINT pyramid = matchOnce(m.pyramid.get(), pair, false);
        if (!fz::bench::plainPyramidMatch(search, templ, matchThreshold, plain) ||
            !samePeak(pyramid, toScene(pair.search.get(), plain))) {
            std::fprintf(stderr, "%d x %d, template at (%d, %d): the pyramid matcher and the "
                                 "plain sequence differ\n",
                         size, size, pair.offsetX, pair.offsetY);
            return false;
        }
        if (pyramid.coefficient != 0)
            pairs.push_back(std::move(pair));
    }
    const MATCH_POINT subPixel = matchOnce(m.subPixel.get(), pairs[0], false);
    if (subPixel.x != pairs[0].trueX || subPixel.y != pairs[0].trueY) {
        std::fprintf(stderr, "%d x %d: the sub-pixel matcher misses the template\n", size,
                     size);
        return false;
    }
    return true;
}

std::string sizeName(int size) { return std::to_string(size) + "x" + std::to_string(size); }

enum class Pool { openCVDefault, oneThread };

/// Registers the timed loop of `match` under `name`, with OpenCV's default
/// thread pool or with one OpenCV thread, and returns the name.
template <class Match>
std::string add(const std::string& name, const std::vector<MatchPair>& pairs, Match match,
                Pool pool = Pool::openCVDefault)
{
    benchmark::internal::Benchmark* b =
        benchmark::RegisterBenchmark(name.c_str(), matchPairs<Match>, &pairs, match)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
    if (pool == Pool::oneThread)
        fz::bench::onOneOpenCVThread(b);
    return name;
}

void addSingleThread(const std::vector<MatchPair>& pairs, int size, const Matchers& m,
                     std::vector<fz::bench::RatioPair>& table)
{
    const std::string at = sizeName(size);
    CFZImageBlockMatch* templ = m.templ.get();
    CFZImageBlockMatch* pyramid = m.pyramid.get();
    CFZImageBlockMatch* subPixel = m.subPixel.get();
    const auto ours = [](CFZImageBlockMatch* matcher, bool refine) {
        return [matcher, refine](const MatchPair& p) {
            benchmark::DoNotOptimize(matchOnce(matcher, p, refine));
        };
    };
    const auto raw = [](const MatchPair& p) {
        benchmark::DoNotOptimize(
            fz::bench::rawTemplateMatch(p.search->getImage(), p.templ->getImage()));
    };
    const auto plain = [](const MatchPair& p) {
        Peak peak;
        benchmark::DoNotOptimize(fz::bench::plainPyramidMatch(p.search->getImage(),
                                                            p.templ->getImage(), matchThreshold,
                                                            peak));
        benchmark::DoNotOptimize(peak);
    };

    const std::string t = add("template/" + at + "/ours", pairs, ours(templ, false));
    const std::string tRefined =
        add("template_refined/" + at + "/ours", pairs, ours(templ, true));
    const std::string tRaw = add("template/" + at + "/raw", pairs, raw);
    const std::string p = add("pyramid/" + at + "/ours", pairs, ours(pyramid, false));
    const std::string pPlain = add("pyramid/" + at + "/plain", pairs, plain);
    const std::string pSerial =
        add("pyramid_cv1thread/" + at + "/ours", pairs, ours(pyramid, false), Pool::oneThread);
    const std::string pPlainSerial =
        add("pyramid_cv1thread/" + at + "/plain", pairs, plain, Pool::oneThread);
    const std::string s = add("subpixel/" + at + "/ours", pairs, ours(subPixel, false));
    const std::string l = add("lsm/" + at + "/ours", pairs, ours(m.lsm.get(), true));
    const std::string o =
        add("orientation/" + at + "/ours", pairs, ours(m.orientation.get(), true));

    const std::string n = std::to_string(size);
    table.push_back({"template " + n + ", vs cvMatchTemplate+cvMinMaxLoc", t, tRaw, 1.10});
    table.push_back({"template " + n + " refined, vs the same", tRefined, tRaw, 1.10});
    table.push_back({"pyramid " + n + ", vs plain OpenCV sequence", p, pPlain, 1.25});
    table.push_back({"pyramid " + n + ", cv 1 thread, vs plain, 1 thread", pSerial,
                     pPlainSerial, 1.25});
    table.push_back({"pyramid " + n + ": cv 1 thread / default pool", pSerial, p, 0});
    table.push_back({"plain seq " + n + ": cv 1 thread / default pool", pPlainSerial, pPlain,
                     0});
    table.push_back({"speed-up " + n + ": template matcher / pyramid", t, p, 0});
    table.push_back({"speed-up " + n + ": raw exhaustive / plain sequence", tRaw, pPlain, 0});
    table.push_back({"speed-up " + n + ": template / pyramid, cv 1 thread", t, pSerial, 0});
    table.push_back({"sub-pixel " + n + ", vs template matcher", s, t, 0});
    // The least-squares refinement may add at most the template matcher's
    // own time at 128 x 128.
    table.push_back({"lsm " + n + ", vs template matcher", l, t, size == 128 ? 2.0 : 0});
    table.push_back({"orientation " + n + ", vs template matcher", o, t, 0});
}

}  // namespace
}  // namespace fz::bench

using namespace fz::bench;

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    auto start = std::chrono::steady_clock::now();
    std::vector<fz::bench::SceneSet> sets;
    for (fz::bench::Texture texture : sweepTextures)
        sets.push_back(fz::bench::makeScenes(texture, scenesPerTexture, 1000u));
    std::fprintf(stderr, "made %zu scenes of %d x %d in %.1f s\n",
                 sets.size() * size_t(scenesPerTexture), fz::bench::sceneSize,
                 fz::bench::sceneSize, fz::bench::secondsSince(start));

    Matchers matchers;
    if (!matchers.prepare()) {
        std::fprintf(stderr, "the factory made no matcher\n");
        return 1;
    }
    start = std::chrono::steady_clock::now();
    // Kept in place for the whole run: the benchmarks hold pointers to them.
    std::vector<std::vector<MatchPair>> timed(std::size(searchSizes));
    for (size_t k = 0; k < std::size(searchSizes); ++k)
        if (!makeTimedPairs(sets[0].scenes, searchSizes[k], matchers, timed[k]))
            return 1;
    std::vector<fz::bench::SweepResult> sweeps;
    if (!fz::bench::sweepPyramid(sets, {std::begin(searchSizes), std::end(searchSizes)},
                               sweepPairs, matchThreshold, sweeps))
        return 1;
    std::fprintf(stderr, "checked the timed pairs and %d random pairs per texture and size in "
                         "%.1f s\n",
                 sweepPairs, fz::bench::secondsSince(start));

    std::vector<fz::bench::RatioPair> table;
    for (size_t k = 0; k < std::size(searchSizes); ++k)
        addSingleThread(timed[k], searchSizes[k], matchers, table);
    fz::bench::ThroughputBenchmarks throughput;
    // The 256 x 256 pairs, one per thread.
    if (!throughput.setUp(timed[1], matchThreshold))
        return 1;
    throughput.add();

    fz::bench::RatioReporter reporter(table,
                                    isatty(fileno(stdout))
                                        ? benchmark::ConsoleReporter::OO_ColorTabular
                                        : benchmark::ConsoleReporter::OO_Tabular,
                                    "match");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    throughput.printScaling(reporter);
    fz::bench::printSweeps(sweeps, matchThreshold);
    return 0;
}
