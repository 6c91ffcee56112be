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
#include "local/RotatedSubPix.h"
#include "platform/IplImageUtils.h"
#include "platform/NoThrow.h"

namespace {

char localImageClass[] = "CFZLocalImageImpl";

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

/// Loads one byte of every cache line that bilinear samples within
/// (reachX, reachY) of the pixel-index position (cx, cy) can touch, the one
/// pixel of interpolation added and cut to the image. OpenCV's samplers work
/// through their source row after row with so much arithmetic in between
/// that the cache misses of an image far larger than the cache come one after
/// another; these bare loads put them all in flight at once, which nearly
/// halves a 64 x 64 read from a 64 MiB image.
void touchReach(const IplImage* image, double cx, double cy, double reachX, double reachY)
{
    const double lastX = image->width - 1.0, lastY = image->height - 1.0;
    const int x0 = int(std::clamp(std::floor(cx - reachX) - 1, 0.0, lastX));
    const int x1 = int(std::clamp(std::ceil(cx + reachX) + 1, 0.0, lastX));
    const int y0 = int(std::clamp(std::floor(cy - reachY) - 1, 0.0, lastY));
    const int y1 = int(std::clamp(std::ceil(cy + reachY) + 1, 0.0, lastY));
    const size_t line = 64;
    for (int y = y0; y <= y1; ++y) {
        const volatile char* row = image->imageData + size_t(y) * size_t(image->widthStep);
        for (size_t x = size_t(x0); x < size_t(x1); x += line)
            (void)row[x];
        (void)row[x1];
    }
}

}  // namespace

CFZImage_Memory::~CFZImage_Memory() { close(); }

double CFZImage_Memory::cornerOfCentre(int centre, int size) const
{
    return std::trunc(centre - size * downScale * 0.5 + 0.5);
}

bool CFZImage_Memory::open(const char* path, double factor)
{
    return fz::noThrow(false, [&] {
        close();
        if (path == nullptr || !std::isfinite(factor) || !(factor > 0))
            return false;
        fz::ScopedIplImage whole;
        {
            // The holder closes the file as soon as the pixels are in.
            CGDALImage holder;
            if (!holder.openReadOnly(path))
                return false;
            whole.reset(readWholeImage(&holder, factor));
        }
        if (!whole)
            return false;
        image = whole.release();
        width = image->width;
        height = image->height;
        downScale = factor;
        return true;
    });
}

void CFZImage_Memory::close() { cvReleaseImage(&image); }

double CFZImage_Memory::workingCorner(double position) const
{
    return std::trunc(position / downScale + 0.5);
}

bool CFZImage_Memory::coversWindow(double left, double top, int w, int h) const
{
    const double x0 = workingCorner(left), y0 = workingCorner(top);
    return x0 >= 0 && y0 >= 0 && x0 + w <= width && y0 + h <= height;
}

void CFZImage_Memory::clearIfUncovered(CFZLocalImage* local, double left, double top, int w,
                                       int h)
{
    fz::noThrow([&] {
        if (local == nullptr || coversWindow(left, top, w, h))
            return;
        if (IplImage* pixels = fz::pixelsOf(local))
            fz::zeroImage(pixels);
    });
}

void CFZImage_Memory::copyWindow(IplImage* pixels, double left, double top)
{
    const double x0 = workingCorner(left);
    const double y0 = workingCorner(top);
    // The part of the image under the window, in double so that no corner
    // overflows; nothing is copied when it is empty.
    const double firstX = std::max(x0, 0.0);
    const double endX = std::min(x0 + pixels->width, double(image->width));
    const double firstY = std::max(y0, 0.0);
    const double endY = std::min(y0 + pixels->height, double(image->height));
    if (!(firstX < endX && firstY < endY))
        return;
    const size_t rowBytes = size_t(endX - firstX);
    const char* from =
        image->imageData + size_t(firstY) * size_t(image->widthStep) + size_t(firstX);
    char* to = pixels->imageData + size_t(firstY - y0) * size_t(pixels->widthStep) +
               size_t(firstX - x0);
    for (int rows = int(endY - firstY); rows > 0; --rows) {
        copyRow(to, from, rowBytes);
        from += image->widthStep;
        to += pixels->widthStep;
    }
}

void CFZImage_Memory::sampleWindow(IplImage* pixels, double cx, double cy)
{
    if (fz::holdCentre(cx, pixels->width, image->width) &&
        fz::holdCentre(cy, pixels->height, image->height)) {
        touchReach(image, cx, cy, (pixels->width - 1) * 0.5, (pixels->height - 1) * 0.5);
        cvGetRectSubPix(image, pixels, cvPoint2D32f(cx, cy));
    } else {
        fz::zeroImage(pixels);
    }
}

void CFZImage_Memory::readLocalImage(CFZLocalImage* local, int left, int top)
{
    fz::noThrow([&] {
        if (image == nullptr || local == nullptr)
            return;
        IplImage* pixels = fz::pixelsOf(local);
        if (pixels == nullptr)
            return;
        copyWindow(pixels, left, top);
        int w = 0, h = 0;
        local->getSize(w, h);
        local->setGeometry(left + w * downScale * 0.5, top + h * downScale * 0.5, 0.0,
                           downScale);
    });
}

