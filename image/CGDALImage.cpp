#include "image/CGDALImage.h"

#include <mutex>

#include <gdal_priv.h>

#include "platform/QuietGdalErrors.h"

namespace {

/// Registers GDAL's drivers, one caller at a time. GDAL's registration checks
/// for each driver whether it is there and adds it if not, without holding a
/// lock across the two: images constructed on several threads at once, while
/// drivers are missing (before the first open, or after a host deregistered
/// them), register drivers twice and can corrupt the driver list. Even with
/// every driver present it rewrites some of the driver manager's own strings
/// without a lock. Registration still runs for every image, not once per
/// process, so that drivers a host removed are back before the next open.
void registerDrivers()
{
    static std::mutex registering;
    std::lock_guard<std::mutex> lock(registering);
    GDALAllRegister();
}

}  // namespace

CGDALImage::CGDALImage() : dataset(nullptr)
{
    fz::QuietGdalErrors quiet;
    registerDrivers();
}

CGDALImage::~CGDALImage()
{
    if (dataset != nullptr) {
        fz::QuietGdalErrors quiet;
        GDALClose(GDALDataset::ToHandle(dataset));
        dataset = nullptr;
    }
}

bool CGDALImage::openReadOnly(const char* path)
{
    fz::QuietGdalErrors quiet;
    if (dataset != nullptr) {
        GDALClose(GDALDataset::ToHandle(dataset));
        dataset = nullptr;
    }
    if (path == nullptr)
        return false;
    dataset = GDALDataset::FromHandle(GDALOpen(path, GA_ReadOnly));
    return dataset != nullptr;
}
