// writeGcpVrt and warpPair: a pair's second raster carrying its tie points as
// GCPs, and warped through them onto the first raster's grid.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include <cpl_conv.h>
#include <cpl_vsi.h>
#include <gdal.h>
#include <gdal_utils.h>

#include "FZTiePointDataset.h"
#include "dataset/GcpSet.h"
#include "platform/GdalDrivers.h"
#include "platform/QuietGdalErrors.h"

namespace fz {

namespace {

/// Arguments in the form GDAL's utilities take them.
class Arguments {
public:
    Arguments& operator<<(const std::string& text)
    {
        texts.push_back(text);
        return *this;
    }
    Arguments& operator<<(double value)
    {
        char text[64];
        std::snprintf(text, sizeof text, "%.10g", value);
        texts.emplace_back(text);
        return *this;
    }
    char** list()
    {
        pointers.clear();
        for (std::string& t : texts)
            pointers.push_back(t.data());
        pointers.push_back(nullptr);
        return pointers.data();
    }

private:
    std::vector<std::string> texts;
    std::vector<char*> pointers;
};

/// Removes what a failed write may have left at `path`.
void removeFile(const std::string& path)
{
    VSIStatBufL stat;
    if (!path.empty() && VSIStatL(path.c_str(), &stat) == 0 && VSI_ISREG(stat.st_mode))
        VSIUnlink(path.c_str());
}

struct DatasetCloser {
    void operator()(void* dataset) const { GDALClose(dataset); }
};
using DatasetHandle = std::unique_ptr<void, DatasetCloser>;

/// A VRT and the raster it reads, which must stay open while it does: the
/// VRT, declared last, is closed first.
struct GcpSource {
    DatasetHandle raster;
    DatasetHandle vrt;
    explicit operator bool() const { return bool(vrt); }
};

/// "second" on "first", by file name.
std::string pairName(const DatasetPlan& plan, const PairResult& pair)
{
    return std::string("\"") + CPLGetFilename(plan.rasters[pair.second].path.c_str()) +
           "\" on \"" + CPLGetFilename(plan.rasters[pair.first].path.c_str()) + "\"";
}

/// tooFewPoints, with the reason, unless the pair's accepted points are at
/// least `needed` and carry GDAL's order-1 fit, which every warp and every
/// user of the VRT's GCPs (gdalwarp -order 1, and -tps, whose affine part it
/// is) solves.
Status checkPair(const DatasetPlan& plan, const PairResult& pair, std::size_t needed)
{
    if (pair.first >= plan.rasters.size() || pair.second >= plan.rasters.size())
        return {StatusKind::usage, "the pair is not one of the plan's"};
    const GcpSet gcps(plan, pair);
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
/// raster's map: written to `path`, or held in memory for an empty path.
/// Nothing is left at `path` when it cannot be written.
GcpSource gcpRaster(const std::string& path, const DatasetPlan& plan, const PairResult& pair,
                    std::string& error)
{
    const RasterInfo& first = plan.rasters[pair.first];
    Arguments args;
    args << "-of" << "VRT";
    if (first.georeferenced && !first.crs.empty())
        args << "-a_srs" << first.crs;
    const GcpSet gcps(plan, pair);
    for (const GcpSet::Gcp& g : gcps.gcps())
        args << "-gcp" << g[0] << g[1] << g[2] << g[3];
    GDALTranslateOptions* options = GDALTranslateOptionsNew(args.list(), nullptr);
    GcpSource out;
    out.raster.reset(GDALOpenEx(plan.rasters[pair.second].path.c_str(),
                                GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
    if (options != nullptr && out.raster)
        out.vrt.reset(GDALTranslate(path.c_str(), out.raster.get(), options, nullptr));
    GDALTranslateOptionsFree(options);
    if (!out) {
        error = "cannot write the GCP raster" + (path.empty() ? "" : " " + path) + ": " +
                CPLGetLastErrorMsg();
        removeFile(path);
    }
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
        error = "cannot write " + path + ": " + CPLGetLastErrorMsg();
        removeFile(path);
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
          const WarpOptions& o, std::string& error)
{
    registerGdalDrivers();
    QuietGdalErrors quiet;
    GcpSource source = gcpRaster("", plan, pair, error);
    if (!source)
        return false;
    Arguments args;
    args << "-r" << o.resampling << "-dstnodata" << "0";
    if (o.model == WarpModel::thinPlate)
        args << "-tps";
    else
        args << "-order" << (o.model == WarpModel::polynomial2 ? "2" : "1");
    GDALWarpAppOptions* options = GDALWarpAppOptionsNew(args.list(), nullptr);
    if (options == nullptr) {
        error = std::string("bad warp options: ") + CPLGetLastErrorMsg();
        return false;
    }
    DatasetHandle target = targetGrid(path, plan.rasters[pair.first], source.vrt.get(), error);
    if (!target) {
        GDALWarpAppOptionsFree(options);
        return false;
    }
    GDALDatasetH sources[1] = {source.vrt.get()};
    int usageError = 0;
    GDALDatasetH warped = GDALWarp(nullptr, target.get(), 1, sources, options, &usageError);
    GDALWarpAppOptionsFree(options);
    bool written = warped != nullptr;
    if (!written)
        error = "cannot write " + path + ": " + CPLGetLastErrorMsg();
    // Closing flushes the tiles: a write that fails there fails too.
    CPLErrorReset();
    target.reset();
    if (written && CPLGetLastErrorType() >= CE_Failure) {
        error = "cannot write " + path + ": " + CPLGetLastErrorMsg();
        written = false;
    }
    if (!written)
        removeFile(path);
    return written;
}

}  // namespace

Status writeGcpVrt(const std::string& path, const DatasetPlan& plan,
                   const PairResult& pair) noexcept
{
    try {
        if (Status checked = checkPair(plan, pair, 3); !checked.ok())
            return checked;
        registerGdalDrivers();
        QuietGdalErrors quiet;
        std::string error;
        if (!gcpRaster(path, plan, pair, error))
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
        if (Status checked = checkPair(plan, pair, needed); !checked.ok())
            return checked;
        std::string error;
        if (!warp(path, plan, pair, options, error))
            return {StatusKind::cannotWrite, error};
        return {};
    } catch (...) {
        return {StatusKind::cannotWrite, "cannot write " + path};
    }
}

}  // namespace fz
