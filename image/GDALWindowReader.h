// The only routines that read raster pixels: a block of working pixels of a
// GDAL raster at a down-scale factor, as 8-bit grey values.
#ifndef FZ_GDAL_WINDOW_READER_H
#define FZ_GDAL_WINDOW_READER_H

#include <opencv2/core/types_c.h>

#include "image/SampleRule.h"

class CGDALImage;
class GDALDataset;
class GDALRasterBand;

namespace fz {

/// One band read of a block: `width` x `height` working pixels placed at
/// (column, row) of the filled image, read from the full-resolution
/// rectangle (x, y, xSize, ySize), which is fractional where the factor is.
struct BlockRead {
    int column, row, width, height;
    double x, y, xSize, ySize;
};

/// The band reads that fill an image of width x height working pixels whose
/// top-left pixel is working pixel (left, top), both whole numbers: working
/// pixel (i, j) spans full-resolution [i s, (i + 1) s) x [j s, (j + 1) s).
/// The last working column (row) of a raster whose size is not a multiple of
/// s spans only what is left of the raster, and is read on its own so that
/// the other pixels keep their exact spans: up to four reads in all.
/// Returns their number, 0 when no pixel lies on the working image of
/// trunc(raster size / s + 0.5) pixels. Works in double precision, so no
/// position or factor overflows.
int planBlockReads(int width, int height, int rasterWidth, int rasterHeight, double left,
                   double top, double downScale, BlockRead (&reads)[4]);

/// The band read of a whole-pixel window of width x height working pixels
/// whose top-left corner lies at full-resolution (left, top), whole
/// numbers. Along each axis the window spans trunc(size s) full-resolution
/// pixels from its corner; that span is cut to the raster, and the block it
/// is resampled into holds trunc(span / s + 0.5) working pixels from window
/// pixel trunc((start - corner) / s + 0.5) on, cut to the window. The span
/// is not shortened when the block is cut, so the block then squeezes it;
/// and its size is rounded on its own, so at a factor that is not a whole
/// number it may end a pixel or more short of the window. False when the
/// block is empty. Works in double precision, so no corner or factor
/// overflows.
bool planWindowRead(int width, int height, int rasterWidth, int rasterHeight, double left,
                    double top, double downScale, BlockRead& read);

/// trunc(rasterSize / downScale + 0.5), kept within 0..INT_MAX.
int workingSize(int rasterSize, double downScale);

/// One direction of a raster at a factor: its full-resolution size, its
/// working size, and how many working pixels span s full-resolution pixels
/// each (the rest, at most one, spans what is left of the raster).
struct RasterAxis {
    RasterAxis(int rasterSize, double downScale);
    int rasterSize;
    double working, whole;
};

/// The overview a band's down-scaled reads at a whole-number factor come
/// from, found once as GDAL finds it for every read (GDAL's choice costs a
/// fifth of a read served from a cached overview), and the scale from the
/// band to it.
struct OverviewShortcut {
    GDALRasterBand* overview = nullptr;
    double scaleX = 0, scaleY = 0;
    /// The overview's window for the band's window (x, y, w, h) read into
    /// bufW x bufH, as GDAL computes it; false when that is not a plain copy
    /// of bufW x bufH overview pixels, which the band's own read then does.
    bool map(int x, int y, int w, int h, int bufW, int bufH, int& ox, int& oy) const;
};

/// The bands of a raster that a read takes part of, and how their samples
/// become grey values.
struct ReadBands {
    enum Samples { bytes, words, floats, doubles };
    /// `twoBands`: SampleRule::twoBands.
    ReadBands(GDALDataset* dataset, bool twoBands);
    /// 1, 3 (bands 1 to 3 of three or more), 2 (a two-band raster under a
    /// rule that reads both), or 0 when a two-band or band-less raster reads
    /// nothing.
    int count = 0;
    GDALRasterBand* band[3] = {};
    Samples samples = bytes;
    bool hasNodata[3] = {};
    double nodata[3] = {};
    /// Where band[b]'s reads at the reader's factor can go straight.
    OverviewShortcut shortcut[3];
    /// Finds the shortcuts for reads at factor s; none unless s is a whole
    /// number with an overview GDAL would read from, whose windows GDAL
    /// maps as OverviewShortcut::map does.
    void findShortcuts(double s);
};

/// The reads of one dataset at one factor, as readImageWindow describes
/// them. What they need of the dataset is looked up once, when the reader is
/// made, so that a read pays for little beyond its RasterIO calls. The
/// dataset must stay open, unchanged, for the reader's life.
class GDALWindowReader {
public:
    /// A reader of `dataset` (not null) at `downScale` (finite, positive),
    /// whose samples become grey values as `rule` says.
    GDALWindowReader(GDALDataset* dataset, double downScale, const SampleRule& rule = {});

