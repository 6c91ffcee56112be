/*
 * Prepares GDAL for fuzzing and screens each input before it is decoded. confineGdal must run
 * first, since it registers the drivers and disables those outside a short list. An input is then
 * written to a file through GDAL's virtual file layer, measured by the block size its raster
 * declares, and removed by the same path. That file lives in memory only if the path starts with
 * /vsimem/.
 */
#include "FuzzGdal.h"

#include <algorithm>
#include <cstdio>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_vsi.h>
#include <gdal.h>
#include <gdal_priv.h>

namespace fz::fuzz {

namespace {

const char* const keptDrivers[] = {"GTiff", "PNG", "JPEG", "GIF", "BMP", "PNM"};

/// The largest block GDAL may hold for an input: an eighth of the fuzzer's
/// 2 GB memory limit, which leaves room for the decoder's own buffers and for
/// the image classes' working images.
const double blockLimitBytes = 256.0 * 1024 * 1024;

double blockBytes(GDALRasterBandH band)
{
    int width = 0, height = 0;
    GDALGetBlockSize(band, &width, &height);
    // Multiplying as doubles avoids int overflow: a 65536 x 65536 block already has 4294967296
    // pixels.
    return double(width) * double(height) * GDALGetDataTypeSizeBytes(GDALGetRasterDataType(band));
}

bool kept(const char* name)
{
    for (const char* driver : keptDrivers)
        if (EQUAL(name, driver))
            return true;
    return false;
}

}  // namespace

void confineGdal()
{
    // The static's initialiser runs once per process, even when several threads call, so later
    // calls cost nothing.
    static const bool done = [] {
        CPLSetErrorHandler(CPLQuietErrorHandler);
        CPLSetConfigOption("GDAL_PAM_ENABLED", "NO");
        CPLSetConfigOption("GDAL_DISABLE_READDIR_ON_OPEN", "EMPTY_DIR");
        CPLSetConfigOption("GDAL_CACHEMAX", "64");
        CPLSetConfigOption("CPL_DEBUG", "OFF");
        GDALAllRegister();
        for (int i = 0; i < GDALGetDriverCount(); ++i) {
            GDALDriver* driver = GDALDriver::FromHandle(GDALGetDriver(i));
            if (kept(driver->GetDescription()))
                continue;
            // The driver stays registered, so the indices of this loop do not shift, but without
            // these hooks GDAL cannot open a file with it.
            driver->pfnOpen = nullptr;
            driver->pfnOpenWithDriverArg = nullptr;
            driver->pfnIdentify = nullptr;
        }
        return true;
    }();
    (void)done;
}

bool writeMemoryFile(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    VSILFILE* file = VSIFOpenL(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = size == 0 || VSIFWriteL(data, 1, size, file) == size;
    // Closing comes first in the condition, so the handle is released even after a short write.
    return VSIFCloseL(file) == 0 && written;
}

void removeMemoryFile(const std::string& path) { VSIUnlink(path.c_str()); }

double declaredBlockBytes(const std::string& path)
{
    GDALDatasetH dataset = GDALOpen(path.c_str(), GA_ReadOnly);
    // An input GDAL cannot open counts as 0 bytes, so declaredBlockFits lets it through.
    if (dataset == nullptr)
        return 0;
    double largest = 0;
    const int bands = GDALGetRasterCount(dataset);
    if (bands > 0) {
        GDALRasterBandH band = GDALGetRasterBand(dataset, 1);
        largest = blockBytes(band);
        for (int i = 0; i < GDALGetOverviewCount(band); ++i)
            if (GDALRasterBandH overview = GDALGetOverview(band, i))
                largest = std::max(largest, blockBytes(overview));
    }
    GDALClose(dataset);
    // Band 1 stands for all bands: three Byte bands with 1024 x 1024 blocks give 3145728 bytes.
    // Overviews raise the maximum and are not added up.
    return largest * bands;
}

bool declaredBlockFits(const std::string& path)
{
    static long skipped = 0;
    const double bytes = declaredBlockBytes(path);
    if (bytes <= blockLimitBytes)
        return true;
    ++skipped;
    // True when skipped is a power of two, so the message appears at skips 1, 2, 4, 8 and so on
    // instead of flooding the log.
    if ((skipped & (skipped - 1)) == 0)
        std::fprintf(stderr,
                     "skipped an input whose raster declares a block of %.0f MB, beyond the "
                     "harness's limit of %.0f MB (skipped so far: %ld)\n",
                     bytes / (1024 * 1024), blockLimitBytes / (1024 * 1024), skipped);
    return false;
}

}  // namespace fz::fuzz
