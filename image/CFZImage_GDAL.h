// The file-backed image: keeps the raster open and reads every window from
// the file when it is asked for.
#ifndef FZ_CFZ_IMAGE_GDAL_H
#define FZ_CFZ_IMAGE_GDAL_H

#include "CFZImage.h"

class CGDALImage;

/// Reads whole-pixel windows straight into the local image, sub-pixel
/// windows through a temporary with two working pixels of margin, and rotated
/// windows through a temporary of the upright bounding box.
///
/// Choices where the contract leaves room:
/// - getWidth and getHeight of an image that is not open return 0.
/// - open on an image that is already open closes it first; a failed open
///   then leaves it not open.
/// - A position or angle that is not finite, or a corner beyond the int range,
///   reads as a window wholly outside the raster: the pixels become 0; the
///   whole-pixel reads keep the geometry, the others set it as usual.
/// - When a temporary image cannot be allocated the local image is left
///   untouched.
/// - The rotated read places its samples with the sub-pixel read's
///   convention, (x - x0) / s - 0.5, so the pixels agree with the stored
///   geometry at every factor.
/// - At a whole-number factor both bilinear reads place their temporary's
///   corner on the working grid (a multiple of the factor), so GDAL's
///   overview and decimation grids fall where the in-memory image has them
///   and an odd-placed window is not shifted by half a working pixel. The
///   whole-pixel reads copy what GDAL gives for the corner asked for: keep
///   their corners on multiples of the factor on rasters with overviews.
class CFZImage_GDAL final : public CFZImage {
public:
    CFZImage_GDAL() = default;
    ~CFZImage_GDAL() override;
    CFZImage_GDAL(const CFZImage_GDAL&) = delete;
    CFZImage_GDAL& operator=(const CFZImage_GDAL&) = delete;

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
    /// A new local image sized for this image and the requested window, or
    /// null when the image is not open or memory runs out.
    CFZLocalImage* newLocalImage(int width, int height);
    void readSubPixel(CFZLocalImage* local, double left, double top);
    void readRotated(CFZLocalImage* local, double x, double y, double angle);

    CGDALImage* gdalImage = nullptr;
    double downScale = 1.0;
};

#endif