    /// readImageWindow into `target`, which must be an 8-bit one-channel
    /// image with pixels.
    bool readWindow(IplImage* target, double left, double top) const;

    /// Fills `target` (as above) with the working pixels from working pixel
    /// (left, top) on, whole numbers, each the mean of the full-resolution
    /// pixels it spans as planBlockReads plans them; pixels off the working
    /// image are 0. False, with `target` all zero, when none lies on it or a
    /// band read fails. What the bilinear reads sample and what the whole
    /// working image holds.
    bool read(IplImage* target, double left, double top) const;

    /// Whether a pixel read depends on nothing but the raster's samples it
    /// spans: 8-bit samples are taken as they are, and so are other types
    /// mapped from one range for the whole raster; without that range they
    /// are stretched over the block read.
    bool readsEachPixelAlone() const
    {
        return bands.samples == ReadBands::bytes || rule.fixedRange;
    }

    /// The least and greatest of the values the reads stretch (band 1, or
    /// the bands' combination, before the map onto grey values), over the
    /// whole working image as read() reads it; both 0 when no sample is
    /// valid. `stretched` is false, and the range not read, for 8-bit
    /// rasters and rasters read as nothing. Blocks of the file that cannot
    /// be read are left out; false when none can be read.
    bool sampleRange(bool& stretched, double& low, double& high) const;

private:
    bool readBlocks(IplImage* target, const BlockRead* reads, int n) const;

    double downScale;
    RasterAxis columns, rows;
    ReadBands bands;
    SampleRule rule;
};

/// Fills `target` (8-bit, one channel) with the whole-pixel window whose
/// top-left corner lies at full-resolution (left, top) (whole numbers), read
/// from `source` at `downScale` in one band read as planWindowRead plans it;
/// the pixels outside the block read are 0. The block is the mean of the
/// full-resolution pixels its working pixels span (GDAL's average
/// resampling, served from an overview where the file has one).
///
/// 8-bit rasters give band 1 or the integer mean of bands 1 to 3. Unsigned
/// 16-bit rasters without a nodata value are read as they are (band 1, or
/// the sum of bands 1 to 3 divided by 48) and stretched so that the block's
/// minimum, the zeros off the raster included, becomes 0 and its maximum
/// 255. Every other type is read in floating point (the mean of bands 1 to
/// 3, or band 1) and stretched from its minimum to 0 and its maximum to 255
/// over the valid samples alone: NaN, infinities, the band's nodata value and
/// pixels off the raster take no part and become 0. Two-band and band-less
/// rasters read nothing and give zeros.
///
/// Returns false, with `target` all zero, when the block is empty or a band
/// read fails; true otherwise. A target that is not an
/// 8-bit one-channel image, a source without a dataset or a factor that is
/// not finite and positive give false and nothing is written.
bool readImageWindow(IplImage* target, CGDALImage* source, double left, double top,
                     double downScale);

/// A new 8-bit image of the whole working image, each pixel the mean of the
/// full-resolution pixels it spans (GDALWindowReader::read), or null when it would be
/// empty, cannot be represented or allocated, or its pixels cannot be read
/// (a corrupt block, or no memory for the read's scratch buffers): an image
/// of zeros would pass for the raster. The caller releases it with
/// cvReleaseImage. `rule`: as GDALWindowReader takes it.
IplImage* readWholeImage(CGDALImage* source, double downScale, const SampleRule& rule = {});

}  // namespace fz

#endif
