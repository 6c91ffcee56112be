// The tie-point engine beside the sum of its raw parts, over the threads, and
// beside peers in Python, on one exact pair of 2048 x 2048 scene rasters (the
// second the first turned by 0.02 rad and moved), 64 x 64 templates in
// 96 x 96 search windows (and 96 x 96 in 160 x 160 for the per-point cost).
//
// Per point, one thread: the engine's marginal cost (a job of 4 x N points
// less a job of the same N points, over 3 N) against the raw parts done in
// a plain loop on the same points: the two window cuts (a copy of the
// template, a copy of the search footprint and its cv::warpAffine) and the
// chain's OpenCV calls (the plain pyramid sequence, then cvMatchTemplate
// over the +-2 pixel window around its peak). Both sides run OpenCV's
// parallel loops on their own thread: the engine's workers always do, and
// the raw loop is run with cv::setNumThreads(1).
//
// Then points per second of the default job (forward-backward check and
// model on) on 1, 2, 4 and 8 threads with each image class; the peak
// resident memory a job adds (in-memory class on 1 and 8 threads; file-backed
// class over a 30000 x 30000 pair, one point against 1600); and, unless
// FZ_BENCH_PEERS=0, the Python loops of bench/peers_tie_points.py on the same
// windows.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <gdal.h>
#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>
#include <opencv2/imgproc.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include "FZTiePoints.h"
#include "bench_rasters.h"
#include "engine_scene.h"
#include "match_baselines.h"
#include "opencv_threads.h"
#include "raw_point.h"
#include "seconds_since.h"

namespace {

const int rasterSize = fz::bench::sceneSize;
/// The threaded jobs' and the peers' windows.
const int templateSide = 64;
const int searchSide = 96;
/// The window sides the per-point cost is measured on, template then search.
const std::array<std::array<int, 2>, 2> pointGeometries{{{64, 96}, {96, 160}}};
const int widestSearch = 160;
const int gridSide = 16;
const int repeats = 4;
/// The threaded jobs' points: the grid this many times over, so that the
/// job's fixed cost (opening the rasters on every worker) is a small share.
const int jobRepeats = 16;
const double threshold = fz::bench::sceneThreshold;
using fz::bench::secondPose;
using fz::bench::truthMapping;

struct Setup {
    fz::testing::TempFolder folder = fz::bench::scratchFolder();
    std::string first, second;
    std::vector<std::array<double, 2>> points;
    cv::Mat firstPixels, secondPixels;
};

Setup* setup = nullptr;

fz::TiePointJob baseJob(const char* imageClass, int templ = templateSide, int search = searchSide)
{
    fz::TiePointJob job;
    job.first = {setup->first, imageClass, 1};
    job.second = {setup->second, imageClass, 1};
    job.settings.templateWidth = job.settings.templateHeight = templ;
    job.settings.searchWidth = job.settings.searchHeight = search;
    job.settings.threshold = threshold;
    job.mapping = truthMapping();
    return job;
}

/// The job's points: the grid, `times` over.
std::vector<std::array<double, 2>> repeated(int times)
{
    std::vector<std::array<double, 2>> points;
    for (int k = 0; k < times; ++k)
        points.insert(points.end(), setup->points.begin(), setup->points.end());
    return points;
}

/// The matching part alone, with the chain the raw parts are written out
/// from (the pyramid, then the template matcher +-2 pixels about its peak):
/// no round trip, no model; the points state.range(0) times over, template
/// and search sides state.range(1) and state.range(2).
void bareJob(benchmark::State& state)
{
    fz::TiePointJob job = baseJob("CFZImage_Memory", int(state.range(1)), int(state.range(2)));
    job.settings.chain = fz::matchChainNamed({"pyramid", "template"});
    job.settings.forwardBackward = false;
    job.settings.model = fz::ModelKind::none;
    job.settings.threads = 1;
    job.points = repeated(int(state.range(0)));
    for (auto _ : state) {
        const fz::TiePointResult result = fz::runTiePointJob(job);
        if (!result.status.ok())
            state.SkipWithError(result.status.message.c_str());
        benchmark::DoNotOptimize(result.points.data());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(job.points.size()));
}

/// The raw parts of every point, template and search sides state.range(0)
/// and state.range(1).
void rawParts(benchmark::State& state)
{
    fz::bench::RawPoint raw(setup->firstPixels, setup->secondPixels, truthMapping().h,
                            int(state.range(0)), int(state.range(1)), threshold);
    for (auto _ : state) {
        for (const auto& p : setup->points)
            benchmark::DoNotOptimize(raw.run(p[0], p[1]));
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(setup->points.size()));
}

/// The default job (round trip and model) on state.range(0) threads.
void defaultJob(benchmark::State& state, const char* imageClass)
{
    fz::TiePointJob job = baseJob(imageClass);
    job.settings.threads = int(state.range(0));
    job.points = repeated(jobRepeats);
    for (auto _ : state) {
        const fz::TiePointResult result = fz::runTiePointJob(job);
        if (!result.status.ok())
            state.SkipWithError(result.status.message.c_str());
        benchmark::DoNotOptimize(result.points.data());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(job.points.size()));
}

/// A field of /proc/self/status in MiB, or -1 when /proc cannot tell.
double statusMiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0)
            return std::stod(line.substr(length)) / 1024;
    return -1;
}