void CFZImage_Memory::readLocalImageAt(CFZLocalImage* local, int x, int y)
{
    fz::noThrow([&] {
        if (image == nullptr || local == nullptr)
            return;
        IplImage* pixels = fz::pixelsOf(local);
        if (pixels == nullptr)
            return;
        int w = 0, h = 0;
        local->getSize(w, h);
        copyWindow(pixels, cornerOfCentre(x, w), cornerOfCentre(y, h));
        // The requested centre, not that of the rounded window.
        local->setGeometry(x, y, 0.0, downScale);
    });
}

void CFZImage_Memory::readLocalImage(CFZLocalImage* local, double left, double top)
{
    fz::noThrow([&] {
        if (image == nullptr || local == nullptr)
            return;
        IplImage* pixels = fz::pixelsOf(local);
        if (pixels == nullptr)
            return;
        const double s = downScale;
        if (std::isfinite(left) && std::isfinite(top))
            sampleWindow(pixels, left / s + pixels->width * 0.5 - 0.5,
                         top / s + pixels->height * 0.5 - 0.5);
        else
            fz::zeroImage(pixels);
        int w = 0, h = 0;
        local->getSize(w, h);
        local->setGeometry(left + w * s * 0.5, top + h * s * 0.5, 0.0, s);
    });
}

void CFZImage_Memory::readLocalImageAt(CFZLocalImage* local, double x, double y)
{
    fz::noThrow([&] {
        if (image == nullptr || local == nullptr)
            return;
        IplImage* pixels = fz::pixelsOf(local);
        if (pixels == nullptr)
            return;
        const double s = downScale;
        // The half pixel comes off after dividing, as in the corner read, so
        // the window's pixels lie where its geometry says at every factor.
        if (std::isfinite(x) && std::isfinite(y))
            sampleWindow(pixels, x / s - 0.5, y / s - 0.5);
        else
            fz::zeroImage(pixels);
        local->setGeometry(x, y, 0.0, s);
    });
}

void CFZImage_Memory::readRotatedLocalImage(CFZLocalImage* local, double x, double y,
                                            double angle)
{
    fz::noThrow([&] {
        if (image == nullptr || local == nullptr)
            return;
        IplImage* pixels = fz::pixelsOf(local);
        if (pixels == nullptr)
            return;
        const double s = downScale;
        double cx = x / s - 0.5, cy = y / s - 0.5;
        // A turned window reaches at most half its diagonal from its centre.
        const double diagonal = std::hypot(double(pixels->width), double(pixels->height));
        if (std::isfinite(x) && std::isfinite(y) && std::isfinite(angle) &&
            fz::holdCentre(cx, diagonal, image->width) &&
            fz::holdCentre(cy, diagonal, image->height)) {
            const double c = std::abs(std::cos(angle)), n = std::abs(std::sin(angle));
            const double hx = (pixels->width - 1) * 0.5, hy = (pixels->height - 1) * 0.5;
            touchReach(image, cx, cy, c * hx + n * hy, n * hx + c * hy);
            fz::getRotatedSubPix(image, pixels, cx, cy, angle);
        } else {
            fz::zeroImage(pixels);
        }
        local->setGeometry(x, y, angle, s);
    });
}

CFZLocalImage* CFZImage_Memory::newLocalImage(int imageWidth, int imageHeight, int w, int h)
{
    if (image == nullptr)
        return nullptr;
    CFZLocalImage* local = CFZLocalImage::createObject(localImageClass);
    if (local != nullptr)
        local->setSize(imageWidth, imageHeight, w, h);
    return local;
}

CFZLocalImage* CFZImage_Memory::getLocalImage(double left, double top, int w, int h)
{
    CFZLocalImage* local = newLocalImage(width, height, w, h);
    readLocalImage(local, left, top);
    return local;
}

CFZLocalImage* CFZImage_Memory::getLocalImage(int left, int top, int w, int h)
{
    CFZLocalImage* local = newLocalImage(width, height, w, h);
    clearIfUncovered(local, left, top, w, h);
    readLocalImage(local, left, top);
    return local;
}

CFZLocalImage* CFZImage_Memory::getLocalImageAt(double x, double y, int w, int h)
{
    CFZLocalImage* local = newLocalImage(width, height, w, h);
    readLocalImageAt(local, x, y);
    return local;
}

CFZLocalImage* CFZImage_Memory::getLocalImageAt(int x, int y, int w, int h)
{
    CFZLocalImage* local = newLocalImage(width, height, w, h);
    clearIfUncovered(local, cornerOfCentre(x, w), cornerOfCentre(y, h), w, h);
    readLocalImageAt(local, x, y);
    return local;
}

CFZLocalImage* CFZImage_Memory::getRotatedLocalImage(double x, double y, double angle, int w,
                                                     int h)
{
    // The working size multiplied back by the factor, which need not be the
    // raster's own size (800 rows at s = 3 give 267, and 801 back).
    CFZLocalImage* local =
        newLocalImage(scaledSize(width, downScale), scaledSize(height, downScale), w, h);
    readRotatedLocalImage(local, x, y, angle);
    return local;
}

int CFZImage_Memory::getWidth() { return width; }

int CFZImage_Memory::getHeight() { return height; }
