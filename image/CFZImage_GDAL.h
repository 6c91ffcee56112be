// The file-backed image: keeps the raster open and reads every window from
// the file when it is asked for.
#ifndef FZ_CFZ_IMAGE_GDAL_H
#define FZ_CFZ_IMAGE_GDAL_H

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>

#include "image/CGDALImage.h"
#include "image/GDALWindowReader.h"
#include "image/ImageBase.h"

/// Reads whole-pixel windows straight into the local image, each as the
/// full-resolution rectangle from its corner resampled into its working
/// pixels (GDALWindowReader::readWindow), and bilinear
/// windows tile by tile, each tile through a temporary of the working pixels
/// its samples reach (one pixel of margin), so that no temporary grows
/// beyond what an IplImage holds: any window size that the local image
/// holds reads.
///
/// Pixels off the raster are 0, and the bilinear reads interpolate towards
/// them. getWidth and getHeight are worked out at open; the image keeps no
/// pixels between calls.
///
/// Reads may run on several threads at once: they take the dataset one at a
/// time (GDALWindowReader), so that a few workers of a job can share one
/// dataset and the blocks GDAL decoded for it. GDAL's resampling and
/// decoding run within the read, so the job gives each image to no more than
/// two workers. Every so many windows the dataset's blocks are dropped from
/// GDAL's process-wide cache, which would otherwise keep every block a long
/// job read until the cache is full (5 % of the machine's memory by
/// default).
class CFZImage_GDAL final : public fz::ImageBase {
public:
    CFZImage_GDAL() = default;
    CFZImage_GDAL(const CFZImage_GDAL&) = delete;
    CFZImage_GDAL& operator=(const CFZImage_GDAL&) = delete;

private:
    bool openRaster(const char* path, double downScale, int& workingWidth,
                    int& workingHeight) override;
    void closeRaster() override;
    bool holdsRaster() const override;
    bool copyWholePixels(IplImage* pixels, double left, double top) override;
    void sampleStraight(IplImage* pixels, double cx, double cy) override;
    /// Copies only 8-bit rasters' windows: the samples of other rasters are
    /// stretched over the block each tile reads, its margin included.
    bool copyStraight(IplImage* pixels, double x0, double y0) override;
    void sampleRotated(IplImage* pixels, double cx, double cy, double angle) override;
    bool readsWholePixelsAtTheCorner() const override { return true; }
    bool zeroesPixelsOffImage() const override { return true; }
    bool keepsGeometryWhenNothingIsRead() const override { return true; }
    void rotatedImageSize(int& imageWidth, int& imageHeight) const override;

    /// Whether the working block [x0, x1] x [y0, y1] misses the image.
    bool missesImage(double x0, double y0, double x1, double y1) const;
    /// Samples one tile of a straight window, given its centre.
    void sampleStraightTile(IplImage* tile, double cx, double cy);
    /// Samples one tile of a turned window, given its centre.
    void sampleRotatedTile(IplImage* tile, double cx, double cy, double angle);
    /// reader->read, counted.
    bool readBlock(IplImage* target, double x0, double y0);
    /// Counts one window read; drops the dataset's cached blocks every
    /// windowsPerRelease.
    void windowRead();

    std::unique_ptr<CGDALImage> gdalImage;
    /// The reads of gdalImage's dataset at the factor it was opened for.
    std::optional<fz::GDALWindowReader> reader;
    std::atomic<std::size_t> windowsRead{0};
};

#endif
