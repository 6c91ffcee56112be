/*
 * Makes the synthetic dataset, runs the tool on it and measures the outcome against the known maps
 * between its rasters. The sample's paths become the run's inputs, and the finished run is then
 * judged twice: its tie points directly, and its warped rasters by matching them again. Both
 * measurements end in the same summary of median, RMSE and worst error. Writing the dataset
 * without running the tool is a separate, shorter path.
 */
#include "SampleRun.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "SampleDataset.h"
#include "ToolRun.h"
#include "testsupport/TempFolder.h"

namespace fz {

namespace {

/// The bytes of the files in `folder` and beneath it.
double folderBytes(const std::string& folder)
{
    double bytes = 0;
    std::error_code ec;
    // With the error code, a folder that cannot be opened yields an empty walk and a sum of 0
    // instead of an exception.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec))
        if (entry.is_regular_file(ec))
            bytes += double(entry.file_size(ec));
    return bytes;
}

// `tried` counts the points attempted, `points` those accepted; the error figures, in pixels,
// cover the accepted ones only and stay 0 when there are none.
struct ErrorFigures {
    std::size_t points = 0, tried = 0;
    double median = 0, rmse = 0, worst = 0;
};

// Takes the errors by value because it sorts them.
ErrorFigures figuresOf(std::vector<double> errors, std::size_t tried)
{
    ErrorFigures f;
    f.points = errors.size();
    f.tried = tried;
    if (errors.empty())
        return f;
    std::sort(errors.begin(), errors.end());
    // The upper middle for an even count: errors 1, 2, 3, 10 give 3, not 2.5.
    f.median = errors[errors.size() / 2];
    f.worst = errors.back();
    double sum = 0;
    for (double e : errors)
        sum += e * e;
    // Errors 3 and 4 give sqrt(25 / 2), about 3.54. The early return above keeps the count from
    // being 0 here.
    f.rmse = std::sqrt(sum / errors.size());
    return f;
}

/// Each accepted tie point against where the truth puts it.
ErrorFigures tiePointErrors(const SampleDataset& sample, const DatasetResult& result)
{
    std::vector<double> errors;
    std::size_t tried = 0;
    for (const PairResult& pair : result.pairs) {
        for (const TiePointRecord& r : pair.result.points) {
            // Counted before the status test, so that rejected points lower the accepted share
            // that is printed.
            ++tried;
            if (r.status != PointStatus::accepted)
                continue;
            double x = 0, y = 0;
            // The pair's indices are used on the sample's own list, so the run's rasters must be
            // the sample's, in the same order. The truth carries the point from the first raster
            // through the texture's frame into the second; the distance from there to the matched
            // point is the error.
            sample.truth(pair.first, pair.second, r.x1, r.y1, x, y);
            errors.push_back(std::hypot(r.x2 - x, r.y2 - y));
        }
    }
    return figuresOf(errors, tried);
}

/// Each co-registered raster matched against the pair's first raster, which
/// is what the truth says it must show pixel for pixel: every shift found is
/// an error of the co-registration.
ErrorFigures registrationErrors(const ToolRun& run, const ToolOptions& options)
{
    std::vector<double> errors;
    std::size_t tried = 0;
    for (std::size_t n = 0; n < run.result().pairs.size(); ++n) {
        const PairResult& pair = run.result().pairs[n];
        const std::string warped = run.warpedPath(pair);
        // A pair without a warped file on disk adds neither errors nor tries.
        if (!std::filesystem::exists(warped))
            continue;
        TiePointJob job;
        // The run's own settings and factor are kept, so the check matches as the run did except
        // for the changes below.
        job.settings = options.job.settings;
        job.first.factor = job.second.factor = options.job.factor;
        job.first.path = run.plan().rasters[pair.first].path;
        job.second.path = warped;
        job.first.imageClass = job.second.imageClass = "CFZImage_GDAL";
        // Both rasters should share one pixel grid, so a point is expected at its own coordinates
        // in the warped raster, and no model is asked for.
        job.mapping = Mapping::identity();
        job.settings.model = ModelKind::none;
        // The check measures the shift left at each point the run matched,
        // between two rasters that must agree pixel for pixel: a match back
        // would only repeat that measure, at the cost of half the check.
        job.settings.forwardBackward = false;
        // The planned points are in the first raster's pixels, which are the warped raster's too,
        // so they serve again unchanged. The plan's entry is found by its two raster indices, not
        // by its position in the results.
        for (const PlannedPair& planned : run.plan().pairs)
            if (planned.first == pair.first && planned.second == pair.second)
                job.points = planned.points;
        const TiePointResult check = runTiePointJob(job);
        for (const TiePointRecord& r : check.points) {
            ++tried;
            // Under the identity, the distance between the two matched positions is the whole
            // error: (100, 50) found at (100.3, 50.4) counts as 0.5 px.
            if (r.status == PointStatus::accepted)
                errors.push_back(std::hypot(r.x2 - r.x1, r.y2 - r.y1));
        }
    }
    return figuresOf(errors, tried);
}

}  // namespace

int writeSampleOnly(const ToolOptions& options)
{
    std::error_code ec;
    // The error code is not looked at here: a folder that could not be made shows up as a failed
    // write below.
    std::filesystem::create_directories(options.writeSampleFolder, ec);
    SampleDataset sample;
    std::string error;
    if (!sample.write(options.writeSampleFolder, options.sampleSize, options.sampleRasters,
                      error)) {
        std::fprintf(stderr, "fz-tiepoints: --write-sample: %s\n", error.c_str());
        return exitReadWrite;
    }
    // Only the paths go to stdout, one a line, while errors go to stderr, so the list can be piped
    // on.
    for (const SampleRaster& r : sample.rasters())
        std::printf("%s\n", r.path.c_str());
    return exitDone;
}

int runSample(const ToolOptions& given)
{
    // A copy, since the rasters and output paths are filled in below; `given` still tells at the
    // end whether the user named a folder.
    ToolOptions options = given;
    std::string folder = options.sampleFolder;
    std::error_code ec;
    if (folder.empty())
        folder = testing::TempFolder("fz-tiepoints-sample").release();
    else
        std::filesystem::create_directories(folder, ec);
    SampleDataset sample;
    std::string error;
    if (folder.empty() || !sample.write(folder, options.sampleSize, options.sampleRasters, error)) {
        std::fprintf(stderr, "fz-tiepoints: cannot write the sample dataset%s%s\n",
                     folder.empty() ? "" : ": ", error.c_str());
        return exitReadWrite;
    }
    std::printf("sample dataset in %s:\n", folder.c_str());
    for (const SampleRaster& r : sample.rasters()) {
        // Appended in the sample's order, which the comparison with the truth relies on to use the
        // run's raster indices.
        options.rasters.push_back(r.path);
        std::printf("  %s\n", r.description.c_str());
    }
    // Puts the listing out before the run starts, even where stdout is a fully buffered pipe.
    std::fflush(stdout);
    // Fills in only the outputs the user left empty, so a path given on the command line wins over
    // the sample folder.
    auto into = [&](std::string& output, const char* name) {
        if (output.empty())
            output = folder + "/" + name;
    };
    into(options.csv, "tie_points.csv");
    into(options.vectors, "tie_points.gpkg");
    into(options.vrtFolder, "gcp");
    into(options.warpFolder, "warped");
    into(options.png, "tie_points.png");

    ToolRun run(options);
    const int status = run.execute();
    // A run with too few matches is still measured, as its figures show how far it got; any other
    // failure ends here with its own status.
    if (status != exitDone && status != exitTooFewMatches)
        return status;
    const ErrorFigures points = tiePointErrors(sample, run.result());
    // Needs the warped files on disk, so it comes after execute(), and it matches every one of
    // them again.
    const ErrorFigures warped = registrationErrors(run, options);
    std::printf("tie points against the truth: %zu of %zu accepted (%.1f %%), error median "
                "%.3f px, RMSE %.3f px, worst %.3f px\n",
                points.points, points.tried,
                points.tried ? 100.0 * points.points / points.tried : 0.0, points.median,
                points.rmse, points.worst);
    std::printf("co-registered rasters against the truth: RMSE %.3f px, median %.3f px, worst "
                "%.3f px over %zu points\n",
                warped.rmse, warped.median, warped.worst, warped.points);
    std::printf("outputs: %s/tie_points.csv, tie_points.gpkg, tie_points.png, gcp/*.vrt, "
                "warped/*.tif\n", folder.c_str());
    // The temporary folder is kept for the user to look at the outputs;
    // the summary says how large it is and how to be rid of it.
    if (given.sampleFolder.empty())
        std::printf("the sample and its outputs (%.0f MB) stay in %s until you remove it: "
                    "rm -r %s (or give --sample DIR)\n", folderBytes(folder) / 1e6,
                    folder.c_str(), folder.c_str());
    // Too few matches is still reported to the caller after the summary; the measured errors
    // themselves do not change the status.
    return status;
}

}  // namespace fz
