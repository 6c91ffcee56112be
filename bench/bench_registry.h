// The windows every read benchmark cycles through, the timed loop, and the
// registry that pairs each of our calls with the baseline it is judged by.
#ifndef FZ_BENCH_REGISTRY_H
#define FZ_BENCH_REGISTRY_H

#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "ratio_reporter.h"

namespace fz::bench {

constexpr int rasterSize = 8192;
constexpr int windowSide = 64;
constexpr int windowCount = 20000;
constexpr double angle = 0.3;

/// Full-resolution corner of a window plus a fractional offset for the
/// sub-pixel and rotated reads.
struct Window {
    int left, top;
    double fx, fy;
};

/// Windows whose working pixels, and the margins the sub-pixel and rotated
/// reads add, lie inside the raster at factor s, so that every read, ours and
/// raw, fetches exactly 64 x 64 working pixels from the file. The raw
/// mt19937 output (unlike the distributions) is the same on every standard
/// library, so the windows are too.
inline std::vector<Window> makeWindows(int s)
{
    std::mt19937 random(20240611u + unsigned(s));
    const int margin = 16 * s;
    const unsigned span = unsigned(rasterSize - 2 * margin - windowSide * s + 1);
    std::vector<Window> windows(windowCount);
    for (Window& w : windows) {
        w.left = margin + int(random() % span);
        w.top = margin + int(random() % span);
        w.fx = (random() >> 8) / 16777216.0;
        w.fy = (random() >> 8) / 16777216.0;
    }
    return windows;
}

/// The timed loop shared by both sides: one window per iteration.
template <class Read>
void readWindows(benchmark::State& state, const std::vector<Window>* windows, Read read)
{
    size_t next = 0;
    for (auto _ : state) {
        if (!read((*windows)[next])) {
            state.SkipWithError("read failed");
            break;
        }
        if (++next == windows->size())
            next = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

/// The names of a pair's two sides, each appended to the pair's name: ours
/// and the baseline, or two baselines compared for scale.
struct Sides {
    const char* ours = "ours";
    const char* raw = "raw";
};

class Registry {
public:
    /// Registers our read and the raw read right after one another, and
    /// keeps both for the warm-up pass.
    template <class OursRead, class RawRead>
    void add(const std::string& name, const std::string& label, double target,
             const std::vector<Window>& windows, OursRead ours, RawRead raw, Sides sides = {})
    {
        const std::string oursName = name + "/" + sides.ours, rawName = name + "/" + sides.raw;
        benchmark::RegisterBenchmark(oursName.c_str(), readWindows<OursRead>, &windows, ours)
            ->Unit(benchmark::kNanosecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(rawName.c_str(), readWindows<RawRead>, &windows, raw)
            ->Unit(benchmark::kNanosecond)
            ->UseRealTime();
        ratioPairs.push_back({label, oursName, rawName, target});
        warmUpRuns.push_back({ours, raw, &windows});
    }

    /// Adds a line to the ratio table for two benchmarks registered
    /// elsewhere (or not at all: the line then reads "not run").
    void compare(const std::string& label, const std::string& ours, const std::string& raw)
    {
        ratioPairs.push_back({label, ours, raw, 0});
    }

    /// Reads every window once on both sides, alternating, so that the two
    /// datasets' copies of a block are allocated side by side: otherwise one
    /// side's blocks sit in a younger part of the heap and the memory layout
    /// alone moves the ratio by several percent.
    bool warmUp() const
    {
        for (const WarmUp& w : warmUpRuns)
            for (const Window& window : *w.windows)
                if (!w.ours(window) || !w.raw(window))
                    return false;
        return true;
    }

    std::vector<RatioPair> takePairs() { return std::move(ratioPairs); }

private:
    struct WarmUp {
        std::function<bool(const Window&)> ours, raw;
        const std::vector<Window>* windows;
    };
    std::vector<RatioPair> ratioPairs;
    std::vector<WarmUp> warmUpRuns;
};

}  // namespace fz::bench

#endif
