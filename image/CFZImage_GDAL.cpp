#include "image/CFZImage_GDAL.h"

#include <climits>
#include <cmath>
#include <memory>

#include <gdal_priv.h>
#include <opencv2/core/core_c.h>
#include <opencv2/imgproc/imgproc_c.h>

#include "image/CGDALImage.h"
#include "image/GDALWindowReader.h"
#include "image/WindowSampling.h"
#include "local/RotatedSubPix.h"
#include "platform/IplImageUtils.h"
#include "platform/NoThrow.h"
#include "platform/QuietGdalErrors.h"

namespace {

char localImageClass[] = "CFZLocalImageImpl";

/// trunc(v) as an int corner, or false when v is not finite or lies beyond
/// the int range: such a window lies wholly outside any raster.
bool toCorner(double v, int& corner)
{
    const double t = std::trunc(v);
    if (!(t >= double(INT_MIN) && t <= double(INT_MAX)))
        return false;
    corner = int(t);
    return true;
}

/// A corner at or left of (above) v for a temporary the sampler reads from:
/// at a whole-number factor, a multiple of the factor. GDAL serves a
/// down-scaled read from an overview by rounding the corner to that
/// overview's pixel grid, and decimates a read without overviews from the
/// corner on; a corner on the working grid makes both land the pixels where
/// the sampling centre assumes them, and gives the same pixels as the
/// in-memory image, which reads from the corner (0, 0). Other factors keep
/// trunc(v).
bool toGridCorner(double v, double s, int& corner)
{
    const bool whole = s == std::trunc(s) && s <= 65536;
    return toCorner(whole ? std::floor(v / s) * s : v, corner);
}

/// Width and height of the upright box around a w x h window turned by
/// `angle`, four working pixels larger (a margin of 1.5 on each side and one
/// for a corner moved onto the working grid), the width rounded up to a
/// multiple of 4 so that its rows carry no alignment bytes.
bool rotatedBox(int w, int h, double angle, int& boxWidth, int& boxHeight)
{
    const double c = std::abs(std::cos(angle)), n = std::abs(std::sin(angle));
    const double boxH = std::trunc(h * c + w * n + 4);
    const double boxW = std::trunc(w * c + h * n + 4);
    if (!(boxW > 0 && boxH > 0 && boxW <= INT_MAX - 3 && boxH <= INT_MAX))
        return false;
    boxWidth = (int(boxW) + 3) / 4 * 4;
    boxHeight = int(boxH);
    return true;
}

}  // namespace

CFZImage_GDAL::~CFZImage_GDAL() { close(); }

bool CFZImage_GDAL::open(const char* path, double factor)
{
    return fz::noThrow(false, [&] {
        close();
        if (path == nullptr || !std::isfinite(factor) || !(factor > 0))
            return false;
        std::unique_ptr<CGDALImage> holder(new CGDALImage());
        if (!holder->openReadOnly(path))
            return false;
        gdalImage = holder.release();
        downScale = factor;
        return true;
    });
}

void CFZImage_GDAL::close()
{
    delete gdalImage;
    gdalImage = nullptr;
}

void CFZImage_GDAL::readLocalImage(CFZLocalImage* local, int left, int top)
{
    fz::noThrow([&] {
        if (gdalImage == nullptr || local == nullptr)
            return;
        IplImage* pixels = fz::pixelsOf(local);
        if (pixels == nullptr || !readImageWindow(pixels, gdalImage, left, top, downScale))
            return;
        int w = 0, h = 0;
        local->getSize(w, h);
        local->setGeometry(left + w * downScale * 0.5, top + h * downScale * 0.5, 0.0,
                           downScale);
    });
}

void CFZImage_GDAL::readLocalImage(CFZLocalImage* local, double left, double top)
{
    fz::noThrow([&] {
        if (gdalImage != nullptr && local != nullptr)
            readSubPixel(local, left, top);
    });
}

void CFZImage_GDAL::readSubPixel(CFZLocalImage* local, double left, double top)
{
    IplImage* pixels = fz::pixelsOf(local);
    if (pixels == nullptr)
        return;
    int w = 0, h = 0;
    local->getSize(w, h);
    if (w > INT_MAX - 4 || h > INT_MAX - 4)
        return;
    const double s = downScale;
    int x0 = 0, y0 = 0;
    if (toGridCorner(left - 2 * s, s, x0) && toGridCorner(top - 2 * s, s, y0)) {
        fz::ScopedIplImage temporary(fz::createImage(w + 4, h + 4, IPL_DEPTH_8U, 1));
        if (!temporary)
            return;
        readImageWindow(temporary.get(), gdalImage, x0, y0, s);
        // Sampling centre in the temporary's pixel-index coordinates.
        double cx = w * 0.5 + left / s - x0 / s - 0.5;
        double cy = h * 0.5 + top / s - y0 / s - 0.5;
        if (fz::holdCentre(cx, pixels->width, temporary->width) &&
            fz::holdCentre(cy, pixels->height, temporary->height))
            cvGetRectSubPix(temporary.get(), pixels, cvPoint2D32f(cx, cy));
        else
            fz::zeroImage(pixels);
    } else {
        fz::zeroImage(pixels);
    }
    local->setGeometry(left + w * s * 0.5, top + h * s * 0.5, 0.0, s);
}