/// The peak resident memory `job` adds, in a child process so that no
/// earlier run's freed memory hides it; -1 when it cannot tell. A
/// `cacheBytes` above 0 is the child's GDAL block cache limit, as a host
/// would set it.
double jobMemoryMiB(const fz::TiePointJob& job, std::int64_t cacheBytes = 0)
{
    int channel[2];
    if (pipe(channel) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        if (cacheBytes > 0)
            GDALSetCacheMax64(cacheBytes);
        const double before = statusMiB("VmRSS:");
        // Resets the peak to what is resident now.
        std::ofstream("/proc/self/clear_refs") << "5";
        const bool ran = fz::runTiePointJob(job).status.ok();
        const double added = ran ? statusMiB("VmHWM:") - before : -1;
        (void)!write(channel[1], &added, sizeof added);
        _exit(0);
    }
    double added = -1;
    if (child > 0) {
        (void)!read(channel[0], &added, sizeof added);
        waitpid(child, nullptr, 0);
    }
    close(channel[0]);
    close(channel[1]);
    return added;
}

fz::TiePointJob memoryJob(int threads)
{
    fz::TiePointJob job = baseJob("CFZImage_Memory");
    job.settings.threads = threads;
    job.points = repeated(repeats);
    return job;
}

const int bigSide = 30000;
const int bigTextured = 4096;

/// A bigSide x bigSide tiled GeoTIFF whose tiles are left unwritten (GDAL
/// reads them as 0) but for a textured bigTextured square in the middle,
/// moved by `shift` pixels.
bool writeBigRaster(const std::string& path, int shift)
{
    const char* options[] = {"TILED=YES", "SPARSE_OK=TRUE", "COMPRESS=DEFLATE", nullptr};
    GDALDatasetH dataset = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), bigSide,
                                      bigSide, 1, GDT_Byte, const_cast<char**>(options));
    if (dataset == nullptr)
        return false;
    cv::Mat noise(bigTextured + 64, bigTextured + 64, CV_8UC1), texture;
    cv::RNG(7).fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(noise, texture, cv::Size(0, 0), 1.5);
    cv::normalize(texture, texture, 0, 255, cv::NORM_MINMAX);
    const cv::Mat part = texture(cv::Rect(32 - shift, 32 - shift, bigTextured, bigTextured)).clone();
    const int corner = (bigSide - bigTextured) / 2;
    const bool written =
        GDALRasterIO(GDALGetRasterBand(dataset, 1), GF_Write, corner, corner, bigTextured,
                     bigTextured, const_cast<std::uint8_t*>(part.data), bigTextured, bigTextured,
                     GDT_Byte, 0, 0) == CE_None;
    GDALClose(dataset);
    return written;
}

/// The file-backed class over a 30000 x 30000 pair: the peak memory a job of
/// one point adds, that of a 40 x 40 grid on 8 threads, and the same with
/// GDAL's block cache held to 64 MiB. -1 each when the pair cannot be
/// written.
std::array<double, 3> bigPairMemoryMiB()
{
    const std::string first = setup->folder.path() + "/big_first.tif";
    const std::string second = setup->folder.path() + "/big_second.tif";
    if (!writeBigRaster(first, 0) || !writeBigRaster(second, 3))
        return {-1, -1, -1};
    fz::TiePointJob job;
    job.first = {first, "CFZImage_GDAL", 1};
    job.second = {second, "CFZImage_GDAL", 1};
    job.mapping = fz::Mapping::affine(1, 0, 3, 0, 1, 3);
    job.points = {{bigSide / 2.0, bigSide / 2.0}};
    job.settings.threads = 1;
    const double empty = jobMemoryMiB(job);
    job.points.clear();
    job.gridColumns = job.gridRows = 40;
    job.settings.threads = 8;
    const double full = jobMemoryMiB(job);
    const double held = jobMemoryMiB(job, std::int64_t(64) << 20);
    std::remove(first.c_str());
    std::remove(second.c_str());
    return {empty, full, held};
}

