#include "image/GDALWindowReader.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include <gdal_priv.h>

#include "image/ByteStretch.h"
#include "image/CGDALImage.h"
#include "platform/IplImageUtils.h"
#include "platform/QuietGdalErrors.h"

namespace fz {
namespace {

/// One direction of a block read: `count` working pixels from `dst` on,
/// from the full-resolution span [src, src + length).
struct Segment {
    int dst, count;
    double src, length;
};

/// The segments of working pixels [first, first + size) that lie on the
/// working image: the pixels of whole span, and apart from them the last
/// working pixel when it spans only the rest of the raster.
int planAxis(int size, int rasterSize, double first, double s, Segment (&out)[2])
{
    const double working = std::trunc(rasterSize / s + 0.5);
    const double begin = std::max(first, 0.0), end = std::min(first + size, working);
    if (!(begin < end))
        return 0;
    // The tolerance keeps a raster that is a multiple of s from losing its
    // last pixel to the rounding of the quotient.
    const double whole = std::min(std::floor(rasterSize / s + 1e-9), working);
    int n = 0;
    if (begin < whole) {
        const double stop = std::min(end, whole);
        const double src = begin * s;
        out[n++] = {int(begin - first), int(stop - begin), src,
                    std::min((stop - begin) * s, rasterSize - src)};
    }
    if (end > whole) {
        const double from = std::max(begin, whole);
        out[n++] = {int(from - first), int(end - from), from * s, rasterSize - from * s};
    }
    return n;
}

struct VsiFree {
    void operator()(void* p) const { VSIFree(p); }
};

template <class Sample>
using Planes = std::unique_ptr<Sample, VsiFree>;

/// `bands` planes of the target's size, or null when memory runs out.
template <class Sample>
Planes<Sample> allocatePlanes(const IplImage* target, int bands)
{
    return Planes<Sample>(static_cast<Sample*>(VSIMalloc3(
        size_t(target->width) * sizeof(Sample), size_t(target->height), size_t(bands))));
}

/// Reads one block of `band` into `data` (the block's first sample), at the
/// given spacing. A down-scaled read averages, and takes its source window
/// to the fraction.
bool readBlock(GDALRasterBand* band, const BlockRead& r, double s, void* data,
               GDALDataType type, GSpacing pixelSpace, GSpacing lineSpace)
{
    GDALRasterIOExtraArg extra;
    INIT_RASTERIO_EXTRA_ARG(extra);
    const int x = int(std::floor(r.x)), y = int(std::floor(r.y));
    const int xEnd = int(std::min(std::ceil(r.x + r.xSize), double(band->GetXSize())));
    const int yEnd = int(std::min(std::ceil(r.y + r.ySize), double(band->GetYSize())));
    if (s != 1) {
        extra.eResampleAlg = GRIORA_Average;
        if (x != r.x || y != r.y || xEnd != r.x + r.xSize || yEnd != r.y + r.ySize) {
            extra.bFloatingPointWindowValidity = TRUE;
            extra.dfXOff = r.x;
            extra.dfYOff = r.y;
            extra.dfXSize = r.xSize;
            extra.dfYSize = r.ySize;
        }
    }
    return band->RasterIO(GF_Read, x, y, std::max(xEnd - x, 1), std::max(yEnd - y, 1), data,
                          r.width, r.height, type, pixelSpace, lineSpace, &extra) == CE_None;
}

/// Reads every block of band `band` into a plane whose rows lie `lineSpace`
/// bytes apart.
template <class Sample>
bool readPlane(GDALDataset* dataset, int band, const BlockRead* reads, int n, double s,
               GDALDataType type, Sample* plane, GSpacing lineSpace)
{
    GDALRasterBand* raster = dataset->GetRasterBand(band);
    if (raster == nullptr)
        return false;
    for (int k = 0; k < n; ++k) {
        auto* first = reinterpret_cast<unsigned char*>(plane) + reads[k].row * lineSpace +
                      size_t(reads[k].column) * sizeof(Sample);
        if (!readBlock(raster, reads[k], s, first, type, sizeof(Sample), lineSpace))
            return false;
    }
    return true;
}

/// Reads bands 1 to `bands` into consecutive packed planes of the target's
/// size, after filling them with `outside` where the blocks leave gaps.
template <class Sample>
Planes<Sample> readPlanes(GDALDataset* dataset, int bands, const BlockRead* reads, int n,
                          double s, GDALDataType type, const IplImage* target, bool covered,
                          Sample outside)
{
    Planes<Sample> planes = allocatePlanes<Sample>(target, bands);
    if (!planes)
        return planes;
    const size_t plane = size_t(target->width) * size_t(target->height);
    if (!covered)
        std::fill(planes.get(), planes.get() + plane * size_t(bands), outside);
    const GSpacing line = GSpacing(target->width) * GSpacing(sizeof(Sample));
    for (int band = 1; band <= bands; ++band)
        if (!readPlane(dataset, band, reads, n, s, type, planes.get() + plane * (band - 1), line))
            return Planes<Sample>();
    return planes;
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

/// Band 1 straight into the target, or the integer mean of bands 1 to 3.
bool readBytes(GDALDataset* dataset, int bands, const BlockRead* reads, int n, double s,
               IplImage* target, bool covered)
{
    if (bands == 1) {
        if (!covered)
            zeroImage(target);
        return readPlane(dataset, 1, reads, n, s, GDT_Byte,
                         reinterpret_cast<std::uint8_t*>(target->imageData), target->widthStep);
    }
    Planes<std::uint8_t> planes =
        readPlanes<std::uint8_t>(dataset, 3, reads, n, s, GDT_Byte, target, covered, 0);
    if (!planes)
        return false;
    const size_t width = size_t(target->width), plane = width * size_t(target->height);
    for (size_t row = 0; row < size_t(target->height); ++row) {
        const std::uint8_t* b1 = planes.get() + row * width;
        const std::uint8_t* b2 = b1 + plane;
        const std::uint8_t* b3 = b2 + plane;
        auto* out = reinterpret_cast<std::uint8_t*>(target->imageData) +
                    row * size_t(target->widthStep);
        // Three bytes sum to at most 765: in 16 bits the division by 3
        // becomes a vector multiply.
        for (size_t j = 0; j < width; ++j)
            out[j] = std::uint8_t(std::uint16_t(b1[j] + b2[j] + b3[j]) / 3);
    }
    return true;
}

/// Band 1, or the sum of bands 1 to 3 divided by 48 so that it fits 12 bits,
/// stretched with the zeros off the raster.
bool readWords(GDALDataset* dataset, int bands, const BlockRead* reads, int n, double s,
               IplImage* target, bool covered)
{
    Planes<std::uint16_t> planes = readPlanes<std::uint16_t>(dataset, bands, reads, n, s,
                                                             GDT_UInt16, target, covered, 0);
    if (!planes)
        return false;
    std::uint16_t* out = planes.get();
    if (bands == 3) {
        const size_t plane = size_t(target->width) * size_t(target->height);
        for (size_t k = 0; k < plane; ++k)
            out[k] = std::uint16_t(
                (unsigned(out[k]) + unsigned(out[k + plane]) + unsigned(out[k + 2 * plane])) / 48);
    }
    stretchWords(out, target);
    return true;
}

/// Turns band `band`'s nodata value in its plane into NaN.
template <class Real>
void markNodata(GDALDataset* dataset, int band, Real* plane, size_t count)
{
    int hasNodata = FALSE;
    const double nodata = dataset->GetRasterBand(band)->GetNoDataValue(&hasNodata);
    if (!hasNodata || std::isnan(nodata))
        return;
    // Compared as GDAL converts the samples, so that a nodata value that the
    // plane's type rounds still matches.
    const Real mark = Real(nodata);
    for (size_t k = 0; k < count; ++k)
        if (plane[k] == mark)
            plane[k] = std::numeric_limits<Real>::quiet_NaN();
}

/// Band 1, or the mean of bands 1 to 3, in floating point, stretched over
/// its valid samples.
template <class Real>
bool readReals(GDALDataset* dataset, int bands, const BlockRead* reads, int n, double s,
               IplImage* target, bool covered)
{
    const GDALDataType type = sizeof(Real) == sizeof(float) ? GDT_Float32 : GDT_Float64;
    Planes<Real> planes = readPlanes<Real>(dataset, bands, reads, n, s, type, target, covered,
                                           std::numeric_limits<Real>::quiet_NaN());
    if (!planes)
        return false;
    Real* out = planes.get();
    const size_t plane = size_t(target->width) * size_t(target->height);
    for (int band = 1; band <= bands; ++band)
        markNodata(dataset, band, out + plane * (band - 1), plane);
    if (bands == 3)
        for (size_t k = 0; k < plane; ++k)
            out[k] = (out[k] + out[k + plane] + out[k + 2 * plane]) / Real(3);
    stretchReals(out, target);
    return true;
}

bool hasNodata(GDALDataset* dataset, int bands)
{
    for (int band = 1; band <= bands; ++band) {
        int has = FALSE;
        dataset->GetRasterBand(band)->GetNoDataValue(&has);
        if (has)
            return true;
    }
    return false;
}

/// Reads the blocks by band 1's sample type: bytes as they are, unsigned
/// words without nodata as they are, everything else in a floating-point
/// type that holds its values.
bool readSamples(GDALDataset* dataset, int bands, const BlockRead* reads, int n, double s,
                 IplImage* target, bool covered)
{
    switch (dataset->GetRasterBand(1)->GetRasterDataType()) {
    case GDT_Byte:
        return readBytes(dataset, bands, reads, n, s, target, covered);
    case GDT_UInt16:
        if (!hasNodata(dataset, bands))
            return readWords(dataset, bands, reads, n, s, target, covered);
        return readReals<float>(dataset, bands, reads, n, s, target, covered);
    case GDT_Int16:
    case GDT_Float32:
        return readReals<float>(dataset, bands, reads, n, s, target, covered);
    default:
        return readReals<double>(dataset, bands, reads, n, s, target, covered);
    }
}

}  // namespace

int planBlockReads(int width, int height, int rasterWidth, int rasterHeight, double left,
                   double top, double downScale, BlockRead (&reads)[4])
{
    Segment columns[2], rows[2];
    const int nx = planAxis(width, rasterWidth, left, downScale, columns);
    const int ny = nx == 0 ? 0 : planAxis(height, rasterHeight, top, downScale, rows);
    int n = 0;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
            reads[n++] = {columns[i].dst,   rows[j].dst,     columns[i].count, rows[j].count,
                          columns[i].src,   rows[j].src,     columns[i].length,
                          rows[j].length};
    return n;
}

int workingSize(int rasterSize, double downScale)
{
    const double size = std::trunc(rasterSize / downScale + 0.5);
    if (!(size > 0))
        return 0;
    return size >= double(INT_MAX) ? INT_MAX : int(size);
}

bool readImageWindow(IplImage* target, CGDALImage* source, double left, double top,
                     double downScale)
{
    if (!isImageOf(target, IPL_DEPTH_8U, 1) || source == nullptr ||
        source->dataset == nullptr || !std::isfinite(downScale) || !(downScale > 0))
        return false;
    GDALDataset* dataset = source->dataset;
    QuietGdalErrors quiet;

    BlockRead reads[4];
    const int n = planBlockReads(target->width, target->height, dataset->GetRasterXSize(),
                                 dataset->GetRasterYSize(), left, top, downScale, reads);
    const int bands = n == 0 ? 0 : bandsToRead(dataset);
    if (bands == 0) {
        zeroImage(target);
        return n != 0;
    }
    const bool covered =
        n == 1 && reads[0].width == target->width && reads[0].height == target->height;
    if (readSamples(dataset, bands, reads, n, downScale, target, covered))
        return true;
    zeroImage(target);
    return false;
}

IplImage* readWholeImage(CGDALImage* source, double downScale)
{
    if (source == nullptr || source->dataset == nullptr || !std::isfinite(downScale) ||
        !(downScale > 0))
        return nullptr;
    const int width = workingSize(source->dataset->GetRasterXSize(), downScale);
    const int height = workingSize(source->dataset->GetRasterYSize(), downScale);
    ScopedIplImage image(createImage(width, height, IPL_DEPTH_8U, 1));
    if (!image || !readImageWindow(image.get(), source, 0, 0, downScale))
        return nullptr;
    return image.release();
}

}  // namespace fz
