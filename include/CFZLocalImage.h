// A local image: a small 8-bit grey window cut from a raster, with its place
// in that raster (centre, angle and scale in full-resolution coordinates).
#ifndef CFZ_LOCAL_IMAGE_H
#define CFZ_LOCAL_IMAGE_H

#include <cstdint>
#include <vector>

#include <opencv2/core/types_c.h>

#include "FZExport.h"

/// Element of the point list that CFZLocalImage::localToGlobal converts.
/// `reserved` belongs to the caller; the library never reads or writes it.
struct POINT_ITEM {
    std::int64_t reserved;
    double x;
    double y;
};

/// A grey window and its geometry.
///
/// Local coordinates: (0, 0) is the window's top-left corner, pixel (i, j)
/// covers [i, i+1) x [j, j+1), the window centre is (width / 2, height / 2).
/// Global coordinates are full-resolution raster coordinates in the same
/// convention. A local offset (dx, dy) from the centre becomes the global
/// offset (cos a * dx - sin a * dy, sin a * dx + cos a * dy) * scale.
///
/// Objects are made by createObject and deleted by their owner through the
/// virtual destructor. The virtual slot order is part of the interface.
class FZ_API CFZLocalImage {
public:
    CFZLocalImage();
    CFZLocalImage(const CFZLocalImage& other);
    CFZLocalImage& operator=(const CFZLocalImage& other);
    virtual ~CFZLocalImage();

    /// Stores the size of the source image and the window size. A held pixel
    /// image is neither resized nor released. Sizes of 0 or below mean the
    /// window has no pixels.
    virtual void setSize(int imageWidth, int imageHeight, int width, int height) = 0;
    /// Stores the window's full-resolution centre, angle (radians) and scale.
    virtual void setGeometry(double centerX, double centerY, double angle, double scale) = 0;
    /// The window's 8-bit one-channel pixel image, made on first use (pixels
    /// not cleared). Null while the window size is not positive, or when the
    /// image cannot be made. The window keeps ownership.
    virtual IplImage* getImage() = 0;
    virtual void getSize(int& width, int& height) = 0;
    virtual void getImageSize(int& imageWidth, int& imageHeight) = 0;
    /// Adopts `image` (may be null), releasing the image held before unless
    /// it is the same image. Sizes, geometry and pattern are kept.
    virtual void setImage(IplImage* image) = 0;
    /// Copies the whole data block of `image` over the held image (made
    /// first if needed). Does nothing unless `image` has the window's width
    /// and height and the held image's depth, channel count and byte size.
    /// `image` stays the caller's.
    virtual void copyImage(IplImage* image) = 0;
    /// Converts every point from local to global coordinates, in place.
    virtual void localToGlobal(std::vector<POINT_ITEM>& points) = 0;
    /// Converts one point from local to global coordinates, in place.
    virtual void localToGlobal(double& x, double& y) = 0;
    /// Converts one point from global to local coordinates, in place.
    virtual void globalToLocal(double& x, double& y) = 0;

    /// Fills `target` centred on the global point (x, y), turned by `angle`
    /// more than this window: the target's geometry becomes (x, y), this
    /// angle + `angle` and this scale, then each target pixel takes the
    /// bilinear value of this window's pixels at the point that geometry
    /// places under the pixel's centre (border pixels repeated beyond the
    /// edge). The target's size is set beforehand; its pixels are made by its
    /// own getImage. The geometry is set even when there is nothing to sample
    /// (this window holds no 8-bit one-channel image, or the target gives
    /// none); the pixels are then left alone. The target may be this window.
    /// A position or angle that is not finite gives all-zero pixels.
    virtual void resample(CFZLocalImage* target, double x, double y, double angle) = 0;
    /// As resample, centred on this window's centre. A rotation by 0 into a
    /// target of this window's size copies the pixels exactly.
    virtual void rotate(CFZLocalImage* target, double angle) = 0;
    /// A new window of width x height, with this window's image size, filled
    /// by rotate. A width or height of 0 or below gives a window without
    /// pixels. Null only when memory runs out; the caller owns the result.
    virtual CFZLocalImage* createRotated(int width, int height, double angle) = 0;
    /// Correlation coefficient of the two windows' zero-mean patterns,
    /// preparing both first: the sum of the products of their values over the
    /// square root of the product of their sums of squares. The patterns are
    /// compared value by value in row-major order, whatever the shapes. 0 when
    /// their lengths differ (a window without pixels against a prepared one)
    /// or `other` is null. NaN (0 / 0) when either pattern is all zeros: a
    /// flat window, or two windows without pixels. Allocates nothing once
    /// both windows are prepared.
    virtual double correlate(CFZLocalImage* other) = 0;
    /// Builds the zero-mean pattern from the pixels held now: one value per
    /// pixel in row-major order, trunc(pixel - mean) held to [-127, 127], and
    /// the sum of their squares. Does nothing when the pattern exists (it is
    /// built once and never rebuilt, so later pixel changes do not reach it)
    /// or when no 8-bit one-channel image is held.
    virtual void prepareCorrelation() = 0;
    /// The stored sum of squares; 0 until prepared. Prepares nothing.
    virtual double getSumOfSquares() = 0;
    /// The stored pattern, owned by the window; empty until prepared.
    /// Prepares nothing.
    virtual std::vector<char>& getPattern() = 0;

    /// Makes a new local image; the name is not examined. Returns null only
    /// when memory runs out. The caller owns the result.
    static CFZLocalImage* createObject(char* className);
};

#endif
