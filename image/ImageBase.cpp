/*
 * Fills local images with windows of one open raster at one down-scale factor. Each read takes a
 * position in full-resolution pixels and ends in a whole-pixel copy, an upright bilinear sampling
 * or a turned one, then normally records the centre, angle and factor in the local image. Integer
 * positions lead to the copy, floating-point ones to the sampling. The get calls make a local
 * image and hand it to the matching read, which ignores a null one. Those reads depend on a
 * successful open, which sets the width and height, both in working pixels, and the factor.
 */
#include "image/ImageBase.h"

#include <algorithm>
#include <cmath>

#include "image/WindowSampling.h"
#include "local/LocalImagePixels.h"
#include "platform/IplImageUtils.h"
#include "platform/NoThrow.h"
#include "platform/RegularFile.h"

namespace fz {
namespace {

char localImageClass[] = "CFZLocalImageImpl";

/// How far, in working pixels, a sampling position may lie from a whole
/// pixel and still be sampled as a copy: OpenCV takes the sampling centre in
/// single precision, where such a fraction is lost even one pixel from the
/// origin, so the bilinear samples would be the copy as well.
const double wholeTolerance = 1e-9;

/// The first pixel's position of `size` samples about `centre`, one pixel
/// apart, when it is a whole working pixel.
bool wholeStart(double centre, int size, double& start)
{
    // Pixel centres run from centre - (size - 1) / 2: centre 10.5 with 4 samples starts at 9 and
    // is whole, while centre 10 starts at 8.5 and is not.
    const double first = centre - (size - 1) * 0.5;
    start = std::round(first);
    return std::abs(first - start) <= wholeTolerance;
}

}  // namespace

// The raster held so far is closed before the arguments are checked, so a refused call gives it up
// too.
bool ImageBase::open(const char* path, double factor)
{
    return noThrow(false, [&] {
        close();
        if (path == nullptr || !std::isfinite(factor) || !(factor > 0))
            return false;
        // GDAL would open a FIFO and wait for a writer for good.
        if (specialFileKind(path) != nullptr)
            return false;
        int w = 0, h = 0;
        if (!openRaster(path, factor, w, h))
            return false;
        // Set only after openRaster succeeds, so a failed open does not mix new sizes with the old
        // factor.
        width = w;
        height = h;
        downScale = factor;
        return true;
    });
}

void ImageBase::close()
{
    noThrow([&] { closeRaster(); });
}

// Uses the rounding of planWindowRead: at factor 4, position 10 gives 3 and 9 gives 2. Truncation
// goes towards zero, so -7 gives -1.
double ImageBase::workingCorner(double position) const
{
    return std::trunc(position / downScale + 0.5);
}

// Where the copied window really begins, in full-resolution pixels: the corner itself, or the
// corner moved to the working grid, such as 10 to 12 at factor 4.
double ImageBase::wholePixelStart(double corner) const
{
    return readsWholePixelsAtTheCorner() ? corner : workingCorner(corner) * downScale;
}

// Centre 100 with 5 pixels at factor 3 gives trunc(100 - 7.5 + 0.5) = 93. The result stays a
// double, so a far centre cannot overflow.
double ImageBase::cornerOfCentre(double centre, int size) const
{
    return std::trunc(centre - size * downScale * 0.5 + 0.5);
}

bool ImageBase::coversWindow(double x0, double y0, const IplImage* pixels) const
{
    return x0 >= 0 && y0 >= 0 && x0 + pixels->width <= width && y0 + pixels->height <= height;
}

// The result is relative to the window, not the image: 10 pixels from x0 = -3 on a wide enough
// image give x 3 and width 7.
CvRect ImageBase::partOnImage(double x0, double y0, int w, int h) const
{
    // In double, so that no corner overflows.
    const double firstX = std::max(x0, 0.0), endX = std::min(x0 + w, double(width));
    const double firstY = std::max(y0, 0.0), endY = std::min(y0 + h, double(height));
    // The negated test also turns a NaN corner into the empty rectangle, before anything is
    // converted to int.
    if (!(firstX < endX && firstY < endY))
        return cvRect(0, 0, 0, 0);
    return cvRect(int(firstX - x0), int(firstY - y0), int(endX - firstX), int(endY - firstY));
}

void ImageBase::readWholePixels(CFZLocalImage* local, double left, double top)
{
    IplImage* pixels = greyPixels(local);
    if (pixels == nullptr)
        return;
    // After a failed copy the old geometry survives only if keepsGeometryWhenNothingIsRead()
    // holds; otherwise the new one is recorded all the same.
    if (!copyWholePixels(pixels, left, top) && keepsGeometryWhenNothingIsRead())
        return;
    int w = 0, h = 0;
    local->getSize(w, h);
    const double s = downScale;
    // The centre is taken from the start actually read: corner 10, 8 pixels and factor 4 give 28
    // when the start moves to 12, and 26 when it does not.
    local->setGeometry(wholePixelStart(left) + w * s * 0.5, wholePixelStart(top) + h * s * 0.5,
                       0.0, s);
}

void ImageBase::readStraight(CFZLocalImage* local, double centreX, double centreY)
{
    IplImage* pixels = greyPixels(local);
    if (pixels == nullptr)
        return;
    // A position that is not finite gives zeros, yet is still recorded as the centre below.
    if (std::isfinite(centreX) && std::isfinite(centreY))
        sampleOrCopyStraight(pixels, samplingPosition(centreX), samplingPosition(centreY));
    else
        zeroImage(pixels);
    local->setGeometry(centreX, centreY, 0.0, downScale);
}

void ImageBase::sampleOrCopyStraight(IplImage* pixels, double cx, double cy)
{
    double x0 = 0, y0 = 0;
    // Both axes must start on a whole pixel, and copyStraight may still decline; either way the
    // bilinear sampling takes over.
    if (wholeStart(cx, pixels->width, x0) && wholeStart(cy, pixels->height, y0) &&
        copyStraight(pixels, x0, y0))
        return;
    sampleStraight(pixels, cx, cy);
}

// Samples even at angle 0, without trying the copy that readStraight prefers.
void ImageBase::readTurned(CFZLocalImage* local, double x, double y, double angle)
{
    IplImage* pixels = greyPixels(local);
    if (pixels == nullptr)
        return;
    if (std::isfinite(x) && std::isfinite(y) && std::isfinite(angle))
        sampleRotated(pixels, samplingPosition(x), samplingPosition(y), angle);
    else
        zeroImage(pixels);
    local->setGeometry(x, y, angle, downScale);
}

void ImageBase::readLocalImage(CFZLocalImage* local, int left, int top)
{
    noThrow([&] {
        if (holdsRaster() && local != nullptr)
            readWholePixels(local, left, top);
    });
}

void ImageBase::readLocalImage(CFZLocalImage* local, double left, double top)
{
    noThrow([&] {
        if (!holdsRaster() || local == nullptr)
            return;
        int w = 0, h = 0;
        local->getSize(w, h);
        // Half the window's full-resolution span leads from corner to centre, without rounding:
        // left 10, 8 pixels and factor 4 give 26.
        readStraight(local, left + w * downScale * 0.5, top + h * downScale * 0.5);
    });
}

void ImageBase::readLocalImageAt(CFZLocalImage* local, int x, int y)
{
    noThrow([&] {
        if (!holdsRaster() || local == nullptr)
            return;
        int w = 0, h = 0;
        local->getSize(w, h);
        readWholePixels(local, cornerOfCentre(x, w), cornerOfCentre(y, h));
    });
}

void ImageBase::readLocalImageAt(CFZLocalImage* local, double x, double y)
{
    noThrow([&] {
        if (holdsRaster() && local != nullptr)
            readStraight(local, x, y);
    });
}

void ImageBase::readRotatedLocalImage(CFZLocalImage* local, double x, double y, double angle)
{
    noThrow([&] {
        if (holdsRaster() && local != nullptr)
            readTurned(local, x, y, angle);
    });
}

// Gives null when no raster is held or the object cannot be created.
CFZLocalImage* ImageBase::newLocalImage(int imageWidth, int imageHeight, int w, int h)
{
    if (!holdsRaster())
        return nullptr;
    CFZLocalImage* local = CFZLocalImage::createObject(localImageClass);
    if (local != nullptr)
        local->setSize(imageWidth, imageHeight, w, h);
    return local;
}

// Zeroes the whole window if any part of it lies off the working image. It has to run before the
// read, since afterwards it would wipe out the pixels just read.
void ImageBase::clearIfUncovered(CFZLocalImage* local, double left, double top)
{
    noThrow([&] {
        if (local == nullptr || zeroesPixelsOffImage())
            return;
        IplImage* pixels = greyPixels(local);
        if (pixels != nullptr && !coversWindow(workingCorner(left), workingCorner(top), pixels))
            zeroImage(pixels);
    });
}

CFZLocalImage* ImageBase::getLocalImage(double left, double top, int w, int h)
{
    CFZLocalImage* local = newLocalImage(width, height, w, h);
    readLocalImage(local, left, top);
    return local;
}

CFZLocalImage* ImageBase::getLocalImage(int left, int top, int w, int h)
{
    CFZLocalImage* local = newLocalImage(width, height, w, h);
    clearIfUncovered(local, left, top);
    readLocalImage(local, left, top);
    return local;
}

CFZLocalImage* ImageBase::getLocalImageAt(double x, double y, int w, int h)
{
    CFZLocalImage* local = newLocalImage(width, height, w, h);
    readLocalImageAt(local, x, y);
    return local;
}

CFZLocalImage* ImageBase::getLocalImageAt(int x, int y, int w, int h)
{
    CFZLocalImage* local = newLocalImage(width, height, w, h);
    // The same corners that readLocalImageAt derives from this centre, so the check and the read
    // concern the same window.
    clearIfUncovered(local, cornerOfCentre(x, w), cornerOfCentre(y, h));
    readLocalImageAt(local, x, y);
    return local;
}

CFZLocalImage* ImageBase::getRotatedLocalImage(double x, double y, double angle, int w, int h)
{
    int imageWidth = 0, imageHeight = 0;
    // A turned window carries the size rotatedImageSize reports, not width and height.
    rotatedImageSize(imageWidth, imageHeight);
    CFZLocalImage* local = newLocalImage(imageWidth, imageHeight, w, h);
    readRotatedLocalImage(local, x, y, angle);
    return local;
}

int ImageBase::getWidth() { return width; }

int ImageBase::getHeight() { return height; }

}  // namespace fz
