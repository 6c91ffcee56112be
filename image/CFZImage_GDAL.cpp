/*
 * Serves windows of a raster that stays on disk: opening builds one window reader over the dataset
 * at the given factor, and each later request goes back to that reader. Whole-pixel windows pass
 * straight into the caller's image. Bilinear windows are split into tiles, and a tile that touches
 * the image has its working pixels read into a temporary, from which OpenCV or getRotatedSubPix
 * interpolates. These reads share one atomic counter, which decides when the dataset's cached
 * blocks are dropped.
 */
#include "image/CFZImage_GDAL.h"

#include <algorithm>
#include <cmath>

#include <gdal_priv.h>
#include <opencv2/imgproc/imgproc_c.h>

#include "image/GDALWindowReader.h"
#include "image/WindowTiles.h"
#include "local/RotatedSubPix.h"
#include "platform/IplImageUtils.h"
#include "platform/QuietGdalErrors.h"

namespace {

/// Windows read between two releases of a dataset's cached blocks: a job's
/// neighbouring points share blocks, so a release costs a few blocks read
/// again.
constexpr std::size_t windowsPerRelease = 256;

}  // namespace

bool CFZImage_GDAL::openRaster(const char* path, double downScale, int& workingWidth,
                               int& workingHeight)
{
    auto holder = std::make_unique<CGDALImage>();
    if (!holder->openReadOnly(path))
        return false;
    workingWidth = fz::workingSize(holder->dataset->GetRasterXSize(), downScale);
    workingHeight = fz::workingSize(holder->dataset->GetRasterYSize(), downScale);
    {
        fz::QuietGdalErrors quiet;
        reader.emplace(holder->dataset, downScale, sampleRule());
    }
    // Only the holder's ownership moves; the dataset the reader was built on stays where it is.
    gdalImage = std::move(holder);
    return true;
}

void CFZImage_GDAL::closeRaster()
{
    // The reader works on gdalImage's dataset, so it goes before the dataset is closed.
    reader.reset();
    gdalImage.reset();
}

bool CFZImage_GDAL::holdsRaster() const { return gdalImage != nullptr; }

bool CFZImage_GDAL::copyWholePixels(IplImage* pixels, double left, double top)
{
    windowRead();
    // False when no pixel of the window lies on the raster or GDAL fails to read; the window is
    // then all 0.
    return reader->readWindow(pixels, left, top);
}

bool CFZImage_GDAL::readBlock(IplImage* target, double x0, double y0)
{
    windowRead();
    return reader->read(target, x0, y0);
}

void CFZImage_GDAL::windowRead()
{
    // fetch_add gives each thread its own number, so just one of them releases per 256 windows.
    if ((windowsRead.fetch_add(1, std::memory_order_relaxed) + 1) % windowsPerRelease == 0)
        reader->dropCachedBlocks();
}

bool CFZImage_GDAL::missesImage(double x0, double y0, double x1, double y1) const
{
    // Written as a negated test so that a NaN position counts as a miss.
    return !(x1 >= 0 && y1 >= 0 && x0 < workingWidth() && y0 < workingHeight());
}

void CFZImage_GDAL::sampleStraight(IplImage* pixels, double cx, double cy)
{
    fz::forEachTile(pixels, fz::straightTile, [&](IplImage* tile, double dx, double dy) {
        sampleStraightTile(tile, cx + dx, cy + dy);
    });
}

bool CFZImage_GDAL::copyStraight(IplImage* pixels, double x0, double y0)
{
    if (!reader->readsEachPixelAlone())
        return false;
    // Pixels off the raster are 0, as the samples' own reads give them; a
    // window beyond the working size (which a vanishing factor holds to the
    // int range) is all 0, as its samples are.
    if (missesImage(x0, y0, x0 + pixels->width - 1, y0 + pixels->height - 1))
        fz::zeroImage(pixels);
    else
        readBlock(pixels, x0, y0);
    return true;
}

void CFZImage_GDAL::sampleStraightTile(IplImage* tile, double cx, double cy)
{
    // The working pixels the samples reach, and one more on every side.
    const double x0 = std::floor(cx - (tile->width - 1) * 0.5) - 1;
    const double y0 = std::floor(cy - (tile->height - 1) * 0.5) - 1;
    // For width 4 and cx = 10.2 the samples run from 8.7 to 11.7 and touch pixels 8 to 12; x0 = 7
    // and w = 7 cover 7 to 13.
    const int w = tile->width + 3, h = tile->height + 3;
    if (missesImage(x0, y0, x0 + w - 1, y0 + h - 1)) {
        fz::zeroImage(tile);
        return;
    }
    fz::ScopedIplImage temporary(fz::createImage(w, h, IPL_DEPTH_8U, 1));
    if (!temporary) {
        fz::zeroImage(tile);
        return;
    }
    readBlock(temporary.get(), x0, y0);
    // Subtracted in double first, so the single-precision centre stays small far from the origin.
    cvGetRectSubPix(temporary.get(), tile, cvPoint2D32f(cx - x0, cy - y0));
}

void CFZImage_GDAL::sampleRotated(IplImage* pixels, double cx, double cy, double angle)
{
    const double c = std::cos(angle), n = std::sin(angle);
    fz::forEachTile(pixels, fz::turnedTile, [&](IplImage* tile, double dx, double dy) {
        // The tile's offset turns with the window: at a quarter turn (10, 0) becomes (0, 10).
        sampleRotatedTile(tile, cx + c * dx - n * dy, cy + n * dx + c * dy, angle);
    });
}

void CFZImage_GDAL::sampleRotatedTile(IplImage* tile, double cx, double cy, double angle)
{
    const double c = std::abs(std::cos(angle)), n = std::abs(std::sin(angle));
    const double hx = (tile->width - 1) * 0.5, hy = (tile->height - 1) * 0.5;
    // Half the sides of the turned tile's bounding box: hx = 50, hy = 25 at a quarter turn give 25
    // and 50.
    const double reachX = c * hx + n * hy, reachY = n * hx + c * hy;
    const double x0 = std::floor(cx - reachX) - 1, y0 = std::floor(cy - reachY) - 1;
    const double x1 = std::ceil(cx + reachX) + 1, y1 = std::ceil(cy + reachY) + 1;
    if (missesImage(x0, y0, x1, y1)) {
        fz::zeroImage(tile);
        return;
    }
    fz::ScopedIplImage temporary(
        fz::createImage(int(x1 - x0) + 1, int(y1 - y0) + 1, IPL_DEPTH_8U, 1));
    if (!temporary) {
        fz::zeroImage(tile);
        return;
    }
    readBlock(temporary.get(), x0, y0);
    fz::getRotatedSubPix(temporary.get(), tile, cx - x0, cy - y0, angle);
}

void CFZImage_GDAL::rotatedImageSize(int& imageWidth, int& imageHeight) const
{
    imageWidth = workingWidth();
    imageHeight = workingHeight();
}
