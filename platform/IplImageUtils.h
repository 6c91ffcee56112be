// Small helpers around OpenCV's image headers.
#ifndef FZ_IPL_IMAGE_UTILS_H
#define FZ_IPL_IMAGE_UTILS_H

#include <memory>

#include <opencv2/core/core_c.h>

namespace fz {

/// Makes an image with cvCreateImage, or returns null when its row stride or
/// byte size would not fit an int (where OpenCV's own arithmetic overflows),
/// when a side is not positive, or when memory runs out. Never throws.
IplImage* createImage(int width, int height, int depth, int channels);

/// True for a non-null image of depth `depth` and `channels` channels with
/// pixel data.
bool isImageOf(const IplImage* image, int depth, int channels);

/// Sets every pixel of the image to zero, whatever its region of interest.
/// Touches only the pixels of each row, so that it also clears a header made
/// by imageRegion without reaching past its rectangle.
void zeroImage(IplImage* image);

/// A header over the rectangle (x, y, width, height) of `image`'s pixels,
/// sharing them: no region of interest, the rows `image`'s stride apart. The
/// rectangle must lie inside the image.
IplImage imageRegion(IplImage* image, int x, int y, int width, int height);

struct IplImageReleaser {
    void operator()(IplImage* image) const { cvReleaseImage(&image); }
};

/// Owns an image made inside one call and releases it on every way out.
using ScopedIplImage = std::unique_ptr<IplImage, IplImageReleaser>;

}  // namespace fz

#endif
