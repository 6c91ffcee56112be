#include "image/GDALWindowReader.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include <gdal_priv.h>
#include <opencv2/core/core_c.h>

#include "image/CGDALImage.h"
#include "platform/IplImageUtils.h"
#include "platform/QuietGdalErrors.h"

namespace {

struct AxisWindow {
    int off, count, buf, dst;
};

/// One direction of the window computation. `size` is the filled image's
/// extent in working pixels, `corner` the window's full-resolution start.
bool computeAxis(int size, int rasterSize, int corner, double s, AxisWindow& axis)
{
    double count = std::trunc(double(size) * s);
    double off = corner;
    if (corner < 0) {
        count += corner;
        off = 0;
    }
    if (off + count > rasterSize)
        count = rasterSize - off;
    double buf = std::trunc(count / s + 0.5);
    const double dst = std::trunc((off - corner) / s + 0.5);
    if (dst + buf > size)
        buf = size - dst;
    // A positive block implies 1 <= count <= rasterSize - off and
    // 0 <= dst < size, so every value below fits an int.
    if (!(buf > 0))
        return false;
    axis = {int(off), int(count), int(buf), int(dst)};
    return true;
}

struct VsiFree {
    void operator()(void* p) const { VSIFree(p); }
};
using ScratchBuffer = std::unique_ptr<unsigned char, VsiFree>;

ScratchBuffer allocateScratch(const RasterWindow& w, int bands, int bytesPerSample)
{
    return ScratchBuffer(static_cast<unsigned char*>(
        VSIMalloc3(size_t(w.bufX) * size_t(bytesPerSample), size_t(w.bufY), size_t(bands))));
}

bool readBand(GDALDataset* dataset, int band, const RasterWindow& w, void* buffer,
              GDALDataType type)
{
    GDALRasterBand* raster = dataset->GetRasterBand(band);
    return raster != nullptr &&
           raster->RasterIO(GF_Read, w.xOff, w.yOff, w.xCount, w.yCount, buffer, w.bufX, w.bufY,
                            type, 0, 0, nullptr) == CE_None;
}

/// Reads bands 1 to `bands` into consecutive planes of one scratch buffer.
ScratchBuffer readBands(GDALDataset* dataset, int bands, const RasterWindow& w,
                        GDALDataType type)
{
    const int sampleBytes = GDALGetDataTypeSizeBytes(type);
    ScratchBuffer scratch = allocateScratch(w, bands, sampleBytes);
    if (!scratch)
        return scratch;
    const size_t plane = size_t(w.bufX) * size_t(w.bufY) * size_t(sampleBytes);
    for (int band = 1; band <= bands; ++band)
        if (!readBand(dataset, band, w, scratch.get() + plane * size_t(band - 1), type))
            return ScratchBuffer();
    return scratch;
}

template <class Sample>
Sample* pixelAt(IplImage* image, int column, int row)
{
    return reinterpret_cast<Sample*>(image->imageData + size_t(row) * size_t(image->widthStep)) +
           column;
}

/// Writes the block at (dstX, dstY): one band copied, or three combined.
template <class Sample, class Combine>
void placeBlock(const ScratchBuffer& scratch, int bands, const RasterWindow& w, IplImage* image,
                Combine combine)
{
    const Sample* planes = reinterpret_cast<const Sample*>(scratch.get());
    const size_t plane = size_t(w.bufX) * size_t(w.bufY);
    for (int i = 0; i < w.bufY; ++i) {
        Sample* out = pixelAt<Sample>(image, w.dstX, w.dstY + i);
        const Sample* b1 = planes + size_t(i) * size_t(w.bufX);
        if (bands == 1) {
            std::memcpy(out, b1, size_t(w.bufX) * sizeof(Sample));
            continue;
        }
        const Sample* b2 = b1 + plane;
        const Sample* b3 = b2 + plane;
        for (int j = 0; j < w.bufX; ++j)
            out[j] = combine(unsigned(b1[j]) + unsigned(b2[j]) + unsigned(b3[j]));
    }
}

/// Bands that take part: 1, 3 (bands 1 to 3 of three or more), or 0 when a
/// two-band or band-less raster reads nothing.
int bandsToRead(GDALDataset* dataset)
{
    const int count = dataset->GetRasterCount();
    if (count == 1)
        return 1;
    return count >= 3 ? 3 : 0;
}

bool readPath(GDALDataset* dataset, IplImage* image, const RasterWindow& w, GDALDataType type)
{
    const int bands = bandsToRead(dataset);
    if (bands == 0)
        return true;
    ScratchBuffer scratch = readBands(dataset, bands, w, type);
    if (!scratch)
        return false;
    if (type == GDT_Byte)
        placeBlock<std::uint8_t>(scratch, bands, w, image,
                                 [](unsigned sum) { return std::uint8_t(sum / 3); });
    else
        placeBlock<std::uint16_t>(scratch, bands, w, image,
                                  [](unsigned sum) { return std::uint16_t(sum / 48); });
    return true;
}

/// A single-band 8-bit window covering the whole target, rows without
/// alignment bytes: GDAL writes straight into the target.
bool readsStraightIntoTarget(GDALDataset* dataset, const IplImage* target, const RasterWindow& w)
{
    return dataset->GetRasterCount() == 1 && w.bufX == target->width &&
           w.bufY == target->height && target->width == target->widthStep;
}

bool readByteWindow(GDALDataset* dataset, IplImage* target, const RasterWindow& w)
{
    if (readsStraightIntoTarget(dataset, target, w))
        return readBand(dataset, 1, w, target->imageData, GDT_Byte);
    return readPath(dataset, target, w, GDT_Byte);
}

bool readWordWindow(GDALDataset* dataset, IplImage* target, const RasterWindow& w)
{
    fz::ScopedIplImage temporary(
        fz::createImage(target->width, target->height, IPL_DEPTH_16U, 1));
    if (!temporary)
        return false;
    fz::zeroImage(temporary.get());
    if (!readPath(dataset, temporary.get(), w, GDT_UInt16))
        return false;
    stretchToByte(temporary.get(), target);
    return true;
}

bool hasByteSamples(GDALDataset* dataset)
{
    return dataset->GetRasterCount() >= 1 &&
           dataset->GetRasterBand(1)->GetRasterDataType() == GDT_Byte;
}

}  // namespace

