// writeGcpVrt and warpPair: a pair's second raster carrying its tie points as
// GCPs, and warped through them onto the first raster's grid.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include <cpl_conv.h>
#include <cpl_vsi.h>
#include <gdal.h>
#include <gdal_priv.h>
#include <gdal_utils.h>

#include "FZTiePointDataset.h"
#include "dataset/GcpSet.h"
#include "platform/GdalArguments.h"
#include "platform/GdalDataset.h"
#include "platform/GdalDrivers.h"
#include "platform/GdalErrorLatch.h"
#include "platform/OutputFile.h"

namespace fz {

namespace {

/// What a write watches for its first failure: GDAL's reports and the
/// output's own writes.
struct Watch {
    const GdalErrorLatch& latch;
    const OutputFile& output;
    bool failed() const { return latch.failed() || output.failed(); }
    std::string why(const std::string& otherwise) const
    {
        return output.failure(latch.failed() ? latch.message() : otherwise);
    }
};

/// Tells GDAL's warper to stop at the first failure.
int untilFailure(double, const char*, void* watch)
{
    return static_cast<const Watch*>(watch)->failed() ? FALSE : TRUE;
}

/// A VRT and the raster it reads, which must stay open while it does: the
/// VRT, declared last, is closed first.
struct GcpSource {
    DatasetHandle raster;
    DatasetHandle vrt;
    // An opened raster alone does not count: the VRT over it must have been made too.
    explicit operator bool() const { return bool(vrt); }
};

/// "second" on "first", by file name.
std::string pairName(const DatasetPlan& plan, const PairResult& pair)
{
    return std::string("\"") + CPLGetFilename(plan.rasters[pair.second].path.c_str()) +
           "\" on \"" + CPLGetFilename(plan.rasters[pair.first].path.c_str()) + "\"";
}

bool inPlan(const DatasetPlan& plan, const PairResult& pair)
{
    return pair.first < plan.rasters.size() && pair.second < plan.rasters.size();
}

Status notInPlan() { return {StatusKind::usage, "the pair is not one of the plan's"}; }

/// tooFewPoints, with the reason, unless the pair's accepted points are at
/// least `needed` and carry GDAL's order-1 fit, which every warp and every
/// user of the VRT's GCPs (gdalwarp -order 1, and -tps, whose affine part it
/// is) solves.
Status checkPair(const DatasetPlan& plan, const PairResult& pair, const GcpSet& gcps,
                 std::size_t needed)
{
    std::string reason;
    if (gcps.gcps().size() < needed)
        reason = std::to_string(gcps.gcps().size()) + " accepted tie points, fewer than the " +
                 std::to_string(needed) + " the model needs";
    else
        gcps.carriesOrderOne(reason);
    if (reason.empty())
        return {};
    return {StatusKind::tooFewPoints, pairName(plan, pair) + ": no GCPs written, " + reason};
}

/// The second raster with its accepted tie points as GCPs on the first
/// raster's map: a VRT named `path` (written when closed), or held in
/// memory for an empty path.
GcpSource gcpRaster(const std::string& path, const DatasetPlan& plan, const PairResult& pair,
                    const GcpSet& gcps, std::string& error)
{
    const RasterInfo& first = plan.rasters[pair.first];
    GdalArguments args;
    args << "-of" << "VRT";
    if (first.georeferenced && !first.crs.empty())
        args << "-a_srs" << first.crs;
    for (const GcpSet::Gcp& g : gcps.gcps())
        args << "-gcp" << g[0] << g[1] << g[2] << g[3];
    GDALTranslateOptions* options = GDALTranslateOptionsNew(args.list(), nullptr);
    GcpSource out;
    out.raster.reset(GDALOpenEx(plan.rasters[pair.second].path.c_str(),
                                GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
    if (options != nullptr && out.raster)
        out.vrt.reset(GDALTranslate(path.c_str(), out.raster.get(), options, nullptr));
    GDALTranslateOptionsFree(options);
    if (!out)
        error = std::string("cannot make the GCP raster: ") + CPLGetLastErrorMsg();
    return out;
}

/// A GeoTIFF on the first raster's own grid (its geotransform, turned or
/// not, and CRS), of the source's bands and type, empty as nodata 0.
DatasetHandle targetGrid(const std::string& path, const RasterInfo& first, GDALDatasetH source,
                         std::string& error)
{
    GDALDriverH driver = GDALGetDriverByName("GTiff");
    const int bands = GDALGetRasterCount(source);
    const GDALDataType type = GDALGetRasterDataType(GDALGetRasterBand(source, 1));
    const char* options[] = {"TILED=YES", nullptr};
    DatasetHandle target;
    if (driver != nullptr && bands > 0)
        target.reset(GDALCreate(driver, path.c_str(), first.width, first.height, bands, type,
                                const_cast<char**>(options)));
    if (!target) {
        error = CPLGetLastErrorMsg();
        return target;
    }
    std::array<double, 6> gt = first.georeferenced ? first.geotransform
                                                   : std::array<double, 6>{0, 1, 0, 0, 0, -1};
    GDALSetGeoTransform(target.get(), gt.data());
    if (first.georeferenced && !first.crs.empty())
        GDALSetProjection(target.get(), first.crs.c_str());
    for (int b = 1; b <= bands; ++b)
        GDALSetRasterNoDataValue(GDALGetRasterBand(target.get(), b), 0);
    return target;
}

bool warp(const std::string& path, const DatasetPlan& plan, const PairResult& pair,
          const GcpSet& gcps, const WarpOptions& o, std::string& error)
{
    registerGdalDrivers();
    GdalErrorLatch latch;
    GcpSource source = gcpRaster("", plan, pair, gcps, error);
    if (!source)
        return false;
    GdalArguments args;
    // The warp's rows on every core the process may use: each output pixel
    // is worked out alike on any thread.
    args << "-r" << o.resampling << "-dstnodata" << "0" << "-wo"
         << "NUM_THREADS=" + std::to_string(availableCores());
    if (o.model == WarpModel::thinPlate)
        args << "-tps";
    else
        args << "-order" << (o.model == WarpModel::polynomial2 ? "2" : "1");
    GDALWarpAppOptions* options = GDALWarpAppOptionsNew(args.list(), nullptr);
    if (options == nullptr) {
        error = std::string("bad warp options: ") + latch.message();
        return false;
    }
    OutputFile output(path);
    const Watch watch{latch, output};
    GDALWarpAppOptionsSetProgress(options, untilFailure, const_cast<Watch*>(&watch));
    DatasetHandle target;
    if (!output.path().empty())
        target = targetGrid(output.gdalPath(), plan.rasters[pair.first], source.vrt.get(), error);
    if (!target) {
        GDALWarpAppOptionsFree(options);
        error = output.path().empty() ? output.error() : output.failure(error);
        return false;
    }
    GDALDatasetH sources[1] = {source.vrt.get()};
    int usageError = 0;
    const bool warped =
        GDALWarp(nullptr, target.get(), 1, sources, options, &usageError) != nullptr;
    GDALWarpAppOptionsFree(options);
    // Closing flushes the last tiles and the directory, which may fail too.
    closeWritten(target, !warped || watch.failed());
    if (!warped || watch.failed()) {
        error = watch.why("the warp failed");
        return false;
    }
    return output.commit(error);
}

/// The pair's VRT, written through a temporary folder.
bool writeVrt(const std::string& path, const DatasetPlan& plan, const PairResult& pair,
              const GcpSet& gcps, std::string& error)
{
    registerGdalDrivers();
    GdalErrorLatch latch;
    OutputFile output(path);
    if (output.path().empty()) {
        error = output.error();
        return false;
    }
    const Watch watch{latch, output};
    GcpSource source = gcpRaster(output.gdalPath(), plan, pair, gcps, error);
    // The VRT is written when it is closed, before the raster it reads.
    const bool made = bool(source);
    closeWritten(source.vrt, !made || watch.failed());
    if (!made || watch.failed()) {
        error = watch.why(error);
        return false;
    }
    return output.commit(error);
}

}  // namespace

Status writeGcpVrt(const std::string& path, const DatasetPlan& plan,
                   const PairResult& pair) noexcept
{
    try {
        if (!inPlan(plan, pair))
            return notInPlan();
        const GcpSet gcps(plan, pair);
        if (Status checked = checkPair(plan, pair, gcps, 3); !checked.ok())
            return checked;
        std::string error;
        if (!writeVrt(path, plan, pair, gcps, error))
            return {StatusKind::cannotWrite, error};
        return {};
    } catch (...) {
        return {StatusKind::cannotWrite, "cannot write " + path};
    }
}

Status warpPair(const std::string& path, const DatasetPlan& plan, const PairResult& pair,
                const WarpOptions& options) noexcept
{
    try {
        const std::size_t needed = options.model == WarpModel::polynomial2 ? 6 : 3;
        if (!inPlan(plan, pair))
            return notInPlan();
        const GcpSet gcps(plan, pair);
        if (Status checked = checkPair(plan, pair, gcps, needed); !checked.ok())
            return checked;
        std::string error;
        if (!warp(path, plan, pair, gcps, options, error))
            return {StatusKind::cannotWrite, error};
        return {};
    } catch (...) {
        return {StatusKind::cannotWrite, "cannot write " + path};
    }
}

}  // namespace fz
