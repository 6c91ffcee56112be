// Tie points over a dataset through the fz API: plans the overlapping pairs
// of the rasters given (from their georeferencing, or consecutive pairs for
// rasters without), matches every pair with the library's defaults, writes
// the points as CSV and prints each pair's fitted model and status.
//
//   match_dataset POINTS.csv RASTER RASTER...
//
// Exits 1 with the status message when the dataset cannot be planned or run
// or the CSV cannot be written.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "FZStatus.h"
#include "FZTiePointDataset.h"
#include "FZTiePoints.h"

namespace matchdataset {
namespace {

constexpr double degreesPerRadian = 57.29577951308232;

int fail(const char* step, const fz::Status& status)
{
    std::fprintf(stderr, "match_dataset: %s: %s: %s\n", step, fz::statusKindName(status.kind),
                 status.message.c_str());
    return 1;
}

long acceptedPoints(const fz::TiePointResult& result)
{
    return std::count_if(result.points.begin(), result.points.end(),
                         [](const fz::TiePointRecord& r) {
                             return r.status == fz::PointStatus::accepted;
                         });
}

// The model maps the first raster's full-resolution pixels to the second's.
void printPair(const fz::DatasetPlan& plan, const fz::PairResult& pair)
{
    const fz::TiePointResult& result = pair.result;
    std::printf("%s -> %s: %ld of %zu points accepted, status %s\n",
                plan.rasters[pair.first].path.c_str(), plan.rasters[pair.second].path.c_str(),
                acceptedPoints(result), result.points.size(),
                fz::statusKindName(result.status.kind));
    const fz::FittedModel& m = result.model;
    if (m.kind == fz::ModelKind::none) {
        std::printf("  no model%s%s\n", m.note.empty() ? "" : ": ", m.note.c_str());
        return;
    }
    std::printf("  %s model: shift (%.3f, %.3f) px, rotation %.4f deg, scale %.5f x %.5f, "
                "shear %.5f; RMSE %.3f px over %zu inliers\n",
                m.kind == fz::ModelKind::affine ? "affine" : "projective", m.shiftX, m.shiftY,
                m.rotation * degreesPerRadian, m.scaleX, m.scaleY, m.shear, m.rmse, m.inliers);
}

}  // namespace
}  // namespace matchdataset

using namespace matchdataset;

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: match_dataset POINTS.csv RASTER RASTER...\n");
        return 2;
    }
    const std::string csvPath = argv[1];
    const std::vector<std::string> rasters(argv + 2, argv + argc);

    // The plan reads each raster's size and georeferencing once and lays a
    // grid of points over every overlap; its notes say what it left out.
    const fz::DatasetPlan plan = fz::planDataset(rasters, fz::PlanOptions());
    if (!plan.status.ok())
        return fail("plan", plan.status);
    for (const std::string& note : plan.notes)
        std::printf("note: %s\n", note.c_str());

    // Every pair on every core, with the default matcher chain and model.
    const fz::DatasetResult result = fz::runDataset(plan, fz::DatasetJob());
    for (const fz::PairResult& pair : result.pairs)
        printPair(plan, pair);
    if (!result.status.ok())
        return fail("run", result.status);

    const fz::Status written = fz::writeTiePointCsv(csvPath, plan, result);
    if (!written.ok())
        return fail("csv", written);
    std::printf("%zu pairs in %.2f s, points written to %s\n", result.pairs.size(),
                result.seconds, csvPath.c_str());
    return 0;
}
