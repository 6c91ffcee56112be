// The only routines that read raster pixels: a window of a GDAL raster at a
// down-scale factor into an 8-bit grey image.
#ifndef FZ_GDAL_WINDOW_READER_H
#define FZ_GDAL_WINDOW_READER_H

#include <opencv2/core/types_c.h>

class CGDALImage;

/// Where a window meets the raster, per the window computation: the
/// full-resolution rectangle (xOff, yOff, xCount, yCount) that is read, the
/// block of bufX x bufY working pixels it is read into, and the block's place
/// (dstX, dstY) in the filled image.
struct RasterWindow {
    int xOff, yOff, xCount, yCount;
    int bufX, bufY;
    int dstX, dstY;
};

/// Computes the window for a filled image of width x height working pixels
/// whose top-left corner lies at full-resolution (left, top). Works in double
/// precision, so no corner or factor overflows. Returns false when the block
/// is empty: no working pixel of the window lies on the raster.
bool computeRasterWindow(int width, int height, int rasterWidth, int rasterHeight, int left,
                         int top, double downScale, RasterWindow& window);

/// trunc(rasterSize / downScale + 0.5), kept within 0..INT_MAX.
int workingSize(int rasterSize, double downScale);

/// Fills `target` (8-bit, one channel) with the window whose top-left corner
/// lies at full-resolution (left, top), read from `source` at `downScale`.
/// Pixels off the raster are 0. 8-bit rasters give band 1 or the mean of
/// bands 1 to 3; other types are read as unsigned 16-bit (band 1, or the sum
/// of bands 1 to 3 divided by 48) and stretched so that the window's minimum
/// becomes 0 and its maximum 255. Two-band and band-less rasters read
/// nothing and give zeros.
///
/// Returns false, with `target` all zero, when no working pixel of the window
/// lies on the raster or a band read fails; true otherwise. A target that is
/// not an 8-bit one-channel image, a source without a dataset or a factor
/// that is not finite and positive give false and nothing is written.
bool readImageWindow(IplImage* target, CGDALImage* source, int left, int top, double downScale);

/// A new 8-bit image of the whole working image, or null when it would be
/// empty, cannot be represented or allocated, or its pixels cannot be read
/// (a corrupt block, or no memory for the read's scratch buffers): an image
/// of zeros would pass for the raster. The caller releases it with
/// cvReleaseImage.
IplImage* readWholeImage(CGDALImage* source, double downScale);

/// Maps a 16-bit one-channel image linearly onto an 8-bit one-channel image
/// of the same size: minimum to 0, maximum to 255. A flat image gives zeros.
void stretchToByte(IplImage* temporary, IplImage* target);

#endif
