#include "image/GDALWindowReader.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include <gdal_priv.h>
#include <opencv2/core/core_c.h>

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
int planAxis(int size, const RasterAxis& axis, double first, double s, Segment (&out)[2])
{
    // Most windows lie among the pixels of whole span: one segment, all of
    // the window.
    if (size > 0 && first >= 0 && first + size <= axis.whole) {
        out[0] = {0, size, first * s, std::min(size * s, axis.rasterSize - first * s)};
        return 1;
    }
    const double begin = std::max(first, 0.0), end = std::min(first + size, axis.working);
    if (!(begin < end))
        return 0;
    const double rasterSize = axis.rasterSize;
    int n = 0;
    if (begin < axis.whole) {
        const double stop = std::min(end, axis.whole);
        const double src = begin * s;
        out[n++] = {int(begin - first), int(stop - begin), src,
                    std::min((stop - begin) * s, rasterSize - src)};
    }
    if (end > axis.whole) {
        const double from = std::max(begin, axis.whole);
        out[n++] = {int(from - first), int(end - from), from * s, rasterSize - from * s};
    }
    return n;
}

int planReads(int width, int height, const RasterAxis& columns, const RasterAxis& rows,
              double left, double top, double s, BlockRead (&reads)[4])
{
    Segment across[2], down[2];
    const int nx = planAxis(width, columns, left, s, across);
    const int ny = nx == 0 ? 0 : planAxis(height, rows, top, s, down);
    int n = 0;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
            reads[n++] = {across[i].dst,   down[j].dst,     across[i].count, down[j].count,
                          across[i].src,   down[j].src,     across[i].length,
                          down[j].length};
    return n;
}

/// One direction of a whole-pixel window: `size` working pixels from the
/// full-resolution corner `corner`, a whole number. NaN from infinite
/// corners fails the last test.
bool planWindowAxis(int size, int rasterSize, double corner, double s, Segment& out)
{
    double length = std::trunc(size * s), start = corner;
    if (corner < 0) {
        length += corner;
        start = 0;
    }
    if (start + length > rasterSize)
        length = rasterSize - start;
    double count = std::trunc(length / s + 0.5);
    const double dst = std::trunc((start - corner) / s + 0.5);
    if (dst + count > size)
        count = size - dst;
    if (!(count > 0))
        return false;
    out = {int(dst), int(count), start, length};
    return true;
}

/// floor and ceil of a position on the raster (from 0 to its size), as
/// integer conversions: std::floor and std::ceil cost several times as much
/// on the baseline instruction set, and this runs for every read.
int floorOnRaster(double v) { return int(v); }

