#include "image/GDALWindowReader.h"

#include <algorithm>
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

/// Mean of three byte planes. Three bytes sum to at most 765: in 16 bits the
/// division by 3 becomes a vector multiply, in 32 bits it stays one pixel at
/// a time.
void combineThree(const std::uint8_t* __restrict b1, const std::uint8_t* __restrict b2,
                  const std::uint8_t* __restrict b3, std::uint8_t* __restrict out, size_t n)
{
    for (size_t j = 0; j < n; ++j)
        out[j] = std::uint8_t(std::uint16_t(b1[j] + b2[j] + b3[j]) / 3);
}

/// Sum of three 16-bit planes divided by 48, so that it fits 12 bits.
void combineThree(const std::uint16_t* b1, const std::uint16_t* b2, const std::uint16_t* b3,
                  std::uint16_t* out, size_t n)
{
    for (size_t j = 0; j < n; ++j)
        out[j] = std::uint16_t((unsigned(b1[j]) + unsigned(b2[j]) + unsigned(b3[j])) / 48);
}

/// Writes the block at (dstX, dstY): one band copied, or three combined.
template <class Sample>
void placeBlock(const ScratchBuffer& scratch, int bands, const RasterWindow& w, IplImage* image)
{
    const Sample* planes = reinterpret_cast<const Sample*>(scratch.get());
    const size_t plane = size_t(w.bufX) * size_t(w.bufY);
    const size_t rowBytes = size_t(w.bufX) * sizeof(Sample);
    // A block filling whole rows of an image without row padding is one run
    // of samples.
    const bool oneRun = w.dstX == 0 && rowBytes == size_t(image->widthStep);
    const size_t runs = oneRun ? 1 : size_t(w.bufY);
    const size_t runLength = oneRun ? plane : size_t(w.bufX);
    for (size_t i = 0; i < runs; ++i) {
        Sample* out = pixelAt<Sample>(image, w.dstX, w.dstY + int(i));
        const Sample* b1 = planes + i * runLength;
        if (bands == 1)
            std::memcpy(out, b1, runLength * sizeof(Sample));
        else
            combineThree(b1, b1 + plane, b1 + 2 * plane, out, runLength);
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
        placeBlock<std::uint8_t>(scratch, bands, w, image);
    else
        placeBlock<std::uint16_t>(scratch, bands, w, image);
    return true;
}

bool coversTarget(const IplImage* target, const RasterWindow& w)
{
    return w.bufX == target->width && w.bufY == target->height;
}

/// The linear map of [minimum, maximum] onto 0..255 from `words` into
/// `target`; a flat range gives zeros.
void mapRangeToByte(const CvArr* words, double minimum, double maximum, IplImage* target)
{
    if (!(maximum > minimum)) {
        fz::zeroImage(target);
        return;
    }
    const double scale = 255.0 / (maximum - minimum);
    cvConvertScaleAbs(words, target, scale, -minimum * scale);
}

/// stretchToByte on a contiguous 16-bit block, without a 16-bit image. SSE2
/// has signed but no unsigned 16-bit minimum and maximum, so they are taken
/// on the values less 32768: five times faster than cvMinMaxLoc on a 64 x 64
/// block. The mapping stays cvConvertScaleAbs, so the pixels are unchanged.
void stretchWords(std::uint16_t* words, int width, int height, IplImage* target)
{
    const size_t count = size_t(width) * size_t(height);
    std::int16_t low = INT16_MAX, high = INT16_MIN;
    for (size_t k = 0; k < count; ++k) {
        const std::int16_t shifted = std::int16_t(int(words[k]) - 32768);
        low = std::min(low, shifted);
        high = std::max(high, shifted);
    }
    CvMat block = cvMat(height, width, CV_16UC1, words);
    mapRangeToByte(&block, double(low) + 32768.0, double(high) + 32768.0, target);
}

bool readWordWindow(GDALDataset* dataset, IplImage* target, const RasterWindow& w)
{
    if (dataset->GetRasterCount() == 1 && coversTarget(target, w)) {
        ScratchBuffer scratch = allocateScratch(w, 1, int(sizeof(std::uint16_t)));
        if (!scratch || !readBand(dataset, 1, w, scratch.get(), GDT_UInt16))
            return false;
        stretchWords(reinterpret_cast<std::uint16_t*>(scratch.get()), w.bufX, w.bufY,
                     target);
        return true;
    }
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

/// A single-band 8-bit window covering the whole target, rows without
/// alignment bytes: GDAL writes straight into the target.
bool readsStraightIntoTarget(GDALDataset* dataset, const IplImage* target, const RasterWindow& w)
{
    return dataset->GetRasterCount() == 1 && coversTarget(target, w) &&
           target->widthStep == target->width;
}

/// Whether a successful read writes every byte of the target, so that it
/// need not be cleared first: the block covers it, its rows have no
/// alignment bytes, and bands are read (one, or three and more).
bool overwritesEveryByte(GDALDataset* dataset, const IplImage* target, const RasterWindow& w)
{
    return coversTarget(target, w) && target->widthStep == target->width &&
           bandsToRead(dataset) != 0;
}

}  // namespace

bool computeRasterWindow(int width, int height, int rasterWidth, int rasterHeight, int left,
                         int top, double downScale, RasterWindow& window)
{
    // A window wholly on the raster at a whole-number factor, the usual
    // case: nothing is clipped and count / s is exactly the window size, so
    // the general path's four divisions (half the cost of this function on
    // a read served from overviews) would only return what is known.
    const double countX = std::trunc(double(width) * downScale);
    const double countY = std::trunc(double(height) * downScale);
    if (width > 0 && height > 0 && left >= 0 && top >= 0 && downScale >= 1 &&
        downScale == std::trunc(downScale) && double(left) + countX <= rasterWidth &&
        double(top) + countY <= rasterHeight) {
        window = {left, top, int(countX), int(countY), width, height, 0, 0};
        return true;
    }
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
    if (!onRaster) {
        fz::zeroImage(target);
        return false;
    }
    const bool byteSamples = hasByteSamples(dataset);
    if (byteSamples && readsStraightIntoTarget(dataset, target, w)) {
        if (readBand(dataset, 1, w, target->imageData, GDT_Byte))
            return true;
        fz::zeroImage(target);
        return false;
    }
    if (!overwritesEveryByte(dataset, target, w))
        fz::zeroImage(target);
    const bool read = byteSamples ? readPath(dataset, target, w, GDT_Byte)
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
    fz::ScopedIplImage image(fz::createImage(width, height, IPL_DEPTH_8U, 1));
    if (!image || !readImageWindow(image.get(), source, 0, 0, downScale))
        return nullptr;
    return image.release();
}

void stretchToByte(IplImage* temporary, IplImage* target)
{
    double minimum = 0, maximum = 0;
    cvMinMaxLoc(temporary, &minimum, &maximum);
    mapRangeToByte(temporary, minimum, maximum, target);
}
