// The in-memory image: reads the whole raster once, down-scaled, closes the
// file and cuts every window from that copy.
#ifndef FZ_CFZ_IMAGE_MEMORY_H
#define FZ_CFZ_IMAGE_MEMORY_H

#include <opencv2/core/types_c.h>

#include "CFZImage.h"

/// Holds the working image as one 8-bit grey IplImage. Whole-pixel windows
/// are copied from it row by row; sub-pixel windows are sampled from it with
/// cvGetRectSubPix and rotated ones with getRotatedSubPix, straight into the
/// local image, with no buffer of their own.
///
/// Every bilinear read, by corner, by centre or rotated, samples window pixel
/// (i, j) of a straight window at the working position (left / s + i,
/// top / s + j) in pixel-index coordinates, so a window centred on (x, y)
/// samples about (x / s - 0.5, y / s - 0.5) and its pixels show what its
/// stored geometry describes at every factor.
///
/// Choices where the contract leaves room:
/// - getWidth and getHeight return 0 before the first successful open; after
///   close or a failed open they report the last successful open.
/// - open on an image that is already open closes it first; if the new open
///   then fails the image holds nothing. A failed open changes no size or
///   factor.
/// - open fails, holding nothing, when the working image would be empty (a
///   factor so large that a side rounds to 0), cannot be an IplImage (row
///   stride or byte size beyond the int range), cannot be allocated, or
///   cannot be read whole (a corrupt block): an image of zeros would pass
///   for the raster.
/// - A position or angle that is not finite gives an all-zero window, its
///   geometry set as usual. Finite positions however far off the image read
///   its border pixels, bilinear reads repeating them, the whole-pixel read
///   writing nothing.
/// - The whole-pixel gets' new windows are 0 where they lie off the image;
///   the reads into a caller's window leave that part as it was.
/// - getRotatedLocalImage's local image reports the image size
///   trunc(width * s) x trunc(height * s), kept within the int range.
class CFZImage_Memory final : public CFZImage {
public:
    CFZImage_Memory() = default;
    ~CFZImage_Memory() override;
    CFZImage_Memory(const CFZImage_Memory&) = delete;
    CFZImage_Memory& operator=(const CFZImage_Memory&) = delete;

    bool open(const char* path, double downScale) override;
    void close() override;
    void readLocalImage(CFZLocalImage* local, double left, double top) override;
    void readLocalImage(CFZLocalImage* local, int left, int top) override;
    CFZLocalImage* getLocalImage(double left, double top, int width, int height) override;
    CFZLocalImage* getLocalImage(int left, int top, int width, int height) override;
    void readLocalImageAt(CFZLocalImage* local, double x, double y) override;
    void readLocalImageAt(CFZLocalImage* local, int x, int y) override;
    CFZLocalImage* getLocalImageAt(double x, double y, int width, int height) override;
    CFZLocalImage* getLocalImageAt(int x, int y, int width, int height) override;
    void readRotatedLocalImage(CFZLocalImage* local, double x, double y, double angle) override;
    CFZLocalImage* getRotatedLocalImage(double x, double y, double angle, int width,
                                        int height) override;
    int getWidth() override;
    int getHeight() override;

private:
    /// A new local image of the given image size and window size, or null
    /// when no raster is held or memory runs out.
    CFZLocalImage* newLocalImage(int imageWidth, int imageHeight, int width, int height);
    /// The whole-pixel reads; a `fresh` window is one a get has just made,
    /// whose pixels hold nothing yet.
    void readWholePixels(CFZLocalImage* local, int left, int top, bool fresh);
    void readWholePixelsAt(CFZLocalImage* local, int x, int y, bool fresh);
    /// Copies the working pixels under a window whose corner lies at the
    /// whole full-resolution position (left, top) into `pixels`. The rest of
    /// `pixels` keeps its values, except in a fresh window, where it becomes
    /// 0: there it would be whatever the new memory held.
    void copyWindow(IplImage* pixels, double left, double top, bool fresh);
    /// Samples a straight window bilinearly about the working position
    /// (cx, cy), in pixel-index coordinates.
    void sampleWindow(IplImage* pixels, double cx, double cy);

    IplImage* image = nullptr;
    int width = 0;
    int height = 0;
    double downScale = 1.0;
};

#endif