int ceilOnRaster(double v)
{
    const int whole = int(v);
    return whole < v ? whole + 1 : whole;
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
bool readBlock(const ReadBands& bands, int b, const BlockRead& r, double s, void* data,
               GDALDataType type, GSpacing pixelSpace, GSpacing lineSpace)
{
    GDALRasterBand* band = bands.band[b];
    GDALRasterIOExtraArg extra;
    INIT_RASTERIO_EXTRA_ARG(extra);
    const double xStop = std::min(r.x + r.xSize, double(band->GetXSize()));
    const double yStop = std::min(r.y + r.ySize, double(band->GetYSize()));
    const int x = floorOnRaster(r.x), y = floorOnRaster(r.y);
    const int xEnd = ceilOnRaster(xStop), yEnd = ceilOnRaster(yStop);
    const OverviewShortcut& shortcut = bands.shortcut[b];
    int ox = 0, oy = 0;
    // Only a window of exactly s full-resolution pixels per working pixel:
    // GDAL chooses the overview by that ratio, and the shortcut was found
    // for the factor's. A raster's partial last pixel goes through GDAL.
    if (shortcut.overview != nullptr && xEnd - x == r.width * s && yEnd - y == r.height * s &&
        shortcut.map(x, y, xEnd - x, yEnd - y, r.width, r.height, ox, oy)) {
        std::lock_guard<std::mutex> lock(bands.access);
        return shortcut.overview->RasterIO(GF_Read, ox, oy, r.width, r.height, data, r.width,
                                           r.height, type, pixelSpace, lineSpace,
                                           nullptr) == CE_None;
    }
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
    std::lock_guard<std::mutex> lock(bands.access);
    return band->RasterIO(GF_Read, x, y, std::max(xEnd - x, 1), std::max(yEnd - y, 1), data,
                          r.width, r.height, type, pixelSpace, lineSpace, &extra) == CE_None;
}

/// Reads every block of band[b] into a plane whose rows lie `lineSpace`
/// bytes apart.
template <class Sample>
bool readPlane(const ReadBands& bands, int b, const BlockRead* reads, int n, double s,
               GDALDataType type, Sample* plane, GSpacing lineSpace)
{
    if (bands.band[b] == nullptr)
        return false;
    for (int k = 0; k < n; ++k) {
        auto* first = reinterpret_cast<unsigned char*>(plane) + reads[k].row * lineSpace +
                      size_t(reads[k].column) * sizeof(Sample);
        if (!readBlock(bands, b, reads[k], s, first, type, sizeof(Sample), lineSpace))
            return false;
    }
    return true;
}

/// Reads the first `count` bands into consecutive packed planes of the
/// target's size, after filling them with `outside` where the blocks leave
/// gaps.
template <class Sample>
Planes<Sample> readPlanes(const ReadBands& bands, int count, const BlockRead* reads, int n,
                          double s, GDALDataType type, const IplImage* target, bool covered,
                          Sample outside)
{
    Planes<Sample> planes = allocatePlanes<Sample>(target, count);
    if (!planes)
        return planes;
    const size_t plane = size_t(target->width) * size_t(target->height);
    if (!covered)
        std::fill(planes.get(), planes.get() + plane * size_t(count), outside);
    const GSpacing line = GSpacing(target->width) * GSpacing(sizeof(Sample));
    for (int b = 0; b < count; ++b)
        if (!readPlane(bands, b, reads, n, s, type, planes.get() + plane * size_t(b), line))
            return Planes<Sample>();
    return planes;
}

/// Band 1 straight into the target, or the integer mean of bands 1 to 3
/// (of bands 1 and 2 under a rule that reads two).
bool readBytes(const ReadBands& bands, const BlockRead* reads, int n, double s,
               IplImage* target, bool covered)
{
    if (bands.count == 1) {
        if (!covered)
            zeroImage(target);
        return readPlane(bands, 0, reads, n, s, GDT_Byte,
                         reinterpret_cast<std::uint8_t*>(target->imageData), target->widthStep);
    }
    Planes<std::uint8_t> planes =
        readPlanes<std::uint8_t>(bands, bands.count, reads, n, s, GDT_Byte, target, covered, 0);
    if (!planes)
        return false;
    const size_t width = size_t(target->width), plane = width * size_t(target->height);
    for (size_t row = 0; row < size_t(target->height); ++row) {
        const std::uint8_t* b1 = planes.get() + row * width;
        const std::uint8_t* b2 = b1 + plane;
        auto* out = reinterpret_cast<std::uint8_t*>(target->imageData) +
                    row * size_t(target->widthStep);
        if (bands.count == 2) {
            for (size_t j = 0; j < width; ++j)
                out[j] = std::uint8_t((b1[j] + b2[j]) / 2);
            continue;
        }
        const std::uint8_t* b3 = b2 + plane;
        // Three bytes sum to at most 765: in 16 bits the division by 3
        // becomes a vector multiply.
        for (size_t j = 0; j < width; ++j)
            out[j] = std::uint8_t(std::uint16_t(b1[j] + b2[j] + b3[j]) / 3);
    }
    return true;
}

/// Band 1, the sum of bands 1 to 3 divided by 48 so that it fits 12 bits, or
/// the integer mean of two bands, with the zeros off the raster: the values
/// the stretch maps.
Planes<std::uint16_t> combinedWords(const ReadBands& bands, const BlockRead* reads, int n,
                                    double s, const IplImage* target, bool covered)
{
    Planes<std::uint16_t> planes = readPlanes<std::uint16_t>(bands, bands.count, reads, n, s,
                                                             GDT_UInt16, target, covered, 0);
    if (!planes || bands.count == 1)
        return planes;
    std::uint16_t* out = planes.get();
    const size_t plane = size_t(target->width) * size_t(target->height);
    if (bands.count == 2)
        for (size_t k = 0; k < plane; ++k)
            out[k] = std::uint16_t((unsigned(out[k]) + unsigned(out[k + plane])) / 2);
    else
        for (size_t k = 0; k < plane; ++k)
            out[k] = std::uint16_t(
                (unsigned(out[k]) + unsigned(out[k + plane]) + unsigned(out[k + 2 * plane])) / 48);
    return planes;
}

bool readWords(const ReadBands& bands, const BlockRead* reads, int n, double s,
               IplImage* target, bool covered, const SampleRule& rule)
{
    Planes<std::uint16_t> planes = combinedWords(bands, reads, n, s, target, covered);
    if (!planes)
        return false;
    stretchWords(planes.get(), target, rule);
    return true;
}

/// Turns the nodata value of band b + 1 in its plane into NaN.
template <class Real>
void markNodata(const ReadBands& bands, int b, Real* plane, size_t count)
{
    if (!bands.hasNodata[b] || std::isnan(bands.nodata[b]))
        return;
    // Compared as GDAL converts the samples, so that a nodata value that the
    // plane's type rounds still matches.
    const Real mark = Real(bands.nodata[b]);
    for (size_t k = 0; k < count; ++k)
        if (plane[k] == mark)
            plane[k] = std::numeric_limits<Real>::quiet_NaN();
}

/// Band 1, or the mean of the bands read, in floating point, NaN where a
/// sample holds no data or lies off the raster: the values the stretch maps.
template <class Real>
Planes<Real> combinedReals(const ReadBands& bands, const BlockRead* reads, int n, double s,
                           const IplImage* target, bool covered)
{
    const GDALDataType type = sizeof(Real) == sizeof(float) ? GDT_Float32 : GDT_Float64;
    Planes<Real> planes = readPlanes<Real>(bands, bands.count, reads, n, s, type, target,
                                           covered, std::numeric_limits<Real>::quiet_NaN());
    if (!planes)
        return planes;
    Real* out = planes.get();
    const size_t plane = size_t(target->width) * size_t(target->height);
    for (int b = 0; b < bands.count; ++b)
        markNodata(bands, b, out + plane * size_t(b), plane);
    if (bands.count == 3)
        for (size_t k = 0; k < plane; ++k)
            out[k] = (out[k] + out[k + plane] + out[k + 2 * plane]) / Real(3);
    else if (bands.count == 2)
        for (size_t k = 0; k < plane; ++k)
            out[k] = (out[k] + out[k + plane]) / Real(2);
    return planes;
}

template <class Real>
bool readReals(const ReadBands& bands, const BlockRead* reads, int n, double s,
               IplImage* target, bool covered, const SampleRule& rule)
{
    Planes<Real> planes = combinedReals<Real>(bands, reads, n, s, target, covered);
    if (!planes)
        return false;
    stretchReals(planes.get(), target, rule);
    return true;
}

bool readSamples(const ReadBands& bands, const BlockRead* reads, int n, double s,
                 IplImage* target, bool covered, const SampleRule& rule)
{
    switch (bands.samples) {
    case ReadBands::bytes:
        return readBytes(bands, reads, n, s, target, covered);
    case ReadBands::words:
        return readWords(bands, reads, n, s, target, covered, rule);
    case ReadBands::floats:
        return readReals<float>(bands, reads, n, s, target, covered, rule);
    case ReadBands::doubles:
        return readReals<double>(bands, reads, n, s, target, covered, rule);
    }
    return false;
}

/// Widens [low, high] to the values of one block of combined samples.
void widenRange(const Planes<std::uint16_t>& words, size_t count, double& low, double& high)
{
    const auto [least, most] = std::minmax_element(words.get(), words.get() + count);
    low = std::min(low, double(*least));
    high = std::max(high, double(*most));
}

template <class Real>
void widenRange(const Planes<Real>& values, size_t count, double& low, double& high)
{
    for (size_t k = 0; k < count; ++k)
        if (std::isfinite(values.get()[k])) {
            low = std::min(low, double(values.get()[k]));
            high = std::max(high, double(values.get()[k]));
        }
}

/// Widens [low, high] to the combined samples of the blocks `reads` plans
/// into `part`; false when a read fails.
bool widenByPart(const ReadBands& bands, const BlockRead* reads, int n, double s,
                 const IplImage* part, double& low, double& high)
{
    const size_t count = size_t(part->width) * size_t(part->height);
    const bool covered = n == 1;
    switch (bands.samples) {
    case ReadBands::words: {
        const auto words = combinedWords(bands, reads, n, s, part, covered);
        if (words)
            widenRange(words, count, low, high);
        return bool(words);
    }
    case ReadBands::floats: {
        const auto values = combinedReals<float>(bands, reads, n, s, part, covered);
        if (values)
            widenRange(values, count, low, high);
        return bool(values);
    }
    case ReadBands::doubles: {
        const auto values = combinedReals<double>(bands, reads, n, s, part, covered);
        if (values)
            widenRange(values, count, low, high);
        return bool(values);
    }
    case ReadBands::bytes:
        break;
    }
    return true;
}

/// The kind of samples of band 1's type: bytes as they are, unsigned words
/// without nodata as they are, everything else in a floating-point type that
/// holds its values.
ReadBands::Samples samplesOf(GDALDataType type, bool anyNodata)
{
    switch (type) {
    case GDT_Byte:
        return ReadBands::bytes;
    case GDT_UInt16:
        return anyNodata ? ReadBands::floats : ReadBands::words;
    case GDT_Int16:
    case GDT_Float32:
        return ReadBands::floats;
    default:
        return ReadBands::doubles;
    }
}

}  // namespace