/// The console output, and the seconds per iteration of every run by its
/// full name (the median when repetitions are asked for).
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.iterations == 0 || (run.run_type == Run::RT_Aggregate &&
                                        run.aggregate_name != "median"))
                continue;
            seconds[run.run_name.str()] = run.real_accumulated_time / double(run.iterations);
        }
    }

    /// Seconds per iteration of `name`, -1 when it did not run.
    double secondsOf(const std::string& name) const
    {
        const auto found = seconds.find(name);
        return found == seconds.end() ? -1 : found->second;
    }

private:
    std::map<std::string, double> seconds;
};

double pointsPerSecond(const Collector& reporter, const std::string& name, double points)
{
    const double s = reporter.secondsOf(name);
    return s > 0 ? points / s : -1;
}

std::string jobName(const char* imageClass, int threads)
{
    return std::string("job/") + imageClass + "/threads:" + std::to_string(threads) +
           "/real_time";
}

/// One Python peer's figures.
struct PeerRate {
    std::string name;
    double pointsPerSecond = -1, medianError = -1;
};

/// Runs the Python peers of bench/peers_tie_points.py on the grid's points;
/// empty when they could not run.
std::vector<PeerRate> runPeers()
{
    std::vector<PeerRate> peers;
    const std::string list = setup->folder.path() + "/points.csv";
    {
        std::ofstream out(list);
        out.precision(17);
        for (const auto& p : setup->points)
            out << p[0] << ',' << p[1] << '\n';
    }
    std::string command = std::string("/usr/bin/python3 ") + FZ_BENCH_SOURCE_DIR +
                          "/peers_tie_points.py " + setup->first + " " + setup->second + " " +
                          list + " " + std::to_string(templateSide) + " " +
                          std::to_string(searchSide);
    char number[32];
    for (int k = 0; k < 6; ++k) {
        std::snprintf(number, sizeof number, " %.17g", truthMapping().h[std::size_t(k)]);
        command += number;
    }
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return peers;
    char line[256], name[64];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        PeerRate peer;
        if (std::sscanf(line, "%63s %lf %lf", name, &peer.pointsPerSecond, &peer.medianError) == 3) {
            peer.name = name;
            peers.push_back(peer);
        } else {
            std::fputs(line, stderr);
        }
    }
    pclose(pipe);
    return peers;
}

/// The median distance, full-resolution pixels, of the default job's
/// accepted points from the truth, on the peers' points; -1 when none.
double engineMedianError()
{
    fz::TiePointJob job = baseJob("CFZImage_Memory");
    job.settings.threads = 1;
    job.points = setup->points;
    const fz::TiePointResult result = fz::runTiePointJob(job);
    const fz::Mapping truth = truthMapping();
    std::vector<double> errors;
    for (const fz::TiePointRecord& r : result.points) {
        if (r.status != fz::PointStatus::accepted)
            continue;
        const std::array<double, 9>& h = truth.h;
        errors.push_back(std::hypot(h[0] * r.x1 + h[1] * r.y1 + h[2] - r.x2,
                                    h[3] * r.x1 + h[4] * r.y1 + h[5] - r.y2));
    }
    if (errors.empty())
        return -1;
    std::nth_element(errors.begin(), errors.begin() + std::ptrdiff_t(errors.size() / 2), errors.end());
    return errors[errors.size() / 2];
}

