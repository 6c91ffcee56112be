// The in-memory image: reads the whole raster once, down-scaled, closes the
// file and cuts every window from that copy.
#ifndef FZ_CFZ_IMAGE_MEMORY_H
#define FZ_CFZ_IMAGE_MEMORY_H

#include <opencv2/core/types_c.h>

#include "image/ImageBase.h"
#include "platform/IplImageUtils.h"

/// Holds the working image as one 8-bit grey IplImage. Whole-pixel windows
/// are copied from it row by row; bilinear windows are sampled from it
/// straight into the local image, with no buffer of their own, tile by tile
/// from the part of the image each tile reaches, so that OpenCV's
/// single-precision sampling centre stays small however far from the origin
/// the window lies and however large it is.
///
/// The working image is read, and a non-8-bit raster stretched, once and
/// whole at open: windows of such a raster share one stretch, where the
/// file-backed image stretches each window over its own values.
///
/// Positions off the image repeat its border pixels. The reads only read
/// the working image, so one image may serve reads on several threads at
/// once.
///
/// open fails, holding nothing, when the working image would be empty (a
/// factor so large that a side rounds to 0), cannot be an IplImage (row
/// stride or byte size beyond the int range), cannot be allocated, or cannot
/// be read whole (a corrupt block): an image of zeros would pass for the
/// raster.
class CFZImage_Memory final : public fz::ImageBase {
public:
    CFZImage_Memory() = default;
    CFZImage_Memory(const CFZImage_Memory&) = delete;
    CFZImage_Memory& operator=(const CFZImage_Memory&) = delete;

private:
    bool openRaster(const char* path, double downScale, int& workingWidth,
                    int& workingHeight) override;
    void closeRaster() override;
    bool holdsRaster() const override;
    bool copyWholePixels(IplImage* pixels, double left, double top) override;
    void sampleStraight(IplImage* pixels, double cx, double cy) override;
    /// Copies only windows wholly on the image: off it, the samples repeat
    /// the border pixels, which a copy does not.
    bool copyStraight(IplImage* pixels, double x0, double y0) override;
    void sampleRotated(IplImage* pixels, double cx, double cy, double angle) override;
    bool readsWholePixelsAtTheCorner() const override { return false; }
    bool zeroesPixelsOffImage() const override { return false; }
    bool keepsGeometryWhenNothingIsRead() const override { return false; }
    /// The working size multiplied back by the factor, which need not be the
    /// raster's own size (800 rows at s = 3 give 267, and 801 back).
    void rotatedImageSize(int& imageWidth, int& imageHeight) const override;

    /// Samples one tile of a straight window, given its centre.
    void sampleStraightTile(IplImage* tile, double cx, double cy);
    /// Copies the working pixels of `part` (window pixels) of a window from
    /// working pixel (x0, y0) on, that part lying on the image.
    void copyPart(IplImage* pixels, double x0, double y0, CvRect part) const;

    fz::ScopedIplImage image;
};

#endif