RasterAxis::RasterAxis(int size, double s)
    : rasterSize(size), working(std::trunc(size / s + 0.5)),
      // The tolerance keeps a raster that is a multiple of s from losing its
      // last pixel to the rounding of the quotient.
      whole(std::min(std::floor(size / s + 1e-9), working))
{
}

ReadBands::ReadBands(GDALDataset* dataset, bool twoBands)
{
    const int bandsHeld = dataset->GetRasterCount();
    count = bandsHeld == 1 ? 1 : bandsHeld >= 3 ? 3 : 0;
    if (bandsHeld == 2 && twoBands)
        count = dataset->GetRasterBand(2)->GetColorInterpretation() == GCI_AlphaBand ? 1 : 2;
    bool anyNodata = false;
    for (int b = 0; b < count; ++b) {
        band[b] = dataset->GetRasterBand(b + 1);
        int has = FALSE;
        nodata[b] = band[b]->GetNoDataValue(&has);
        hasNodata[b] = has != FALSE;
        anyNodata = anyNodata || hasNodata[b];
    }
    if (count > 0)
        samples = samplesOf(band[0]->GetRasterDataType(), anyNodata);
}

bool OverviewShortcut::map(int x, int y, int w, int h, int bufW, int bufH, int& ox,
                           int& oy) const
{
    const int overviewW = overview->GetXSize(), overviewH = overview->GetYSize();
    ox = std::min(overviewW - 1, int(x / scaleX + 0.5));
    oy = std::min(overviewH - 1, int(y / scaleY + 0.5));
    const int ow = std::min(std::max(1, int(w / scaleX + 0.5)), overviewW - ox);
    const int oh = std::min(std::max(1, int(h / scaleY + 0.5)), overviewH - oy);
    return ow == bufW && oh == bufH;
}

