// Cost of one crossband match (refinement on, one OpenCV thread) on real
// band pairs: red templates of the Landsat 7 ETM+ scene that r-cran-stars
// ships in near-infrared search windows, at the windows of the cross-band
// studies (31/63, 48/80, 64/96) and the tool's default windows (96/160).
// Per size, eight related pairs (the template's place lies in the search
// window, up to 12 px off its centre, on land) and eight unrelated ones
// (different places), one pair per iteration: the two kinds take different
// paths through the acceptance.
//
//   fz_bench_crossband [--benchmark_repetitions=5] [other Google Benchmark flags]
//
// Without the scene every benchmark is skipped with a message.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <gdal.h>

#include "CFZImageBlockMatch.h"
#include "CFZLocalImage.h"
#include "opencv_threads.h"
#include "testsupport/LandsatScene.h"

namespace {

constexpr int redBand = 3, nearInfraredBand = 4;
constexpr int largestOffset = 12;
constexpr int pairsPerKind = 8;

using LocalPtr = std::unique_ptr<CFZLocalImage>;
using MatcherPtr = std::unique_ptr<CFZImageBlockMatch>;

/// The side x side window of `band` whose top-left pixel is (left, top),
/// placed in the scene's pixels; null when it cannot be made.
LocalPtr cutWindow(const fz::testing::SceneBand& band, int left, int top, int side)
{
    static char localClass[] = "CFZLocalImageImpl";
    LocalPtr window(CFZLocalImage::createObject(localClass));
    if (!window)
        return nullptr;
    window->setSize(band.width, band.height, side, side);
    IplImage* image = window->getImage();
    if (image == nullptr)
        return nullptr;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            reinterpret_cast<std::uint8_t*>(image->imageData + y * image->widthStep)[x] =
                std::uint8_t(band.at(left + x, top + y));
    window->setGeometry(left + side * 0.5, top + side * 0.5, 0, 1);
    return window;
}

struct Pair {
    LocalPtr templ, search;
};

/// Related pairs first, then unrelated ones; empty when a window cannot be
/// made.
std::vector<Pair> makePairs(const fz::testing::SceneBand& red, const fz::testing::SceneBand& nearInfrared, int side, int searchSide,
                            bool related)
{
    std::mt19937 random(unsigned(side) * 7919u + (related ? 1u : 2u));
    const int slack = (searchSide - side) / 2, reach = slack + largestOffset;
    std::vector<Pair> pairs;
    while (pairs.size() < size_t(pairsPerKind)) {
        int left = 0, top = 0, searchLeft = 0, searchTop = 0;
        if (related) {
            left = reach + int(random() % unsigned(red.width - side - 2 * reach));
            top = reach + int(random() % unsigned(red.height - side - 2 * reach));
            if (!fz::testing::onLand(nearInfrared, left, top, side))
                continue;
            searchLeft = left - slack + int(random() % (2 * largestOffset + 1)) - largestOffset;
            searchTop = top - slack + int(random() % (2 * largestOffset + 1)) - largestOffset;
        } else {
            left = int(random() % unsigned(red.width - side));
            top = int(random() % unsigned(red.height - side));
            searchLeft = int(random() % unsigned(red.width - searchSide));
            searchTop = int(random() % unsigned(red.height - searchSide));
            if (!(left + side <= searchLeft || left >= searchLeft + searchSide ||
                  top + side <= searchTop || top >= searchTop + searchSide))
                continue;
        }
        Pair pair{cutWindow(red, left, top, side),
                  cutWindow(nearInfrared, searchLeft, searchTop, searchSide)};
        if (!pair.templ || !pair.search)
            return {};
        pairs.push_back(std::move(pair));
    }
    return pairs;
}

void matchPairs(benchmark::State& state, const std::vector<Pair>* pairs)
{
    if (pairs->empty()) {
        state.SkipWithError("no windows: the Landsat scene (r-cran-stars) cannot be read");
        return;
    }
    char name[] = "CFZImageBlockMatch_crossBand";
    MatcherPtr matcher(CFZImageBlockMatch::createObject(name));
    if (!matcher) {
        state.SkipWithError("the factory made no crossband matcher");
        return;
    }
    size_t next = 0;
    for (auto _ : state) {
        MATCH_POINT result{};
        matcher->match((*pairs)[next].templ.get(), (*pairs)[next].search.get(), result, true);
        benchmark::DoNotOptimize(result);
        if (++next == pairs->size())
            next = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    GDALAllRegister();
    const fz::testing::SceneBand red = fz::testing::readSceneBand(redBand),
                                 nearInfrared = fz::testing::readSceneBand(nearInfraredBand);
    const bool haveScene = !red.empty() && !nearInfrared.empty();
    if (!haveScene)
        std::fprintf(stderr, "%s cannot be read (package r-cran-stars)\n",
                     fz::testing::landsatScenePath);
    // Kept in place for the whole run: the benchmarks hold pointers to them.
    std::vector<std::vector<Pair>> sets;
    const struct {
        int templ, search;
    } windows[] = {{31, 63}, {48, 80}, {64, 96}, {96, 160}};
    sets.reserve(2 * std::size(windows));
    for (const auto& w : windows)
        for (bool related : {true, false}) {
            sets.push_back(haveScene ? makePairs(red, nearInfrared, w.templ, w.search, related)
                                     : std::vector<Pair>());
            const std::string name = "crossband/" + std::to_string(w.templ) + "x" +
                                     std::to_string(w.search) +
                                     (related ? "/related" : "/unrelated");
            fz::bench::onOneOpenCVThread(
                benchmark::RegisterBenchmark(name.c_str(), matchPairs, &sets.back())
                    ->Unit(benchmark::kMicrosecond)
                    ->UseRealTime());
        }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
