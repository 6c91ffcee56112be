/*
 * Reads a raster's mask band through GDAL and tells which parts of the raster hold data. A
 * successful open comes first; it keeps the dataset, band, size and factor that both queries then
 * use, and without it they answer 1 and false. Each query turns a full-resolution area into
 * working pixels of that factor, cuts it to the raster and has GDAL average the mask down when the
 * factor exceeds 1. One query sums the result into a share, the other reduces it to a yes or no
 * for each window pixel.
 */
#include "engine/ValidityMask.h"

#include <algorithm>
#include <cmath>

#include <gdal.h>
#include <opencv2/core.hpp>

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
    // Only the dataset is closed, because the mask band belongs to it and goes with it.
    if (dataset != nullptr)
        GDALClose(static_cast<GDALDatasetH>(dataset));
}

bool ValidityMask::open(const std::string& path, double factor)
{
    QuietGdalErrors quiet;
    GDALDatasetH raster = openRaster(path);
    if (raster == nullptr)
        return false;
    // A raster can open without bands, for instance a container of subdatasets, and band 1 would
    // not exist.
    if (GDALGetRasterCount(raster) == 0) {
        GDALClose(raster);
        return false;
    }
    // Stored before the mask is checked, so the destructor closes the dataset even when this
    // returns false.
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
    // The negated test also catches NaN coordinates, which pass through clamp unchanged and fail
    // each comparison.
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
    // Bytes 255, 255, 0 and 51 sum to 561 of 1020, so the share without data is 0.45.
    return 1 - valid / (255.0 * double(buffer.size()));
}

bool ValidityMask::windowValidity(double ox, double oy, int w, int h, cv::Mat& valid)
{
    if (mask == nullptr || w <= 0 || h <= 0 || !(w <= maxSide && h <= maxSide) ||
        !std::isfinite(ox) || !std::isfinite(oy))
        return false;
    // The window's pixels start at working position (ox, oy) / s: a window
    // pixel covers working pixel k0 + u and, off the grid, k0 + u + 1.
    const double wx = ox / downScale, wy = oy / downScale;
    // The small addend absorbs rounding, so 11.9999999 counts as 12. With ox = 50 and factor 4, wx
    // is 12.5 and kx 12; extraX becomes 1, and a window 64 wide needs 65 columns.
    const double kx = std::floor(wx + 1e-6), ky = std::floor(wy + 1e-6);
    const int extraX = wx - kx > 1e-6 ? 1 : 0, extraY = wy - ky > 1e-6 ? 1 : 0;
    const int cols = w + extraX, rows = h + extraY;
    // The working pixels on the raster, read; the others are invalid.
    const double workW = std::floor(width / downScale), workH = std::floor(height / downScale);
    // The limits count whole working pixels only: a raster 1001 wide at factor 4 has 250, and the
    // leftover column counts as invalid.
    const double left = std::clamp(kx, 0.0, workW), top = std::clamp(ky, 0.0, workH);
    const double right = std::clamp(kx + cols, 0.0, workW);
    const double bottom = std::clamp(ky + rows, 0.0, workH);
    // Starting from 0 keeps whatever is off the raster invalid; a window wholly outside skips the
    // read and still returns true.
    cv::Mat working(rows, cols, CV_8U, cv::Scalar(0));
    if (left < right && top < bottom) {
        const int rw = int(right - left), rh = int(bottom - top);
        cv::Mat read(rh, rw, CV_8U);
        GDALRasterIOExtraArg extra;
        INIT_RASTERIO_EXTRA_ARG(extra);
        extra.eResampleAlg = downScale > 1 ? GRIORA_Average : GRIORA_NearestNeighbour;
        QuietGdalErrors quiet;
        const double fx = left * downScale, fy = top * downScale;
        const int fw = int(std::min(double(width), right * downScale) - fx);
        const int fh = int(std::min(double(height), bottom * downScale) - fy);
        if (fw <= 0 || fh <= 0 ||
            GDALRasterIOEx(static_cast<GDALRasterBandH>(mask), GF_Read, int(fx), int(fy), fw,
                           fh, read.data, rw, rh, GDT_Byte, 0, int(read.step), &extra) != CE_None)
            return false;
        cv::Mat full;
        // Only a full average passes: one masked pixel in a 4 x 4 block gives about 239, which
        // becomes 0.
        cv::compare(read, 255, full, cv::CMP_EQ);
        // The offset places the part read inside the window: with kx = -3 and left = 0 it starts
        // at column 3.
        full.copyTo(working(cv::Rect(int(left - kx), int(top - ky), rw, rh)));
    }
    // A window pixel is valid when every working pixel it covers is.
    valid = working(cv::Rect(0, 0, w, h)).clone();
    // The values are just 0 and 255, so the minimum acts as a logical and. The clone keeps these
    // writes out of working, which the later shifts still read.
    if (extraX)
        cv::min(valid, working(cv::Rect(1, 0, w, h)), valid);
    if (extraY)
        cv::min(valid, working(cv::Rect(0, 1, w, h)), valid);
    // Off the grid both ways, a window pixel touches four working pixels; this adds the diagonal
    // one.
    if (extraX && extraY)
        cv::min(valid, working(cv::Rect(1, 1, w, h)), valid);
    return true;
}

}  // namespace fz
