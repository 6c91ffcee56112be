// Instructions per tie point, the engine's and its raw parts', for
// callgrind, whose counts hold steady on a busy machine where timings do
// not:
//
//   fz_point_cost DIR                      (writes the scene pair into DIR)
//   valgrind --tool=callgrind fz_point_cost DIR TEMPLATE SEARCH
//   callgrind_annotate --inclusive=yes callgrind.out.<pid> |
//       grep -E 'PointWorker::match|RawPoint::run'
//
// The second call matches the same 196 points of the pair of
// bench/engine_scene.h twice: once by a job of the engine on one thread, in
// memory, with the chain the raw parts are written out from (the pyramid,
// then the template matcher) and neither round trip nor model, and once by
// the raw parts (bench/raw_point.h). Each inclusive count over 196 is the
// cost of a point; their ratio is the engine's cost of a point beside its
// raw parts.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gdal.h>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include "FZTiePoints.h"
#include "bench_rasters.h"
#include "engine_scene.h"
#include "raw_point.h"

namespace fz::bench {
namespace {

/// 14 x 14 points 96 pixels apart, whole pixels, whose windows lie on both
/// rasters at every window size measured.
std::vector<std::array<double, 2>> points()
{
    std::vector<std::array<double, 2>> all;
    for (int j = 0; j < 14; ++j)
        for (int i = 0; i < 14; ++i)
            all.push_back({400.0 + 96 * i, 400.0 + 96 * j});
    return all;
}

int measure(const std::string& dir, int templ, int search)
{
    const std::string first = dir + "/first.tif", second = dir + "/second.tif";
    TiePointJob job;
    job.first = {first, "CFZImage_Memory", 1};
    job.second = {second, "CFZImage_Memory", 1};
    job.settings.templateWidth = job.settings.templateHeight = templ;
    job.settings.searchWidth = job.settings.searchHeight = search;
    job.settings.threshold = sceneThreshold;
    job.settings.chain = matchChainNamed({"pyramid", "template"});
    job.settings.forwardBackward = false;
    job.settings.model = ModelKind::none;
    job.settings.threads = 1;
    job.mapping = truthMapping();
    job.points = points();
    const TiePointResult result = runTiePointJob(job);
    if (!result.status.ok()) {
        std::fprintf(stderr, "the job failed: %s\n", result.status.message.c_str());
        return 1;
    }

    const cv::Mat firstPixels = readWhole(first), secondPixels = readWhole(second);
    if (firstPixels.empty() || secondPixels.empty())
        return 1;
    // OpenCV's parallel loops on this thread, as the engine's workers run them.
    cv::setNumThreads(1);
    RawPoint raw(firstPixels, secondPixels, truthMapping().h, templ, search, sceneThreshold);
    double sum = 0;
    int accepted = 0;
    for (const auto& p : job.points)
        sum += raw.run(p[0], p[1]);
    for (const TiePointRecord& r : result.points)
        accepted += r.status == PointStatus::accepted;
    std::printf("%zu points, %d accepted by the engine, raw mean coefficient %.3f\n",
                job.points.size(), accepted, sum / double(job.points.size()));
    return 0;
}

}  // namespace
}  // namespace fz::bench

int main(int argc, char** argv)
{
    GDALAllRegister();
    if (argc == 2)
        return fz::bench::writeSceneRaster(std::string(argv[1]) + "/first.tif",
                                           fz::bench::sceneSize, fz::bench::ScenePose{}) &&
                       fz::bench::writeSceneRaster(std::string(argv[1]) + "/second.tif",
                                                   fz::bench::sceneSize,
                                                   fz::bench::secondPose)
                   ? 0
                   : 1;
    if (argc != 4) {
        std::fprintf(stderr, "usage: fz_point_cost DIR [TEMPLATE SEARCH]\n");
        return 2;
    }
    return fz::bench::measure(argv[1], std::atoi(argv[2]), std::atoi(argv[3]));
}
