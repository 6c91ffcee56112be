#include "image/CGDALImage.h"

#include <gdal_priv.h>

#include "platform/QuietGdalErrors.h"

CGDALImage::CGDALImage() : dataset(nullptr)
{
    fz::QuietGdalErrors quiet;
    GDALAllRegister();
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
