#include "TiePointRun.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "FZTiePoints.h"

namespace tiepoints {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/// Grid points of the first raster, kept a tenth of its size plus half the
/// template from its edges, so that a turned or scaled second raster of the
/// same extent still holds their templates (the engine cuts a search window
/// to the part of the second raster there is).
/// The points lie on multiples of the factor, so that with an even template
/// the template's corner falls on a working-pixel corner: at a whole factor
/// GDAL reads such a window from the overview pixel for pixel, while a
/// corner between overview pixels is moved to the nearest one, half a
/// working pixel off.
std::vector<TiePoint> gridPoints(double width, double height, const MatchSettings& settings)
{
    const double s = settings.downScale;
    const double marginX = width / 10 + settings.templateWidth * s / 2;
    const double marginY = height / 10 + settings.templateHeight * s / 2;
    auto along = [s](double margin, double extent, int i, int count) {
        const double step = count > 1 ? (extent - 2 * margin) / (count - 1) : 0;
        return std::round((count > 1 ? margin + step * i : extent / 2) / s) * s;
    };
    std::vector<TiePoint> points;
    for (int r = 0; r < settings.rows; ++r) {
        for (int c = 0; c < settings.columns; ++c) {
            TiePoint p;
            p.point = int(points.size());
            p.x1 = along(marginX, width, c, settings.columns);
            p.y1 = along(marginY, height, r, settings.rows);
            points.push_back(p);
        }
    }
    return points;
}

/// The example's guess as the engine's mapping.
fz::Mapping mappingOf(const AffineMap& map)
{
    return fz::Mapping::affine(map.a11, map.a12, map.tx, map.a21, map.a22, map.ty);
}

PointStatus statusOf(fz::PointStatus status)
{
    switch (status) {
    case fz::PointStatus::accepted: return PointStatus::accepted;
    case fz::PointStatus::outside: return PointStatus::outside;
    default: return PointStatus::rejected;
    }
}

/// One job of the engine per other raster: the grid's points, the chosen
/// matcher alone (no round trip, no model), on every core.
fz::TiePointJob jobFor(const std::string& first, const MatchSettings& settings,
                       const std::vector<TiePoint>& grid, const AffineMap& toOther)
{
    fz::TiePointJob job;
    job.first = {first, settings.imageClass, settings.downScale};
    job.second = job.first;
    job.settings.templateWidth = settings.templateWidth;
    job.settings.templateHeight = settings.templateHeight;
    job.settings.searchWidth = settings.searchWidth;
    job.settings.searchHeight = settings.searchHeight;
    fz::MatchStep step{settings.matcherClass, settings.refine, -1};
    if (settings.matcherClass == "CFZImageBlockMatch_lsm")
        step.matcherThreshold = settings.maxSigma;
    step.affineFit = settings.affine;
    job.settings.chain = {step};
    job.settings.threshold = settings.threshold;
    job.mapping = mappingOf(toOther);
    job.settings.forwardBackward = false;
    job.settings.model = fz::ModelKind::none;
    for (const TiePoint& p : grid)
        job.points.push_back({p.x1, p.y1});
    return job;
}

}  // namespace

bool matchTiePoints(const std::vector<std::string>& paths, const MatchSettings& settings,
                    RunResult& result)
{
    fz::ImageHandle first = fz::openImage(settings.imageClass, paths[0], settings.downScale);
    if (!first) {
        std::fprintf(stderr, "cannot open %s as a raster (class %s, factor %g)\n",
                     paths[0].c_str(), settings.imageClass.c_str(), settings.downScale);
        return false;
    }
    if (!fz::makeMatcher(settings.matcherClass)) {
        std::fprintf(stderr, "no matcher named %s\n", settings.matcherClass.c_str());
        return false;
    }
    const double s = settings.downScale;
    const double width = first->getWidth() * s, height = first->getHeight() * s;
    const AffineMap toOther = settings.guess.about(width / 2, height / 2);
    const std::vector<TiePoint> grid = gridPoints(width, height, settings);
    fz::TiePointJob job = jobFor(paths[0], settings, grid, toOther);

    const Clock::time_point start = Clock::now();
    for (std::size_t i = 1; i < paths.size(); ++i) {
        job.second.path = paths[i];
        const fz::TiePointResult run = fz::runTiePointJob(job);
        if (!run.status.ok()) {
            std::fprintf(stderr, "%s\n", run.status.message.c_str());
            return false;
        }
        result.matchSeconds += run.matcherSeconds;
        for (std::size_t k = 0; k < grid.size(); ++k) {
            TiePoint point = grid[k];
            const fz::TiePointRecord& r = run.points[k];
            point.image = int(i);
            point.predictedX = r.predictedX;
            point.predictedY = r.predictedY;
            point.x2 = r.x2;
            point.y2 = r.y2;
            point.coefficient = r.coefficient;
            point.status = statusOf(r.status);
            result.points.push_back(point);
        }
    }
    result.seconds = secondsSince(start);
    return true;
}

}  // namespace tiepoints
