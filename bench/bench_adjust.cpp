// The joint adjustment on one core over a mosaic of N x N tiles, each tied to
// its right and lower neighbours by 50 points a pair (noise of 0.02 px, the
// sigma the records give), every tile but the first off by 1 to 3 px: the
// time of adjustDataset, with and without the sigmas' covariance, and the
// resident memory it adds per point (read from /proc/self/statm around one
// run; a later run of a size reuses what the one before freed). 100 x 100 tiles is the target: 10 000 rasters, 19 800
// pairs, 990 000 points in under 10 s.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "FZAdjust.h"

namespace {

constexpr int side = 1000;
constexpr double pixel = 0.5;
constexpr int pointsPerPair = 50;

struct Mosaic {
    fz::DatasetPlan plan;
    fz::DatasetResult result;
    std::vector<std::array<double, 2>> errors;
};

fz::PairResult pairOf(std::size_t a, std::size_t b, double dx, double dy, std::mt19937& random)
{
    std::normal_distribution<double> noise(0, 0.02);
    std::uniform_real_distribution<double> along(50, side - 50), inside(20, 180);
    fz::PairResult pair;
    pair.first = a;
    pair.second = b;
    pair.result.status = {};
    for (int i = 0; i < pointsPerPair; ++i) {
        fz::TiePointRecord r;
        // Points in the strip the two tiles share, dx, dy the second's
        // origin in the first's true pixels.
        r.x1 = dx != 0 ? side - inside(random) : along(random);
        r.y1 = dy != 0 ? side - inside(random) : along(random);
        r.x2 = r.x1 - dx + noise(random);
        r.y2 = r.y1 - dy + noise(random);
        r.sigmaX = r.sigmaY = 0.02;
        r.status = fz::PointStatus::accepted;
        pair.result.points.push_back(r);
    }
    return pair;
}

Mosaic mosaic(int n)
{
    std::mt19937 random(1);
    std::uniform_real_distribution<double> size(1, 3);
    Mosaic m;
    m.plan.status = {};
    const double step = side - 200;
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            std::array<double, 2> e{0, 0};
            if (r + c > 0)
                e = {size(random) * (random() % 2 ? 1 : -1), size(random) * (random() % 2 ? 1 : -1)};
            fz::RasterInfo info;
            info.path = "tile_" + std::to_string(r) + "_" + std::to_string(c) + ".tif";
            info.width = info.height = side;
            info.georeferenced = true;
            info.geotransform = {500000 + (c * step + e[0]) * pixel, pixel, 0,
                                 5000000 - (r * step + e[1]) * pixel, 0, -pixel};
            m.plan.rasters.push_back(info);
            m.errors.push_back(e);
        }
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            const std::size_t i = std::size_t(r * n + c);
            if (c + 1 < n)
                m.result.pairs.push_back(pairOf(i, i + 1, step, 0, random));
            if (r + 1 < n)
                m.result.pairs.push_back(pairOf(i, i + std::size_t(n), 0, step, random));
        }
    m.result.status = {};
    return m;
}

double residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    double pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * double(sysconf(_SC_PAGESIZE));
}

double missOf(const fz::AdjustResult& adjusted, const Mosaic& m)
{
    double sum = 0;
    for (std::size_t i = 0; i < m.errors.size(); ++i)
        sum += std::pow(adjusted.rasters[i].shiftX + m.errors[i][0], 2) +
               std::pow(adjusted.rasters[i].shiftY + m.errors[i][1], 2);
    return std::sqrt(sum / double(m.errors.size()));
}

void adjustMosaic(benchmark::State& state)
{
    const Mosaic m = mosaic(int(state.range(0)));
    fz::AdjustSettings settings;
    settings.references = {m.plan.rasters[0].path};
    settings.computeSigma = state.range(1) != 0;
    std::size_t points = 0;
    for (const fz::PairResult& pair : m.result.pairs)
        points += pair.result.points.size();
    double miss = 0, added = 0, iterations = 0;
    for (auto _ : state) {
        const double before = residentBytes();
        const fz::AdjustResult adjusted = fz::adjustDataset(m.plan, m.result, settings);
        added = residentBytes() - before;
        if (!adjusted.status.ok()) {
            state.SkipWithError(adjusted.status.message.c_str());
            return;
        }
        miss = missOf(adjusted, m);
        iterations = adjusted.components.empty() ? 0 : adjusted.components[0].iterations;
    }
    state.counters["rasters"] = double(m.plan.rasters.size());
    state.counters["points"] = double(points);
    state.counters["miss_px"] = miss;
    state.counters["iterations"] = iterations;
    state.counters["bytes_per_point"] = added / double(points);
}

BENCHMARK(adjustMosaic)
    ->ArgNames({"side", "sigma"})
    ->Args({10, 1})
    ->Args({32, 1})
    ->Args({100, 0})
    ->Args({100, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
