// The steps every read and get of the image classes share, written once.
#ifndef FZ_IMAGE_BASE_H
#define FZ_IMAGE_BASE_H

#include <opencv2/core/types_c.h>

#include "CFZImage.h"
#include "image/SampleRule.h"

namespace fz {

/// Implements CFZImage's open, close, reads, gets and sizes once: the guards
/// (null local image, image not open, pixels that are not 8-bit grey), the
/// no-throw wrapper, the finite-value checks, the rounding of corners and
/// centres, the sampling centre, the geometry, and every get as "make a
/// window, then read into it". An image class supplies the primitives below
/// and answers the hooks, the places where the two classes differ on
/// purpose.
///
/// The rules, the same for every class:
/// - Working pixel (i, j) spans full-resolution [i s, (i + 1) s) x
///   [j s, (j + 1) s) and holds their mean.
/// - A whole-pixel window with its corner at (left, top) is read from where
///   wholePixelStart puts it, and its geometry is the centre of the pixels
///   read: (start + w s / 2, ...). A centred whole-pixel window takes the
///   corner trunc(x - w s / 2 + 0.5), trunc(y - h s / 2 + 0.5) and is then
///   read as above.
/// - A bilinear window centred on (x, y) (a corner read's centre lies at
///   left + w s / 2) samples its centre at working position (x / s - 0.5,
///   y / s - 0.5) in pixel-index coordinates (whole numbers on working pixel
///   centres), straight or turned about it; its geometry is (x, y, angle, s).
/// - A position or angle that is not finite reads as a window wholly off the
///   image: all zero, geometry set.
/// - getWidth and getHeight report the working size of the last successful
///   open, after close as well; 0 before the first one.
class ImageBase : public CFZImage {
public:
    bool open(const char* path, double downScale) final;
    void close() final;
    void readLocalImage(CFZLocalImage* local, double left, double top) final;
    void readLocalImage(CFZLocalImage* local, int left, int top) final;
    CFZLocalImage* getLocalImage(double left, double top, int width, int height) final;
    CFZLocalImage* getLocalImage(int left, int top, int width, int height) final;
    void readLocalImageAt(CFZLocalImage* local, double x, double y) final;
    void readLocalImageAt(CFZLocalImage* local, int x, int y) final;
    CFZLocalImage* getLocalImageAt(double x, double y, int width, int height) final;
    CFZLocalImage* getLocalImageAt(int x, int y, int width, int height) final;
    void readRotatedLocalImage(CFZLocalImage* local, double x, double y, double angle) final;
    CFZLocalImage* getRotatedLocalImage(double x, double y, double angle, int width,
                                        int height) final;
    int getWidth() final;
    int getHeight() final;

    /// How the next opens turn samples into grey values; the default rule
    /// (what open uses unless this is called) is the class's own reading.
    void setSampleRule(const SampleRule& rule) { samples = rule; }

protected:
    ImageBase() = default;
    double factor() const { return downScale; }
    int workingWidth() const { return width; }
    int workingHeight() const { return height; }
    /// The part of a w x h window of working pixels from (x0, y0) on that
    /// lies on the working image, in window pixels; empty when none does.
    CvRect partOnImage(double x0, double y0, int w, int h) const;
    /// A whole full-resolution corner as a working pixel, trunc(v / s + 0.5).
    double workingCorner(double position) const;
    /// Whether the whole-pixel window of `pixels` from working pixel
    /// (x0, y0) on lies wholly on the working image.
    bool coversWindow(double x0, double y0, const IplImage* pixels) const;