bool computeRasterWindow(int width, int height, int rasterWidth, int rasterHeight, int left,
                         int top, double downScale, RasterWindow& window)
{
    AxisWindow x{}, y{};
    if (!computeAxis(width, rasterWidth, left, downScale, x) ||
        !computeAxis(height, rasterHeight, top, downScale, y))
        return false;
    window = {x.off, y.off, x.count, y.count, x.buf, y.buf, x.dst, y.dst};
    return true;
}

int workingSize(int rasterSize, double downScale)
{
    const double size = std::trunc(rasterSize / downScale + 0.5);
    if (!(size > 0))
        return 0;
    return size >= double(INT_MAX) ? INT_MAX : int(size);
}

bool readImageWindow(IplImage* target, CGDALImage* source, int left, int top, double downScale)
{
    if (!fz::isImageOf(target, IPL_DEPTH_8U, 1) || source == nullptr ||
        source->dataset == nullptr || !std::isfinite(downScale) || !(downScale > 0))
        return false;
    GDALDataset* dataset = source->dataset;
    fz::QuietGdalErrors quiet;

    RasterWindow w{};
    const bool onRaster =
        computeRasterWindow(target->width, target->height, dataset->GetRasterXSize(),
                            dataset->GetRasterYSize(), left, top, downScale, w);
    const bool byteSamples = hasByteSamples(dataset);
    const bool straight = onRaster && byteSamples && readsStraightIntoTarget(dataset, target, w);
    if (!straight)
        fz::zeroImage(target);
    if (!onRaster)
        return false;

    const bool read = byteSamples ? readByteWindow(dataset, target, w)
                                  : readWordWindow(dataset, target, w);
    if (!read)
        fz::zeroImage(target);
    return read;
}

IplImage* readWholeImage(CGDALImage* source, double downScale)
{
    if (source == nullptr || source->dataset == nullptr || !std::isfinite(downScale) ||
        !(downScale > 0))
        return nullptr;
    int width = 0, height = 0;
    {
        fz::QuietGdalErrors quiet;
        width = workingSize(source->dataset->GetRasterXSize(), downScale);
        height = workingSize(source->dataset->GetRasterYSize(), downScale);
    }
    IplImage* image = fz::createImage(width, height, IPL_DEPTH_8U, 1);
    if (image != nullptr)
        readImageWindow(image, source, 0, 0, downScale);
    return image;
}

void stretchToByte(IplImage* temporary, IplImage* target)
{
    double minimum = 0, maximum = 0;
    cvMinMaxLoc(temporary, &minimum, &maximum);
    if (!(maximum > minimum)) {
        fz::zeroImage(target);
        return;
    }
    const double scale = 255.0 / (maximum - minimum);
    cvConvertScaleAbs(temporary, target, scale, -minimum * scale);
}