void printThreads(const Collector& reporter, const char* imageClass)
{
    const double points = double(jobRepeats) * double(setup->points.size());
    const double one = pointsPerSecond(reporter, jobName(imageClass, 1), points);
    std::printf("%s, default job (round trip and model):\n", imageClass);
    for (int threads : {1, 2, 4, 8}) {
        const double rate = pointsPerSecond(reporter, jobName(imageClass, threads), points);
        std::printf("  %d thread%s: %8.0f points/s, %.2f x one thread (%.2f of %d)\n", threads,
                    threads > 1 ? "s" : " ", rate, rate / one, rate / one / threads, threads);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    GDALAllRegister();
    Setup state;
    setup = &state;
    const auto start = std::chrono::steady_clock::now();
    state.first = state.folder.path() + "/first.tif";
    state.second = state.folder.path() + "/second.tif";
    if (state.folder.path().empty() ||
        !fz::bench::writeSceneRaster(state.first, rasterSize, fz::bench::ScenePose{}) ||
        !fz::bench::writeSceneRaster(state.second, rasterSize, secondPose))
        return 1;
    state.firstPixels = fz::bench::readWhole(state.first);
    state.secondPixels = fz::bench::readWhole(state.second);
    fz::TiePointJob grid = baseJob("CFZImage_Memory");
    grid.gridColumns = grid.gridRows = gridSide;
    const fz::TiePointResult laidOut = fz::runTiePointJob(grid);
    if (!laidOut.status.ok() || state.firstPixels.empty()) {
        std::fprintf(stderr, "cannot set up: %s\n", laidOut.status.message.c_str());
        return 1;
    }
    // The points whose windows lie on both rasters, which every part below
    // can cut.
    const fz::bench::RawPoint widest(state.firstPixels, state.secondPixels, truthMapping().h,
                                     templateSide, widestSearch, threshold);
    for (const fz::TiePointRecord& r : laidOut.points)
        if (r.status != fz::PointStatus::outside && widest.fits(r.x1, r.y1))
            state.points.push_back({r.x1, r.y1});
    std::fprintf(stderr, "wrote the pair and laid out %zu of %zu points in %.1f s; %u cores\n",
                 state.points.size(), laidOut.points.size(), fz::bench::secondsSince(start),
                 std::thread::hardware_concurrency());

    benchmark::internal::Benchmark* bare = benchmark::RegisterBenchmark("bare_job", bareJob)
                                               ->ArgNames({"points", "template", "search"})
                                               ->Unit(benchmark::kMillisecond);
    benchmark::internal::Benchmark* raw =
        fz::bench::onOneOpenCVThread(benchmark::RegisterBenchmark("raw_parts", rawParts))
            ->ArgNames({"template", "search"})
            ->Unit(benchmark::kMillisecond);
    for (const auto& sides : pointGeometries) {
        bare->Args({1, sides[0], sides[1]})->Args({repeats, sides[0], sides[1]});
        raw->Args({sides[0], sides[1]});
    }
    for (const char* imageClass : {"CFZImage_Memory", "CFZImage_GDAL"})
        benchmark::RegisterBenchmark((std::string("job/") + imageClass).c_str(), defaultJob,
                                     imageClass)
            ->ArgName("threads")
            ->Arg(1)->Arg(2)->Arg(4)->Arg(8)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);

    // Before any thread of ours has run, each in a child of its own.
    const double one = jobMemoryMiB(memoryJob(1)), eight = jobMemoryMiB(memoryJob(8));
    const std::array<double, 3> big = bigPairMemoryMiB();

    Collector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double n = double(state.points.size());
    std::printf("\nper point, one thread, OpenCV serial on both sides: the engine's marginal "
                "cost (no round trip or model) against its raw parts (target at most 1.05 x):\n");
    for (const auto& sides : pointGeometries) {
        const std::string size =
            "template:" + std::to_string(sides[0]) + "/search:" + std::to_string(sides[1]);
        const double perPoint = (reporter.secondsOf("bare_job/points:" + std::to_string(repeats) + "/" + size) -
                                 reporter.secondsOf("bare_job/points:1/" + size)) /
                                ((repeats - 1) * n);
        const double rawPerPoint = reporter.secondsOf("raw_parts/" + size) / n;
        if (perPoint > 0 && rawPerPoint > 0)
            std::printf("  %d in %d: engine %.1f us, raw parts %.1f us: %.3f x\n", sides[0],
                        sides[1], perPoint * 1e6, rawPerPoint * 1e6, perPoint / rawPerPoint);
    }
    printThreads(reporter, "CFZImage_Memory");
    printThreads(reporter, "CFZImage_GDAL");

    std::printf("peak resident memory a job adds, in-memory class: %.1f MiB on 1 thread, %.1f MiB on "
                "8 (the 4 MiB working image of each raster held once)\n",
                one, eight);
    std::printf("peak resident memory a job adds, file-backed class, 30000 x 30000 pair: %.1f MiB "
                "for one point on 1 thread, %.1f MiB for 1600 points on 8 threads (GDAL's block "
                "cache at its default limit, %lld MiB here), %.1f MiB with the cache held to "
                "64 MiB\n",
                big[0], big[1], static_cast<long long>(GDALGetCacheMax64() >> 20), big[2]);

    const char* peers = std::getenv("FZ_BENCH_PEERS");
    if (peers == nullptr || std::string(peers) != "0") {
        const std::vector<PeerRate> rates = runPeers();
        const double ours = pointsPerSecond(reporter, jobName("CFZImage_Memory", 1),
                                            double(jobRepeats) * n);
        std::printf("\nbeside Python peers, one thread each, on the same %zu points, every one "
                    "doing the round trip (bench/peers_tie_points.py says what each does):\n"
                    "  ours (default job): pyramid then least squares, turned search windows, "
                    "round trip and model: %.0f points/s, median error %.3f px\n",
                    setup->points.size(), ours, engineMedianError());
        for (const PeerRate& peer : rates)
            std::printf("  %-20s %8.0f points/s, median error %.3f px: ours %.2f x as fast\n",
                        peer.name.c_str(), peer.pointsPerSecond, peer.medianError,
                        ours / peer.pointsPerSecond);
        if (rates.empty())
            std::printf("  the peers did not run\n");
    }
    return 0;
}
