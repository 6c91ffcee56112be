#include "image/CFZImage_Memory.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>

#include <opencv2/core/core_c.h>
#include <opencv2/imgproc/imgproc_c.h>

#include "image/CGDALImage.h"
#include "image/GDALWindowReader.h"
#include "image/WindowSampling.h"
#include "image/WindowTiles.h"
#include "local/RotatedSubPix.h"

namespace fz {
namespace {

/// trunc(size * factor), kept within 0..INT_MAX: a 1-pixel working side at
/// a factor beyond INT_MAX would not fit.
int scaledSize(int size, double factor)
{
    const double scaled = std::trunc(size * factor);
    if (!(scaled > 0))
        return 0;
    return scaled >= double(INT_MAX) ? INT_MAX : int(scaled);
}

/// Copies one row of a window. Window rows are short, and there a call into
/// memcpy with a length known only at run time costs a good part of the copy
/// itself: rows of 16 to 256 bytes go as 16-byte moves that the compiler
/// inlines, the last one overlapping the one before.
void copyRow(char* to, const char* from, size_t n)
{
    if (n < 16 || n > 256) {
        std::memcpy(to, from, n);
        return;
    }
    for (size_t i = 0; i + 16 < n; i += 16)
        std::memcpy(to + i, from + i, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
}

/// The part of `image` that bilinear samples within (reachX, reachY) of the
/// pixel-index position (cx, cy) can touch, one pixel of interpolation added
/// and cut to the image; a part wholly off the image shrinks to its nearest
/// border, which replication repeats anyway.
CvRect reachOf(const IplImage* image, double cx, double cy, double reachX, double reachY)
{
    const double lastX = image->width - 1.0, lastY = image->height - 1.0;
    const int x0 = int(std::clamp(std::floor(cx - reachX) - 1, 0.0, lastX));
    const int x1 = int(std::clamp(std::ceil(cx + reachX) + 1, 0.0, lastX));
    const int y0 = int(std::clamp(std::floor(cy - reachY) - 1, 0.0, lastY));
    const int y1 = int(std::clamp(std::ceil(cy + reachY) + 1, 0.0, lastY));
    return cvRect(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

/// Loads one byte of every cache line of `part`. OpenCV's samplers work
/// through their source row after row with so much arithmetic in between
/// that the cache misses of an image far larger than the cache come one
/// after another; these bare loads put them all in flight at once, which
/// nearly halves a 64 x 64 read from a 64 MiB image.
void touch(const IplImage* image, CvRect part)
{
    const size_t line = 64, last = size_t(part.x + part.width - 1);
    for (int y = part.y; y < part.y + part.height; ++y) {
        const volatile char* row = image->imageData + size_t(y) * size_t(image->widthStep);
        for (size_t x = size_t(part.x); x < last; x += line)
            (void)row[x];
        (void)row[last];
    }
}

}  // namespace
}  // namespace fz

bool CFZImage_Memory::openRaster(const char* path, double downScale, int& workingWidth,
                                 int& workingHeight)
{
    fz::ScopedIplImage whole;
    {
        // The holder closes the file as soon as the pixels are in.
        CGDALImage holder;
        const bool opened = downScale == 1 ? holder.openForWholeRead(path) : holder.openReadOnly(path);
        if (!opened)
            return false;
        whole.reset(fz::readWholeImage(&holder, downScale, sampleRule()));
    }
    if (!whole)
        return false;
    workingWidth = whole->width;
    workingHeight = whole->height;
    image = std::move(whole);
    return true;
}

void CFZImage_Memory::closeRaster() { image.reset(); }

bool CFZImage_Memory::holdsRaster() const { return image != nullptr; }

bool CFZImage_Memory::copyWholePixels(IplImage* pixels, double left, double top)
{
    const double x0 = workingCorner(left), y0 = workingCorner(top);
    const CvRect part = partOnImage(x0, y0, pixels->width, pixels->height);
    if (part.width == 0)
        return false;
    copyPart(pixels, x0, y0, part);
    return true;
}

bool CFZImage_Memory::copyStraight(IplImage* pixels, double x0, double y0)
{
    if (!coversWindow(x0, y0, pixels))
        return false;
    copyPart(pixels, x0, y0, cvRect(0, 0, pixels->width, pixels->height));
    return true;
}

void CFZImage_Memory::copyPart(IplImage* pixels, double x0, double y0, CvRect part) const
{
    const size_t rowBytes = size_t(part.width);
    const char* from = image->imageData + size_t(y0 + part.y) * size_t(image->widthStep) +
                       size_t(x0 + part.x);
    char* to = pixels->imageData + size_t(part.y) * size_t(pixels->widthStep) + size_t(part.x);
    for (int rows = part.height; rows > 0; --rows) {
        fz::copyRow(to, from, rowBytes);
        from += image->widthStep;
        to += pixels->widthStep;
    }
}

void CFZImage_Memory::sampleStraight(IplImage* pixels, double cx, double cy)
{
    fz::forEachTile(pixels, fz::straightTile, [&](IplImage* tile, double dx, double dy) {
        sampleStraightTile(tile, cx + dx, cy + dy);
    });
}

void CFZImage_Memory::sampleStraightTile(IplImage* tile, double cx, double cy)
{
    if (!fz::holdCentre(cx, tile->width, image->width) ||
        !fz::holdCentre(cy, tile->height, image->height)) {
        fz::zeroImage(tile);
        return;
    }
    const CvRect part =
        fz::reachOf(image.get(), cx, cy, (tile->width - 1) * 0.5, (tile->height - 1) * 0.5);
    fz::touch(image.get(), part);
    IplImage source = fz::imageRegion(image.get(), part.x, part.y, part.width, part.height);
    cvGetRectSubPix(&source, tile, cvPoint2D32f(cx - part.x, cy - part.y));
}

void CFZImage_Memory::sampleRotated(IplImage* pixels, double cx, double cy, double angle)
{
    // A turned window reaches at most half its diagonal from its centre.
    const double diagonal = std::hypot(double(pixels->width), double(pixels->height));
    if (!fz::holdCentre(cx, diagonal, image->width) ||
        !fz::holdCentre(cy, diagonal, image->height)) {
        fz::zeroImage(pixels);
        return;
    }
    const double c = std::abs(std::cos(angle)), n = std::abs(std::sin(angle));
    const double hx = (pixels->width - 1) * 0.5, hy = (pixels->height - 1) * 0.5;
    fz::touch(image.get(), fz::reachOf(image.get(), cx, cy, c * hx + n * hy, n * hx + c * hy));
    fz::getRotatedSubPix(image.get(), pixels, cx, cy, angle);
}

void CFZImage_Memory::rotatedImageSize(int& imageWidth, int& imageHeight) const
{
    imageWidth = fz::scaledSize(workingWidth(), factor());
    imageHeight = fz::scaledSize(workingHeight(), factor());
}
