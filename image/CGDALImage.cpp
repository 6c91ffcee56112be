#include "image/CGDALImage.h"

#include <string>
#include <utility>

#include <gdal_priv.h>

#include "platform/GdalDrivers.h"
#include "platform/QuietGdalErrors.h"
#include "platform/ThreadConfigOption.h"

namespace fz {
namespace {

/// GDAL's in-memory driver opens a name of the form "MEM:::DATAPOINTER=..."
/// as a raster over whatever memory the address in it points to. An image
/// path comes from a host's dataset, and such a name would make the library
/// read (or crash on) arbitrary memory of the process, so it is refused, as
/// later GDAL versions refuse it by default. The driver compares the prefix
/// without regard to case.
bool namesRawMemory(const char* path)
{
    return CPLString(path).ifind("MEM:::") == 0;
}

/// Whether band 1 holds complex samples, which have no grey value.
bool hasComplexSamples(GDALDataset* dataset)
{
    return dataset->GetRasterCount() >= 1 &&
           GDALDataTypeIsComplex(dataset->GetRasterBand(1)->GetRasterDataType());
}

}  // namespace
}  // namespace fz

CGDALImage::CGDALImage() : dataset(nullptr)
{
    fz::QuietGdalErrors quiet;
    fz::registerGdalDrivers();
}

CGDALImage::~CGDALImage()
{
    if (dataset != nullptr) {
        fz::QuietGdalErrors quiet;
        GDALClose(GDALDataset::ToHandle(dataset));
        dataset = nullptr;
    }
}

namespace {

/// Whether GeoTIFF can tell where the first and the last block of `band`
/// lie and how large they are. Direct reads use only the offsets, so a
/// raster whose byte counts cannot be read would load there while every
/// block read through GDAL fails: such a raster is read as GDAL reads it.
bool blocksLocated(GDALRasterBand* band)
{
    int width = 0, height = 0;
    band->GetBlockSize(&width, &height);
    if (width <= 0 || height <= 0)
        return false;
    const int columns = (band->GetXSize() + width - 1) / width;
    const int rows = (band->GetYSize() + height - 1) / height;
    for (const auto& [x, y] : {std::pair<int, int>{0, 0}, {columns - 1, rows - 1}}) {
        const std::string item = "BLOCK_SIZE_" + std::to_string(x) + "_" + std::to_string(y);
        if (band->GetMetadataItem(item.c_str(), "TIFF") == nullptr)
            return false;
    }
    return true;
}

}  // namespace

bool CGDALImage::openForWholeRead(const char* path)
{
    {
        fz::ThreadConfigOption direct("GTIFF_DIRECT_IO", "YES");
        if (!openReadOnly(path))
            return false;
    }
    GDALDriver* driver = dataset->GetDriver();
    if (driver == nullptr || std::string(driver->GetDescription()) != "GTiff")
        return true;
    fz::QuietGdalErrors quiet;
    for (int b = 1; b <= dataset->GetRasterCount(); ++b)
        if (!blocksLocated(dataset->GetRasterBand(b)))
            return openReadOnly(path);
    return true;
}

bool CGDALImage::openReadOnly(const char* path) { return open(path, false); }

bool CGDALImage::openAnySamples(const char* path) { return open(path, true); }

bool CGDALImage::open(const char* path, bool complexAllowed)
{
    fz::QuietGdalErrors quiet;
    if (dataset != nullptr) {
        GDALClose(GDALDataset::ToHandle(dataset));
        dataset = nullptr;
    }
    if (path == nullptr || fz::namesRawMemory(path))
        return false;
    {
        // Drivers such as GeoTIFF read the option when a dataset opens and
        // then decode blocks on worker threads of their own, where the quiet
        // error handler pushed on this thread does not reach: a corrupt block
        // would print its error to stderr. Opened under this option, the
        // dataset decodes on the thread that reads it.
        fz::ThreadConfigOption oneThread("GDAL_NUM_THREADS", "1");
        dataset = GDALDataset::FromHandle(GDALOpen(path, GA_ReadOnly));
    }
    if (dataset != nullptr && !complexAllowed && fz::hasComplexSamples(dataset)) {
        GDALClose(GDALDataset::ToHandle(dataset));
        dataset = nullptr;
    }
    return dataset != nullptr;
}