void CFZImage_GDAL::readLocalImageAt(CFZLocalImage* local, double x, double y)
{
    fz::noThrow([&] {
        if (gdalImage == nullptr || local == nullptr)
            return;
        int w = 0, h = 0;
        local->getSize(w, h);
        readLocalImage(local, x - w * downScale * 0.5, y - h * downScale * 0.5);
    });
}

void CFZImage_GDAL::readLocalImageAt(CFZLocalImage* local, int x, int y)
{
    fz::noThrow([&] {
        if (gdalImage == nullptr || local == nullptr)
            return;
        int w = 0, h = 0;
        local->getSize(w, h);
        int left = 0, top = 0;
        if (toCorner(x - w * downScale * 0.5 + 0.5, left) &&
            toCorner(y - h * downScale * 0.5 + 0.5, top)) {
            readLocalImage(local, left, top);
        } else if (IplImage* pixels = fz::pixelsOf(local)) {
            fz::zeroImage(pixels);
        }
    });
}

void CFZImage_GDAL::readRotatedLocalImage(CFZLocalImage* local, double x, double y,
                                          double angle)
{
    fz::noThrow([&] {
        if (gdalImage != nullptr && local != nullptr)
            readRotated(local, x, y, angle);
    });
}

void CFZImage_GDAL::readRotated(CFZLocalImage* local, double x, double y, double angle)
{
    IplImage* pixels = fz::pixelsOf(local);
    if (pixels == nullptr)
        return;
    int w = 0, h = 0;
    local->getSize(w, h);
    const double s = downScale;
    int boxWidth = 0, boxHeight = 0, x0 = 0, y0 = 0;
    if (std::isfinite(angle) && rotatedBox(w, h, angle, boxWidth, boxHeight) &&
        toGridCorner(x - boxWidth * s * 0.5, s, x0) &&
        toGridCorner(y - boxHeight * s * 0.5, s, y0)) {
        fz::ScopedIplImage temporary(fz::createImage(boxWidth, boxHeight, IPL_DEPTH_8U, 1));
        if (!temporary)
            return;
        readImageWindow(temporary.get(), gdalImage, x0, y0, s);
        fz::getRotatedSubPix(temporary.get(), pixels, (x - x0) / s - 0.5, (y - y0) / s - 0.5,
                             angle);
    } else {
        fz::zeroImage(pixels);
    }
    local->setGeometry(x, y, angle, s);
}

CFZLocalImage* CFZImage_GDAL::newLocalImage(int width, int height)
{
    if (gdalImage == nullptr)
        return nullptr;
    CFZLocalImage* local = CFZLocalImage::createObject(localImageClass);
    if (local != nullptr)
        local->setSize(getWidth(), getHeight(), width, height);
    return local;
}

CFZLocalImage* CFZImage_GDAL::getLocalImage(double left, double top, int width, int height)
{
    CFZLocalImage* local = newLocalImage(width, height);
    readLocalImage(local, left, top);
    return local;
}

CFZLocalImage* CFZImage_GDAL::getLocalImage(int left, int top, int width, int height)
{
    CFZLocalImage* local = newLocalImage(width, height);
    readLocalImage(local, left, top);
    return local;
}

CFZLocalImage* CFZImage_GDAL::getLocalImageAt(double x, double y, int width, int height)
{
    CFZLocalImage* local = newLocalImage(width, height);
    readLocalImageAt(local, x, y);
    return local;
}

CFZLocalImage* CFZImage_GDAL::getLocalImageAt(int x, int y, int width, int height)
{
    CFZLocalImage* local = newLocalImage(width, height);
    readLocalImageAt(local, x, y);
    return local;
}

CFZLocalImage* CFZImage_GDAL::getRotatedLocalImage(double x, double y, double angle, int width,
                                                   int height)
{
    CFZLocalImage* local = newLocalImage(width, height);
    readRotatedLocalImage(local, x, y, angle);
    return local;
}

int CFZImage_GDAL::getWidth()
{
    // A plain accessor that cannot report an error: no quiet handler, which
    // would cost a push and a pop of GDAL's handler stack on every
    // getLocalImage.
    if (gdalImage == nullptr)
        return 0;
    return workingSize(gdalImage->dataset->GetRasterXSize(), downScale);
}

int CFZImage_GDAL::getHeight()
{
    if (gdalImage == nullptr)
        return 0;
    return workingSize(gdalImage->dataset->GetRasterYSize(), downScale);
}