void ReadBands::findShortcuts(double s)
{
    if (count == 0 || !(s >= 2 && s <= 65536 && s == std::trunc(s)) ||
        band[0]->GetOverviewCount() == 0)
        return;
    const int rasterW = band[0]->GetXSize(), rasterH = band[0]->GetYSize();
    const int bufW = std::min(64, int(rasterW / s)), bufH = std::min(64, int(rasterH / s));
    if (bufW < 1 || bufH < 1)
        return;
    const int w = int(bufW * s), h = int(bufH * s);
    // GDAL chooses the overview by the ratio of window to buffer alone, s
    // for every whole-pixel read that lies on the raster; probe windows at a
    // few places, each mapped by GDAL and by OverviewShortcut::map, tell
    // whether the two agree.
    const int probes[][2] = {{0, 0}, {rasterW - w, rasterH - h}, {(rasterW - w) / 3, (rasterH - h) / 7}};
    int index = -1;
    OverviewShortcut found;
    for (const auto& probe : probes) {
        int x = int(probe[0] / s) * int(s), y = int(probe[1] / s) * int(s), pw = w, ph = h;
        GDALRasterIOExtraArg extra;
        INIT_RASTERIO_EXTRA_ARG(extra);
        extra.eResampleAlg = GRIORA_Average;
        const int chosen = GDALBandGetBestOverviewLevel2(band[0], x, y, pw, ph, bufW, bufH, &extra);
        if (chosen < 0 || (index >= 0 && chosen != index))
            return;
        if (index < 0) {
            index = chosen;
            found.overview = band[0]->GetOverview(index);
            if (found.overview == nullptr)
                return;
            found.scaleX = rasterW / double(found.overview->GetXSize());
            found.scaleY = rasterH / double(found.overview->GetYSize());
        }
        int ox = 0, oy = 0;
        const int px = int(probe[0] / s) * int(s), py = int(probe[1] / s) * int(s);
        if (!found.map(px, py, w, h, bufW, bufH, ox, oy) || ox != x || oy != y || pw != bufW ||
            ph != bufH)
            return;
    }
    for (int b = 0; b < count; ++b) {
        GDALRasterBand* overview = band[b]->GetOverview(index);
        if (overview == nullptr || overview->GetXSize() != found.overview->GetXSize() ||
            overview->GetYSize() != found.overview->GetYSize())
            return;
    }
    for (int b = 0; b < count; ++b)
        shortcut[b] = {band[b]->GetOverview(index), found.scaleX, found.scaleY};
}

