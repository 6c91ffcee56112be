// How far the block matchers' results lie from the truth, on rasters whose
// correspondence is known exactly, read at s = 4 through the public
// interface as a caller reads them.
//
//   fz_accuracy_study write DIR          writes the study's rasters into DIR
//   fz_accuracy_study measure DIR LABEL  matches on them, prints the tables
//   fz_accuracy_study precision DIR4 DIR3 OUT
//                                        the least-squares and cross-band
//                                        matchers beside the peers, read at
//                                        s = 4 from DIR4 and s = 3 from DIR3,
//                                        into OUT (precision_study.h)
//
// studies/accuracy_study.sh runs all three, measuring once on the bare rasters and
// once after it has added AVERAGE overviews.
//
// One scene (writeSceneRaster: band-limited at full resolution, 1/f^2 power)
// is written under several poses, 2052 x 2052 full-resolution pixels each:
// - reference.tif, the scene as it is; every search window comes from it;
// - shift_X_Y.tif, the scene moved by X and Y whole full-resolution pixels
//   (0 to 3 each): a quarter of a working pixel per step at s = 4;
// - turn_N.tif, the scene turned by a few degrees about a point of its own;
// - wide_N.tif, the same turned by 20 degrees, where the bias that a turn
//   draws from decimation's half-pixel offset is large enough to see.
// Each point takes a 64 x 64 template from a shifted or turned raster, with
// the turned ones cut at their turn so that the template shows the scene
// upright, and a 96 x 96 search window from the reference, centred up to
// 8 working pixels off the true place. The truth is where the template's
// centre lies in the reference; errors are full-resolution pixels.
//
// Every pair is matched by the template matcher with and without the
// parabola refinement, the sub-pixel matcher, and the pyramid matcher with
// and without it. A table per image class gives, per matcher and kind of
// pair, RMSE and mean (bias) of the errors in x and y over the matches that
// did not fail, the share within 0.5 full-resolution pixel, the share more
// than a working pixel off, and the share that failed (coefficient 0). The
// two image classes read the same working pixels, so their tables should
// agree; a difference points at one class's reads.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gdal.h>

#include "CFZImage.h"
#include "CFZImageBlockMatch.h"
#include "CFZLocalImage.h"
#include "FZTiePoints.h"
#include "bench_rasters.h"
#include "precision_study.h"
#include "seconds_since.h"
#include "study_poses.h"

