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
/// - The whole-pixel gets make a new local image, so they have no earlier
///   pixels to keep: the parts of their window off the image are 0, as in
///   the file-backed image. The whole-pixel reads into a caller's local
///   image leave those pixels as they were.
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
    /// The whole full-resolution corner of a window of `size` working pixels
    /// centred on `centre`, rounded as trunc(v + 0.5).
    double cornerOfCentre(int centre, int size) const;
    /// A whole full-resolution position in working pixels, rounded as
    /// trunc(v + 0.5): -1.7 gives -1.
    double workingCorner(double position) const;
    /// Whether the whole-pixel window w x h at (left, top) lies on the image.
    bool coversWindow(double left, double top, int w, int h) const;
    /// Zeroes the pixels of a local image that a get has just made when its
    /// whole-pixel window at (left, top) reaches off the image: the copy
    /// writes only the pixels on the image, and a new local image's pixels
    /// are not cleared, so the others would show whatever the heap held.
    void clearIfUncovered(CFZLocalImage* local, double left, double top, int w, int h);
    /// Copies the working pixels under a window whose corner lies at the
    /// whole full-resolution position (left, top) into `pixels`.
    void copyWindow(IplImage* pixels, double left, double top);
    /// Samples a straight window bilinearly about the working position
    /// (cx, cy), in pixel-index coordinates.
    void sampleWindow(IplImage* pixels, double cx, double cy);

    IplImage* image = nullptr;
    int width = 0;
    int height = 0;
    double downScale = 1.0;
};

#endif
