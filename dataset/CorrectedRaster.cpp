// writeCorrectedRaster: a raster with the georeferencing the adjustment
// solved for it, its pixels read through a VRT or copied, or warped onto its
// own corrected grid.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <cpl_conv.h>
#include <gdal.h>
#include <gdal_priv.h>
#include <gdal_utils.h>

#include "FZAdjust.h"
#include "dataset/CorrectionModel.h"
#include "platform/GdalArguments.h"
#include "platform/GdalDataset.h"
#include "platform/GdalDrivers.h"
#include "platform/GdalErrorLatch.h"
#include "platform/OutputFile.h"

namespace fz {

namespace {

/// GCPs per side of the grid a projective correction is written as.
constexpr int gcpSide = 5;

/// The raster with its corrected georeferencing, a VRT held in memory that
/// reads it: its geotransform replaced, or GCPs instead of it. The raster,
/// declared first, is closed last.
struct CorrectedSource {
    DatasetHandle raster;
    DatasetHandle vrt;
};

bool correctedSource(const RasterInfo& info, const RasterCorrection& c, CorrectedSource& out,
                     std::string& error)
{
    // The VRT names the raster by its absolute path, so that it still reads
    // it once moved out of the temporary folder.
    std::error_code ec;
    const std::string absolute = std::filesystem::absolute(info.path, ec).string();
    out.raster.reset(GDALOpenEx(ec ? info.path.c_str() : absolute.c_str(),
                                GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
    if (!out.raster) {
        error = "cannot open " + info.path;
        return false;
    }
    GdalArguments args;
    args << "-of" << "VRT";
    const bool projective = c.model == AdjustModel::projective;
    if (projective) {
        for (int i = 0; i < gcpSide; ++i)
            for (int j = 0; j < gcpSide; ++j) {
                const double x = info.width * i / double(gcpSide - 1),
                             y = info.height * j / double(gcpSide - 1);
                const auto m = correctedMap(c.h, info.geotransform, x, y);
                args << "-gcp" << x << y << m[0] << m[1];
            }
        if (!info.crs.empty())
            args << "-a_srs" << info.crs;
    }
    GDALTranslateOptions* options = GDALTranslateOptionsNew(args.list(), nullptr);
    if (options != nullptr)
        out.vrt.reset(GDALTranslate("", out.raster.get(), options, nullptr));
    GDALTranslateOptionsFree(options);
    if (!out.vrt) {
        error = std::string("cannot make the corrected raster: ") + CPLGetLastErrorMsg();
        return false;
    }
    if (!projective) {
        std::array<double, 6> gt = c.geotransform;
        GDALSetGeoTransform(out.vrt.get(), gt.data());
    }
    return true;
}

/// gdalwarp's target extent and resolution: the original lattice, when the
/// raster is north-up, around the corrected footprint.
void warpGrid(const RasterInfo& info, const RasterCorrection& c, GdalArguments& args)
{
    const auto& g = info.geotransform;
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (double x : {0.0, double(info.width)})
        for (double y : {0.0, double(info.height)}) {
            const auto m = correctedMap(c.h, g, x, y);
            minX = std::min(minX, m[0]);
            maxX = std::max(maxX, m[0]);
            minY = std::min(minY, m[1]);
            maxY = std::max(maxY, m[1]);
        }
    if (g[2] != 0 || g[4] != 0) {
        const double size = std::sqrt(std::fabs(g[1] * g[5] - g[2] * g[4]));
        args << "-tr" << size << size;
        return;
    }
    const double sx = std::fabs(g[1]), sy = std::fabs(g[5]);
    // Snapped outwards onto the original grid's lines, with a hair of slack
    // so that an edge on a line stays on it.
    const double slack = 1e-6;
    auto down = [&](double v, double origin, double step) {
        return origin + std::floor((v - origin) / step + slack) * step;
    };
    auto up = [&](double v, double origin, double step) {
        return origin + std::ceil((v - origin) / step - slack) * step;
    };
    args << "-te" << down(minX, g[0], sx) << down(minY, g[3], sy) << up(maxX, g[0], sx)
         << up(maxY, g[3], sy) << "-tr" << sx << sy;
}

/// The corrected raster written to `path`: cannotRead when the raster itself
/// cannot be opened, cannotWrite when the output cannot be made.
Status write(const std::string& path, const RasterInfo& info, const RasterCorrection& c,
             const CorrectOptions& o)
{
    std::string error;
    registerGdalDrivers();
    GdalErrorLatch latch;
    CorrectedSource source;
    if (!correctedSource(info, c, source, error))
        return {StatusKind::cannotRead, error};
    OutputFile output(path);
    if (output.path().empty())
        return {StatusKind::cannotWrite, output.error()};
    DatasetHandle written;
    if (o.mode == CorrectMode::warp) {
        GdalArguments args;
        args << "-of" << "GTiff" << "-co" << "TILED=YES" << "-r" << o.resampling;
        if (c.model == AdjustModel::projective)
            args << "-tps";
        warpGrid(info, c, args);
        GDALWarpAppOptions* options = GDALWarpAppOptionsNew(args.list(), nullptr);
        GDALDatasetH sources[1] = {source.vrt.get()};
        int usageError = 0;
        if (options != nullptr)
            written.reset(GDALWarp(output.gdalPath().c_str(), nullptr, 1, sources, options,
                                   &usageError));
        GDALWarpAppOptionsFree(options);
    } else if (o.format == "GTiff") {
        GdalArguments args;
        args << "-of" << "GTiff" << "-co" << "TILED=YES";
        GDALTranslateOptions* options = GDALTranslateOptionsNew(args.list(), nullptr);
        if (options != nullptr)
            written.reset(GDALTranslate(output.gdalPath().c_str(), source.vrt.get(), options,
                                        nullptr));
        GDALTranslateOptionsFree(options);
    } else {
        written.reset(GDALCreateCopy(GDALGetDriverByName("VRT"), output.gdalPath().c_str(),
                                     source.vrt.get(), FALSE, nullptr, nullptr, nullptr));
    }
    const bool made = bool(written);
    closeWritten(written, latch.failed() || output.failed());
    if (!made || latch.failed() || output.failed())
        return {StatusKind::cannotWrite,
                output.failure(latch.failed() ? latch.message() : "the raster cannot be written")};
    if (!output.commit(error))
        return {StatusKind::cannotWrite, error};
    return {};
}

}  // namespace

Status writeCorrectedRaster(const std::string& path, const DatasetPlan& plan,
                            const AdjustResult& adjusted, std::size_t raster,
                            const CorrectOptions& options) noexcept
{
    try {
        if (!adjusted.status.ok())
            return {StatusKind::usage, "the adjustment failed: " + adjusted.status.message};
        if (raster >= plan.rasters.size() || raster >= adjusted.rasters.size())
            return {StatusKind::usage, "raster " + std::to_string(raster) +
                                           " is not one of the adjustment's"};
        if (options.format != "VRT" && options.format != "GTiff")
            return {StatusKind::usage, "the corrected raster's format is VRT or GTiff, not " +
                                           options.format};
        const RasterInfo& info = plan.rasters[raster];
        if (!info.georeferenced)
            return {StatusKind::usage, info.path + " has no georeferencing to correct"};
        return write(path, info, adjusted.rasters[raster], options);
    } catch (...) {
        return {StatusKind::cannotWrite, "cannot write " + path};
    }
}

}  // namespace fz
