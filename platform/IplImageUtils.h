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

/// Sets every byte of the image's data block to zero, whatever its region of
/// interest.
void zeroImage(IplImage* image);

struct IplImageReleaser {
    void operator()(IplImage* image) const { cvReleaseImage(&image); }
};

/// Owns an image made inside one call and releases it on every way out.
using ScopedIplImage = std::unique_ptr<IplImage, IplImageReleaser>;

}  // namespace fz

#endif