int planBlockReads(int width, int height, int rasterWidth, int rasterHeight, double left,
                   double top, double downScale, BlockRead (&reads)[4])
{
    return planReads(width, height, RasterAxis(rasterWidth, downScale),
                     RasterAxis(rasterHeight, downScale), left, top, downScale, reads);
}

bool planWindowRead(int width, int height, int rasterWidth, int rasterHeight, double left,
                    double top, double downScale, BlockRead& read)
{
    Segment across, down;
    if (!planWindowAxis(width, rasterWidth, left, downScale, across) ||
        !planWindowAxis(height, rasterHeight, top, downScale, down))
        return false;
    read = {across.dst, down.dst, across.count, down.count,
            across.src, down.src, across.length, down.length};
    return true;
}

int workingSize(int rasterSize, double downScale)
{
    const double size = std::trunc(rasterSize / downScale + 0.5);
    if (!(size > 0))
        return 0;
    return size >= double(INT_MAX) ? INT_MAX : int(size);
}

GDALWindowReader::GDALWindowReader(GDALDataset* dataset, double factor, const SampleRule& rule)
    : dataset(dataset), downScale(factor), columns(dataset->GetRasterXSize(), factor),
      rows(dataset->GetRasterYSize(), factor), bands(dataset, rule.twoBands), rule(rule)
{
    bands.findShortcuts(factor);
}

void GDALWindowReader::dropCachedBlocks() const
{
    std::lock_guard<std::mutex> lock(bands.access);
    QuietGdalErrors quiet;
    dataset->FlushCache(false);
}

