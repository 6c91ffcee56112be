// Fuzz target: the joint adjustment over records that come from the input: a
// plan of a few rasters (geotransforms sane, singular, not finite or huge,
// CRSs that differ), pairs that name any raster, points anywhere with any
// sigma and status, references and ground control points that may name no
// raster of the plan, and settings at and beyond their limits. The rasters
// are never opened: the adjustment works on the records alone.
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "FZAdjust.h"
#include "FuzzInput.h"
#include "FuzzWindows.h"

using namespace fz::fuzz;

namespace {

const int side = 200;

/// True one time in `n`, and never for the zero bytes of a short input: most
/// runs build a dataset the adjustment can work on, each hostile part
/// reached on its own.
bool rarely(FuzzInput& in, int n)
{
    return in.choice(n) == n - 1;
}

std::string rasterName(int index)
{
    return "raster" + std::to_string(index) + ".tif";
}

fz::RasterInfo rasterFrom(FuzzInput& in, int index)
{
    fz::RasterInfo info;
    info.path = rasterName(index);
    info.width = rarely(in, 32) ? in.anyInt() : side;
    info.height = rarely(in, 32) ? in.anyInt() : side;
    info.georeferenced = !rarely(in, 64);
    const double pixel = rarely(in, 32) ? in.factor() : 1;
    // Tiles of a row, overlapping by half, their origins a few pixels off.
    info.geotransform = {500000 + index * side * pixel / 2 + in.coordinate(-3, 3) * pixel,
                         pixel, rarely(in, 64) ? in.anyDouble() : 0,
                         5000000 + in.coordinate(-3, 3) * pixel,
                         rarely(in, 64) ? in.anyDouble() : 0, -pixel};
    if (rarely(in, 64))
        info.crs = in.flag() ? "EPSG:4326" : "EPSG:32633";
    return info;
}

fz::TiePointRecord pointFrom(FuzzInput& in, const fz::DatasetPlan& plan, std::size_t first,
                             std::size_t second)
{
    fz::TiePointRecord r;
    r.x1 = in.coordinate(0, side);
    r.y1 = in.coordinate(0, side);
    // Near where the two rows' recorded origins put the same ground.
    const double dx = (plan.rasters[second].geotransform[0] - plan.rasters[first].geotransform[0]) /
                      plan.rasters[first].geotransform[1];
    r.x2 = r.x1 - dx + in.coordinate(-1, 1);
    r.y2 = r.y1 + in.coordinate(-1, 1);
    if (in.flag())
        r.sigmaX = r.sigmaY = rarely(in, 16) ? in.anyDouble() : in.realIn(0, 1);
    r.status = rarely(in, 32) ? fz::PointStatus(in.choice(8)) : fz::PointStatus::accepted;
    return r;
}

/// Index `count` names no raster: a pair or a reference beyond the plan.
std::size_t rasterIndex(FuzzInput& in, int count)
{
    return static_cast<std::size_t>(rarely(in, 64) ? count + in.choice(3) : in.choice(count));
}

void recordsFrom(FuzzInput& in, fz::DatasetPlan& plan, fz::DatasetResult& result)
{
    plan.status = {};
    result.status = {};
    // Zero bytes, the commonest input, make a dataset worth adjusting.
    const int rasters = rarely(in, 32) ? in.intIn(0, 1) : in.intIn(2, 6);
    for (int i = 0; i < rasters; ++i)
        plan.rasters.push_back(rasterFrom(in, i));
    const int pairs = rasters == 0 ? 0 : rarely(in, 32) ? 0 : in.intIn(1, 8);
    for (int p = 0; p < pairs; ++p) {
        fz::PairResult pair;
        pair.first = rasterIndex(in, rasters);
        pair.second = rarely(in, 16) ? rasterIndex(in, rasters)
                                        : (pair.first + 1) % static_cast<std::size_t>(rasters);
        pair.result.status = {};
        const int points = rarely(in, 32) ? in.intIn(0, 3) : in.intIn(4, 40);
        const bool known = pair.first < plan.rasters.size() && pair.second < plan.rasters.size();
        for (int i = 0; i < points && known; ++i)
            pair.result.points.push_back(pointFrom(in, plan, pair.first, pair.second));
        result.pairs.push_back(pair);
    }
}

fz::AdjustSettings settingsFrom(FuzzInput& in, int rasters)
{
    fz::AdjustSettings s;
    s.model = fz::AdjustModel(rarely(in, 16) ? in.choice(4) : 1 + in.choice(3));
    s.loss = in.flag() ? fz::AdjustLoss::huber : fz::AdjustLoss::cauchy;
    if (rarely(in, 16))
        s.lossScale = in.factor();
    if (rarely(in, 16))
        s.defaultSigma = in.factor();
    if (rarely(in, 16))
        s.minimumSigma = in.choice(2) ? in.anyDouble() : in.realIn(0, 0.1);
    s.maxIterations = rarely(in, 32) ? in.anyInt() : in.intIn(1, 20);
    s.computeSigma = in.flag();
    for (int i = in.intIn(0, 2); i > 0; --i)
        s.references.push_back(rasterName(static_cast<int>(rasterIndex(in, rasters))));
    for (int i = rarely(in, 16) ? in.intIn(1, 4) : 0; i > 0; --i) {
        fz::GroundControlPoint g;
        g.raster = rasterName(static_cast<int>(rasterIndex(in, rasters)));
        g.x = in.coordinate(0, side);
        g.y = in.coordinate(0, side);
        g.mapX = 500000 + in.coordinate(0, side);
        g.mapY = 5000000 - in.coordinate(0, side);
        if (rarely(in, 16))
            g.sigma = in.anyDouble();
        s.control.push_back(g);
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    fz::DatasetPlan plan;
    fz::DatasetResult result;
    recordsFrom(in, plan, result);
    const fz::AdjustSettings settings = settingsFrom(in, static_cast<int>(plan.rasters.size()));
    const fz::AdjustResult adjusted = fz::adjustDataset(plan, result, settings);
    std::ostringstream report;
    require(fz::writeAdjustReport(report, adjusted).ok(), "the report cannot be written");
    if (!adjusted.status.ok()) {
        require(!adjusted.status.message.empty(), "a refusal without a message");
        return 0;
    }
    require(adjusted.rasters.size() == plan.rasters.size(), "not one correction per raster");
    require(adjusted.pairs.size() == result.pairs.size(), "not one figure per pair");
    for (const fz::RasterCorrection& c : adjusted.rasters) {
        require(std::isfinite(c.shiftX) && std::isfinite(c.shiftY) &&
                    std::isfinite(c.rmsBefore) && std::isfinite(c.rmsAfter),
                "a correction or residual that is not finite");
        require(c.component == std::numeric_limits<std::size_t>::max() ||
                    c.component < adjusted.components.size(),
                "a raster in a component that is not there");
    }
    for (const fz::AdjustComponent& component : adjusted.components)
        for (std::size_t r : component.rasters)
            require(r < plan.rasters.size(), "a component holding a raster beyond the plan");
    return 0;
}
