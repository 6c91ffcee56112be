// Fuzz target: tie-point jobs whose parameters, mappings (singular, not
// finite, huge), matcher chains and point lists come from the input, over
// small rasters made once in memory: two georeferenced in different CRSs
// (one with a nodata value) and one without georeferencing.
#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gdal.h>

#include "FZTiePoints.h"
#include "FuzzGdal.h"
#include "FuzzInput.h"
#include "FuzzWindows.h"
#include "testsupport/GeoTiff.h"
#include "testsupport/ValueNoise.h"

using namespace fz::fuzz;

namespace {

const char* const utmPath = "/vsimem/fuzz_engine/utm.tif";
const char* const geographicPath = "/vsimem/fuzz_engine/geographic.tif";
const char* const plainPath = "/vsimem/fuzz_engine/plain.tif";
const int side = 96;

/// A side x side 8-bit GeoTIFF of the tests' texture, shifted by `shift`
/// pixels, with the geotransform and CRS given (none when `epsg` is 0);
/// with `nodata`, its 10 leftmost columns are nodata (0).
void writeRaster(const char* path, int shift, int epsg, const double* gt, bool nodata)
{
    fz::testing::RasterLayout layout{side, side};
    if (nodata)
        layout.noData = 0;
    if (epsg != 0) {
        layout.geoTransform = std::array<double, 6>{gt[0], gt[1], gt[2], gt[3], gt[4], gt[5]};
        layout.epsg = epsg;
    }
    std::string error;
    require(fz::testing::writeGeoTiff(path, layout, [&](int, int x, int y) {
                return nodata && x < 10 ? 0 : std::max(1, fz::testing::texture(x + shift,
                                                                               y + shift / 2));
            }, error),
            "cannot write the fuzz rasters");
}

void writeRastersOnce()
{
    // The static runs the lambda once per process, and later inputs reuse the files in memory. It
    // looks up a GDAL driver, so confineGdal() is called before it.
    static const bool written = [] {
        // In GDAL's order: left edge, pixel width, row term, top edge, column term, pixel height,
        // negative because rows run south. 96 pixels of 10 metres cover 960 metres.
        const double utm[6] = {500000, 10, 0, 5000000, 0, -10};
        // About the same ground, in degrees, a few pixels off.
        const double geographic[6] = {14.99995, 1.27e-4, 0, 45.1705, 0, -9e-5};
        writeRaster(utmPath, 0, 32633, utm, true);
        writeRaster(geographicPath, 3, 4326, geographic, false);
        writeRaster(plainPath, 5, 0, nullptr, false);
        return true;
    }();
    (void)written;
}

const char* pathFrom(FuzzInput& in)
{
    // Of eight draws one gives a path that is not written here, two each the plain and the
    // geographic raster, and three (5 to 7) the UTM one. A used-up input draws 0, the missing
    // file.
    switch (in.choice(8)) {
    case 0: return "/vsimem/fuzz_engine/missing.tif";
    case 1: case 2: return plainPath;
    case 3: case 4: return geographicPath;
    default: return utmPath;
    }
}

const char* imageClassFrom(FuzzInput& in)
{
    static const char* const names[] = {"CFZImage_GDAL", "CFZImage_Memory", "CFZImage_GDAL",
                                        "CFZImage_Memory", "CFZImage", ""};
    return names[in.choice(6)];
}

const char* matcherFrom(FuzzInput& in)
{
    static const char* const names[] = {"CFZImageBlockMatch_pyramid", "CFZImageBlockMatch_template",
                                        "CFZImageBlockMatch_subPixel", "CFZImageBlockMatch_",
                                        "CFZImageBlockMatch_template"};
    return names[in.choice(5)];
}

fz::Mapping mappingFrom(FuzzInput& in)
{
    switch (in.choice(6)) {
    case 0: return fz::Mapping();  // from the georeferencing
    case 1: return fz::Mapping::affine(0, 0, 1, 0, 0, 1);  // singular
    case 2: {
        // All nine values are read before the flag, so both kinds of mapping use up the same
        // bytes; the affine one takes the first six.
        std::array<double, 9> h{};
        for (double& v : h)
            v = in.anyDouble();
        return in.flag() ? fz::Mapping::projective(h)
                         : fz::Mapping::affine(h[0], h[1], h[2], h[3], h[4], h[5]);
    }
    case 3: {
        // The identity with a small shift and perspective. At the corner pixel (95, 95) the two
        // perspective terms change the divisor of 1 by at most 0.19, so it stays positive over the
        // raster.
        std::array<double, 9> h = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        h[2] = in.realIn(-20, 20);
        h[5] = in.realIn(-20, 20);
        h[6] = in.realIn(-1e-3, 1e-3);
        h[7] = in.realIn(-1e-3, 1e-3);
        return fz::Mapping::projective(h);
    }
    default: {
        // A rotation of up to 0.2 radians with one scale for both axes. Its determinant is s * s,
        // from 0.64 to 1.5625, so the mapping can be inverted.
        const double a = in.realIn(-0.2, 0.2), s = in.realIn(0.8, 1.25);
        return fz::Mapping::affine(s * std::cos(a), -s * std::sin(a), in.realIn(-20, 20),
                                   s * std::sin(a), s * std::cos(a), in.realIn(-20, 20));
    }
    }
}

/// A thread count the engine must refuse, or 0 (all cores): a hostile
/// count it accepts (hundreds of threads) would only make the run long, not
/// test anything more.
int hostileThreads(FuzzInput& in)
{
    const int values[] = {0, -1, INT_MIN, INT_MAX, 1 << 24, 1025};
    return values[in.choice(6)];
}

/// A grid side the engine must refuse, whatever the other side: a side of a
/// thousand points is accepted and only makes the run long (seconds of the
/// least-squares step under the fuzzer's instrumentation).
int hostileGridSide(FuzzInput& in)
{
    const int values[] = {0, -1, INT_MIN, INT_MAX, 1 << 24};
    return values[in.choice(5)];
}

fz::TiePointJob jobFrom(FuzzInput& in)
{
    fz::TiePointJob job;
    job.first = {pathFrom(in), imageClassFrom(in), in.choice(4) == 0 ? in.factor() : 1.0};
    job.second = {pathFrom(in), imageClassFrom(in), in.choice(4) == 0 ? in.factor() : 1.0};
    job.settings.templateWidth = in.side(40);
    job.settings.templateHeight = in.choice(2) == 0 ? job.settings.templateWidth : in.side(40);
    // In 64 bits: a hostile template side is near the int's limits.
    job.settings.searchWidth = int(std::clamp<std::int64_t>(std::int64_t(job.settings.templateWidth) + in.intIn(0, 24),
                                                   INT_MIN, INT_MAX));
    job.settings.searchHeight = int(std::clamp<std::int64_t>(
        std::int64_t(job.settings.templateHeight) + in.intIn(0, 24), INT_MIN, INT_MAX));
    if (in.choice(8) == 0)
        job.settings.searchWidth = in.side(64);
    if (in.choice(3) == 0) {
        job.settings.chain.clear();
        for (int steps = in.intIn(0, 3); steps > 0; --steps)
            job.settings.chain.push_back({matcherFrom(in), in.flag(), in.intIn(-1, 4)});
    }
    job.settings.threshold = in.choice(8) == 0 ? in.anyDouble() : in.realIn(-1, 1);
    job.mapping = mappingFrom(in);
    job.settings.forwardBackward = in.flag();
    job.settings.roundTripTolerance = in.choice(8) == 0 ? in.anyDouble() : in.realIn(0, 2);
    job.settings.model = fz::ModelKind(in.choice(3));
    job.settings.fitMethod = fz::FitMethod(in.choice(2));
    job.settings.outlierTolerance = in.choice(8) == 0 ? in.anyDouble() : in.realIn(0.1, 3);
    job.settings.allowedInvalidShare = in.choice(8) == 0 ? in.anyDouble() : in.realIn(0, 1);
    job.settings.threads = in.choice(8) == 0 ? hostileThreads(in) : in.intIn(1, 3);
    if (in.flag()) {
        for (int n = in.intIn(0, 12); n > 0; --n)
            job.points.push_back({in.coordinate(-16, side + 16), in.coordinate(-16, side + 16)});
    } else {
        job.gridColumns = in.choice(8) == 0 ? hostileGridSide(in) : in.intIn(1, 4);
        job.gridRows = in.choice(8) == 0 ? hostileGridSide(in) : in.intIn(1, 4);
    }
    return job;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    confineGdal();
    writeRastersOnce();
    FuzzInput in(data, size);
    fz::TiePointJob job = jobFrom(in);
    std::atomic<bool> cancel{in.choice(8) == 0};
    job.cancel = &cancel;
    std::size_t calls = 0;
    job.progress = [&calls](std::size_t done, std::size_t total) {
        require(done <= total, "progress beyond the total");
        ++calls;
    };
    const fz::TiePointResult result = fz::runTiePointJob(job);
    if (result.status.failed()) {
        require(!result.status.message.empty(), "an error without a message");
        return 0;
    }
    require(result.status.ok() == result.status.message.empty(),
            "a message on success, or a cancel without one");
    require(calls > 0, "no progress at the end");
    require(job.points.empty() || result.points.size() == job.points.size(),
            "not one record per point");
    for (const fz::TiePointRecord& r : result.points) {
        require(r.status != fz::PointStatus::cancelled ||
                    result.status.kind == fz::StatusKind::cancelled,
                "a point left undone without a cancel");
        if (r.status == fz::PointStatus::accepted)
            require(std::isfinite(r.x2) && std::isfinite(r.y2) && r.coefficient >= job.settings.threshold,
                    "an accepted point without a finite match");
    }
    return 0;
}
