#include "engine/ValidityMask.h"

#include <algorithm>
#include <cmath>

#include <gdal.h>

#include "platform/QuietGdalErrors.h"

namespace fz {

namespace {

const double maxSide = 1 << 15;

GDALDatasetH openRaster(const std::string& path)
{
    return GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr,
                      nullptr);
}

}  // namespace

ValidityMask::~ValidityMask()
{
    if (dataset != nullptr)
        GDALClose(static_cast<GDALDatasetH>(dataset));
}

bool ValidityMask::open(const std::string& path, double factor)
{
    QuietGdalErrors quiet;
    GDALDatasetH raster = openRaster(path);
    if (raster == nullptr)
        return false;
    if (GDALGetRasterCount(raster) == 0) {
        GDALClose(raster);
        return false;
    }
    dataset = raster;
    mask = GDALGetMaskBand(GDALGetRasterBand(raster, 1));
    downScale = factor;
    width = GDALGetRasterXSize(raster);
    height = GDALGetRasterYSize(raster);
    return mask != nullptr;
}

double ValidityMask::invalidShare(double x0, double y0, double x1, double y1)
{
    if (mask == nullptr)
        return 1;
    const double left = std::clamp(std::floor(x0), 0.0, double(width));
    const double top = std::clamp(std::floor(y0), 0.0, double(height));
    const double right = std::clamp(std::ceil(x1), 0.0, double(width));
    const double bottom = std::clamp(std::ceil(y1), 0.0, double(height));
    if (!(left < right && top < bottom))
        return 1;
    // The box read at the working factor, each working pixel the mean of
    // the mask values (0 or 255) it spans.
    const double spanX = std::ceil((right - left) / downScale);
    const double spanY = std::ceil((bottom - top) / downScale);
    // A box of more working pixels than any window holds is not a window's.
    if (!(spanX <= maxSide && spanY <= maxSide))
        return 1;
    const int w = std::max(1, int(spanX)), h = std::max(1, int(spanY));
    buffer.resize(std::size_t(w) * std::size_t(h));
    GDALRasterIOExtraArg extra;
    INIT_RASTERIO_EXTRA_ARG(extra);
    extra.eResampleAlg = downScale > 1 ? GRIORA_Average : GRIORA_NearestNeighbour;
    QuietGdalErrors quiet;
    if (GDALRasterIOEx(static_cast<GDALRasterBandH>(mask), GF_Read, int(left), int(top),
                       int(right - left), int(bottom - top), buffer.data(), w, h, GDT_Byte, 0,
                       0, &extra) != CE_None)
        return 1;
    double valid = 0;
    for (unsigned char v : buffer)
        valid += v;
    return 1 - valid / (255.0 * double(buffer.size()));
}

}  // namespace fz