    const SampleRule& sampleRule() const { return samples; }

private:
    // Primitives.
    /// Opens the raster at `path` for factor `downScale` (finite and
    /// positive) and gives the working size; false when it cannot.
    virtual bool openRaster(const char* path, double downScale, int& workingWidth,
                            int& workingHeight) = 0;
    /// Releases what openRaster acquired.
    virtual void closeRaster() = 0;
    virtual bool holdsRaster() const = 0;
    /// Fills `pixels` with the whole-pixel window whose corner lies at the
    /// whole full-resolution position (left, top), read from where
    /// wholePixelStart puts it; pixels off the image are 0 or left as they
    /// were, as zeroesPixelsOffImage says. False when no pixel of the window
    /// lies on the image or they cannot be read.
    virtual bool copyWholePixels(IplImage* pixels, double left, double top) = 0;
    /// Samples `pixels` bilinearly as a straight window whose centre lies at
    /// the working position (cx, cy), finite, in pixel-index coordinates.
    virtual void sampleStraight(IplImage* pixels, double cx, double cy) = 0;
    /// Fills `pixels` with the working pixels from the whole working pixel
    /// (x0, y0) on, exactly what sampleStraight gives when its samples fall
    /// on those pixels' centres; false, with the pixels left as they were,
    /// where this class's copy would not give that (sampleStraight then
    /// samples them).
    virtual bool copyStraight(IplImage* pixels, double x0, double y0) = 0;
    /// The same for a window whose axes are turned by `angle` (finite).
    virtual void sampleRotated(IplImage* pixels, double cx, double cy, double angle) = 0;

    // Hooks.
    /// Whether a whole-pixel window is read from its corner itself
    /// (file-backed: the reader asks GDAL for the full-resolution rectangle
    /// from the corner, cut to the raster, resampled into the window's
    /// working pixels, so nothing needs rounding) or from the corner rounded
    /// onto the working grid, trunc(left / s + 0.5) (in-memory: it holds
    /// only working pixels, and copies them as they are).
    virtual bool readsWholePixelsAtTheCorner() const = 0;
    /// Whether a whole-pixel read sets the pixels of the caller's window that
    /// lie off the image to 0 (file-backed: its reads write the whole
    /// window, and a 16-bit window's stretch counts those zeros) or leaves
    /// them as they were (in-memory: it copies only what the image holds).
    virtual bool zeroesPixelsOffImage() const = 0;
    /// Whether a whole-pixel read that reads nothing, its window wholly off
    /// the image or on a part of the file that cannot be read, leaves the
    /// local image's geometry as it was (file-backed: nothing was read to
    /// place) instead of setting it.
    virtual bool keepsGeometryWhenNothingIsRead() const = 0;
    /// The image size that a rotated get's local image reports.
    virtual void rotatedImageSize(int& imageWidth, int& imageHeight) const = 0;

    /// The working pixel-index position of a full-resolution position.
    double samplingPosition(double position) const { return position / downScale - 0.5; }
    /// Where the pixels of a whole-pixel window with its corner at `corner`
    /// start, in full-resolution pixels.
    double wholePixelStart(double corner) const;
    /// The whole corner of a window of `size` working pixels centred on
    /// `centre`, trunc(centre - size s / 2 + 0.5).
    double cornerOfCentre(double centre, int size) const;

    void readWholePixels(CFZLocalImage* local, double left, double top);
    void readStraight(CFZLocalImage* local, double centreX, double centreY);
    /// A straight window about the working position (cx, cy), finite:
    /// copied where its samples fall on working pixel centres (their
    /// bilinear weights are then 1 and 0, and a copy costs a small part of
    /// the sampling), sampled elsewhere.
    void sampleOrCopyStraight(IplImage* pixels, double cx, double cy);
    void readTurned(CFZLocalImage* local, double x, double y, double angle);
    /// A new local image, or null when no raster is held or memory runs out.
    CFZLocalImage* newLocalImage(int imageWidth, int imageHeight, int width, int height);
    /// Zeroes a new local image's pixels when its whole-pixel window from
    /// (left, top), copied from the rounded corner, reaches off the image and
    /// the read leaves such pixels as they were: a new local image's pixels
    /// are not cleared.
    void clearIfUncovered(CFZLocalImage* local, double left, double top);

    int width = 0;
    int height = 0;
    double downScale = 1.0;
    SampleRule samples;
};

}  // namespace fz

#endif