bool GDALWindowReader::readWindow(IplImage* target, double left, double top) const
{
    BlockRead read;
    const bool any = planWindowRead(target->width, target->height, columns.rasterSize,
                                    rows.rasterSize, left, top, downScale, read);
    return readBlocks(target, &read, any ? 1 : 0);
}

bool GDALWindowReader::read(IplImage* target, double left, double top) const
{
    BlockRead reads[4];
    const int n =
        planReads(target->width, target->height, columns, rows, left, top, downScale, reads);
    return readBlocks(target, reads, n);
}

bool GDALWindowReader::readBlocks(IplImage* target, const BlockRead* reads, int n) const
{
    if (n == 0 || bands.count == 0) {
        zeroImage(target);
        return n != 0;
    }
    QuietGdalErrors quiet;
    const bool covered =
        n == 1 && reads[0].width == target->width && reads[0].height == target->height;
    if (readSamples(bands, reads, n, downScale, target, covered, rule))
        return true;
    zeroImage(target);
    return false;
}

bool GDALWindowReader::sampleRange(bool& stretched, double& low, double& high) const
{
    stretched = bands.count > 0 && bands.samples != ReadBands::bytes;
    low = std::numeric_limits<double>::infinity();
    high = -low;
    if (!stretched)
        return true;
    // Parts of about one of the file's blocks each, so that a block that
    // cannot be read loses little more than itself: the range is that of
    // what can be read, whose windows the job then matches. Parts hold 64 Ki
    // to 1 Mi working pixels, so that a file of one-row strips is not read
    // row by row and the scratch planes stay small.
    int blockWidth = 0, blockHeight = 0;
    bands.band[0]->GetBlockSize(&blockWidth, &blockHeight);
    // Clamped before the conversion: at a factor far below 1 the quotients
    // exceed the int range.
    const int partWidth = int(std::clamp(blockWidth / downScale, 1.0, double(1 << 10)));
    const int partHeight =
        int(std::clamp(blockHeight / downScale, double(std::max(1, (1 << 16) / partWidth)),
                       double((1 << 20) / partWidth)));
    QuietGdalErrors quiet;
    bool anyRead = false;
    for (double top = 0; top < rows.working; top += partHeight) {
        const int height = int(std::min<double>(partHeight, rows.working - top));
        for (double left = 0; left < columns.working; left += partWidth) {
            const int width = int(std::min<double>(partWidth, columns.working - left));
            // Only the part's size is taken: its samples go to scratch planes.
            IplImage part;
            cvInitImageHeader(&part, cvSize(width, height), IPL_DEPTH_8U, 1);
            BlockRead reads[4];
            const int n = planReads(width, height, columns, rows, left, top, downScale, reads);
            anyRead = widenByPart(bands, reads, n, downScale, &part, low, high) || anyRead;
        }
    }
    if (!(low <= high))
        low = high = 0;
    return anyRead;
}

bool readImageWindow(IplImage* target, CGDALImage* source, double left, double top,
                     double downScale)
{
    if (!isImageOf(target, IPL_DEPTH_8U, 1) || source == nullptr ||
        source->dataset == nullptr || !std::isfinite(downScale) || !(downScale > 0))
        return false;
    QuietGdalErrors quiet;
    return GDALWindowReader(source->dataset, downScale).readWindow(target, left, top);
}

IplImage* readWholeImage(CGDALImage* source, double downScale, const SampleRule& rule)
{
    if (source == nullptr || source->dataset == nullptr || !std::isfinite(downScale) ||
        !(downScale > 0))
        return nullptr;
    const int width = workingSize(source->dataset->GetRasterXSize(), downScale);
    const int height = workingSize(source->dataset->GetRasterYSize(), downScale);
    ScopedIplImage image(createImage(width, height, IPL_DEPTH_8U, 1));
    if (!image)
        return nullptr;
    QuietGdalErrors quiet;
    if (!GDALWindowReader(source->dataset, downScale, rule).read(image.get(), 0, 0))
        return nullptr;
    return image.release();
}

}  // namespace fz