namespace fz::bench {
namespace {

using fz::bench::Kind;
using fz::bench::kindCount;
using fz::bench::kindNames;
using fz::bench::rasterSize;
using fz::bench::Point;
using fz::bench::Pose;
using fz::bench::rasterPath;
using fz::bench::studyPoses;
using fz::bench::shifted;
using fz::bench::turned;

constexpr double downScale = 4;
constexpr int templateSide = 64;
constexpr int searchSide = 96;
/// How far the search window's centre may lie from the truth, full-resolution.
constexpr double searchSlack = 8 * downScale;

const char* const referenceName = "reference";

unsigned threadCount() { return std::max(1u, std::min(8u, std::thread::hardware_concurrency())); }

/// The reference and every posed raster, written by a few threads at once.
int writeRasters(const std::string& dir)
{
    GDALAllRegister();
    std::vector<Pose> rasters = studyPoses();
    rasters.push_back({referenceName, {}, shifted, 0, 0});
    std::atomic<size_t> next{0};
    std::atomic<bool> ok{true};
    std::vector<std::thread> writers;
    for (unsigned t = 0; t < threadCount(); ++t)
        writers.emplace_back([&] {
            for (size_t k; (k = next++) < rasters.size();)
                if (!fz::bench::writeSceneRaster(rasterPath(dir, rasters[k].name), rasterSize,
                                               rasters[k].pose))
                    ok = false;
        });
    for (std::thread& writer : writers)
        writer.join();
    return ok ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Measuring.

/// One way of matching: a matcher class and the refinement flag.
struct Method {
    const char* label;
    const char* className;
    bool refine;
};

const Method methods[] = {
    {"template", "CFZImageBlockMatch_template", false},
    {"template + parabola", "CFZImageBlockMatch_template", true},
    {"subPixel", "CFZImageBlockMatch_subPixel", false},
    {"pyramid", "CFZImageBlockMatch_pyramid", false},
    {"pyramid + parabola", "CFZImageBlockMatch_pyramid", true},
};
constexpr int methodCount = int(sizeof methods / sizeof methods[0]);

const char* const imageClasses[] = {"CFZImage_GDAL", "CFZImage_Memory"};

/// Errors of one method on one kind of pair, in full-resolution pixels.
struct Tally {
    long count = 0, failed = 0, within = 0, gross = 0;
    double sumX = 0, sumY = 0, squaresX = 0, squaresY = 0;

    void add(const MATCH_POINT& result, const Point& truth)
    {
        ++count;
        if (result.coefficient == 0) {
            ++failed;
            return;
        }
        const double ex = result.x - truth.trueX, ey = result.y - truth.trueY;
        sumX += ex;
        sumY += ey;
        squaresX += ex * ex;
        squaresY += ey * ey;
        const double distance = std::hypot(ex, ey);
        within += distance <= 0.5;
        gross += distance > downScale;
    }

    void merge(const Tally& other)
    {
        count += other.count, failed += other.failed, within += other.within;
        gross += other.gross;
        sumX += other.sumX, sumY += other.sumY;
        squaresX += other.squaresX, squaresY += other.squaresY;
    }
};

/// Tallies of every method for every kind of pair.
struct Tallies {
    Tally of[methodCount][kindCount];

    void merge(const Tallies& other)
    {
        for (int m = 0; m < methodCount; ++m)
            for (int kind = 0; kind < kindCount; ++kind)
                of[m][kind].merge(other.of[m][kind]);
    }
};

using ImagePtr = fz::ImageHandle;
using LocalPtr = fz::LocalImageHandle;
using MatcherPtr = fz::MatcherHandle;

ImagePtr openImage(const char* className, const std::string& path)
{
    return fz::openImage(className, path, downScale);
}

/// Matches `points` of one posed raster with every method; false when an
/// image does not open or a window cannot be made.
bool measurePoints(const char* imageClass, const std::string& dir, const Pose& pose,
                   const std::vector<Point>& points, Tallies& tallies)
{
    ImagePtr reference = openImage(imageClass, rasterPath(dir, referenceName));
    ImagePtr posed = openImage(imageClass, rasterPath(dir, pose.name));
    if (!reference || !posed)
        return false;
    MatcherPtr matchers[methodCount];
    for (int m = 0; m < methodCount; ++m)
        if (!(matchers[m] = fz::makeMatcher(methods[m].className)))
            return false;
    for (const Point& point : points) {
        LocalPtr templ(pose.kind != shifted
                           ? posed->getRotatedLocalImage(point.templX, point.templY,
                                                         pose.pose.angle, templateSide,
                                                         templateSide)
                           : posed->getLocalImageAt(point.templX, point.templY, templateSide,
                                                    templateSide));
        LocalPtr search(
            reference->getLocalImageAt(point.searchX, point.searchY, searchSide, searchSide));
        if (!templ || !search)
            return false;
        for (int m = 0; m < methodCount; ++m) {
            MATCH_POINT result{};
            matchers[m]->match(templ.get(), search.get(), result, methods[m].refine);
            tallies.of[m][pose.kind].add(result, point);
        }
    }
    return true;
}

/// Every point of every posed raster, spread over a few threads that each
/// open images and matchers of their own.
bool measureClass(const char* imageClass, const std::string& dir, Tallies& total)
{
    struct Job {
        const Pose* pose;
        std::vector<Point> points;
    };
    std::vector<Job> jobs;
    const std::vector<Pose> poses = studyPoses();
    unsigned seed = 1;
    for (const Pose& pose : poses)
        jobs.push_back({&pose, fz::bench::pointsFor(pose, seed++, searchSlack)});
    const unsigned threads = threadCount();
    std::vector<Tallies> partial(threads);
    std::vector<char> ok(threads, 1);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            // Points are dealt round-robin within each raster, so every
            // thread gets its share of the slow turned rasters.
            for (const Job& job : jobs) {
                std::vector<Point> mine;
                for (size_t k = t; k < job.points.size(); k += threads)
                    mine.push_back(job.points[k]);
                if (!measurePoints(imageClass, dir, *job.pose, mine, partial[t]))
                    ok[t] = 0;
            }
        });
    for (std::thread& worker : workers)
        worker.join();
    for (unsigned t = 0; t < threads; ++t) {
        if (!ok[t])
            return false;
        total.merge(partial[t]);
    }
    return true;
}

double share(long part, long whole) { return whole > 0 ? 100.0 * double(part) / double(whole) : 0; }

void printTable(const char* imageClass, const Tallies& tallies)
{
    std::printf("\n%s, s = %g, template %d x %d, search %d x %d working pixels.\n"
                "Errors in full-resolution pixels over the matches that did not fail;\n"
                "within 0.5 = error at most 0.5 full-resolution pixel (1/%g working pixel)\n"
                "in distance; gross = more than 1 working pixel off (counted in the RMSE).\n\n",
                imageClass, downScale, templateSide, templateSide, searchSide, searchSide,
                2 * downScale);
    std::printf("| matcher | pairs | n | RMSE x | RMSE y | bias x | bias y | within 0.5 | "
                "gross | failed |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    for (int kind = 0; kind < kindCount; ++kind)
        for (int m = 0; m < methodCount; ++m) {
            const Tally& t = tallies.of[m][kind];
            const long good = t.count - t.failed;
            const double n = good > 0 ? double(good) : 1;
            std::printf("| %s | %s | %ld | %.3f | %.3f | %+.3f | %+.3f | %.1f %% | %.1f %% | "
                        "%.1f %% |\n",
                        methods[m].label, kindNames[kind], t.count, std::sqrt(t.squaresX / n),
                        std::sqrt(t.squaresY / n), t.sumX / n, t.sumY / n,
                        share(t.within, good), share(t.gross, good), share(t.failed, t.count));
        }
}

/// Nearest-neighbour decimation would take each working pixel from the
/// full-resolution pixel half a pixel right of and below its centre (s even),
/// so every window would show the scene shifted by h = (0.5, 0.5). A
/// template turned by a against the search window carries its h into the
/// reference turned back: the match would land at (R(-a) - I) h from the
/// truth. The reads average instead, so the measured biases stay far below
/// these.
void printDecimationBias()
{
    std::printf("\nNearest decimation's half-pixel offset would give these biases (the reads "
                "average, with or without overviews):");
    for (int kind = turned; kind < kindCount; ++kind) {
        double x = 0, y = 0;
        int points = 0;
        for (const Pose& pose : studyPoses())
            if (pose.kind == kind) {
                const double c = std::cos(pose.pose.angle), s = std::sin(pose.pose.angle);
                x += pose.points * 0.5 * (c + s - 1);
                y += pose.points * 0.5 * (c - s - 1);
                points += pose.points;
            }
        std::printf("%s %s (%+.3f, %+.3f)", kind == turned ? "" : ",", kindNames[kind],
                    x / points, y / points);
    }
    std::printf(".\n");
}

/// How many overviews band 1 of the reference raster has; -1 when it does
/// not open.
int overviewCount(const std::string& dir)
{
    GDALDatasetH dataset = GDALOpen(rasterPath(dir, referenceName).c_str(), GA_ReadOnly);
    if (dataset == nullptr)
        return -1;
    const int count = GDALGetOverviewCount(GDALGetRasterBand(dataset, 1));
    GDALClose(dataset);
    return count;
}

int measure(const std::string& dir, const std::string& label)
{
    std::printf("## %s\n", label.c_str());
    // GDALAllRegister, which every image's open calls, is not safe in two
    // threads while the drivers are still being registered (its WMS driver
    // then crashes): register them here, before any thread opens an image.
    GDALAllRegister();
    std::printf("\nThe rasters have %d overview levels.\n", overviewCount(dir));
    const auto start = std::chrono::steady_clock::now();
    for (const char* imageClass : imageClasses) {
        Tallies tallies;
        if (!measureClass(imageClass, dir, tallies)) {
            std::fprintf(stderr, "%s: cannot open the rasters in %s or cut windows\n",
                         imageClass, dir.c_str());
            return 1;
        }
        printTable(imageClass, tallies);
    }
    printDecimationBias();
    std::printf("\n(measured in %.1f s)\n\n", fz::bench::secondsSince(start));
    return 0;
}

int usage()
{
    std::fprintf(stderr, "usage: fz_accuracy_study write DIR\n"
                         "       fz_accuracy_study measure DIR LABEL\n"
                         "       fz_accuracy_study precision DIR4 DIR3 OUTDIR\n");
    return 2;
}

}  // namespace
}  // namespace fz::bench

using namespace fz::bench;

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "write") == 0)
        return writeRasters(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "measure") == 0)
        return measure(argv[2], argv[3]);
    if (argc == 5 && std::strcmp(argv[1], "precision") == 0) {
        GDALAllRegister();
        return fz::bench::measurePrecision(argv[2], argv[3], argv[4]);
    }
    return usage();
}
