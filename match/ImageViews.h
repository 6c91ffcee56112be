// Headers that look at an image's pixels without touching the image itself.
#ifndef FZ_IMAGE_VIEWS_H
#define FZ_IMAGE_VIEWS_H

#include <cstddef>

#include <opencv2/core/types_c.h>

namespace fz {

/// A copy of `image`'s header without its region of interest: OpenCV calls
/// given the view see the whole image, and the caller's region of interest
/// is neither used nor changed. The view owns nothing and is never released.
inline IplImage wholeView(const IplImage& image)
{
    IplImage view = image;
    view.roi = nullptr;
    view.maskROI = nullptr;
    view.imageId = nullptr;
    view.tileInfo = nullptr;
    return view;
}

/// A view of the rectangle `rect` of `image`, which must lie inside it. Its
/// rows keep the image's stride, so nothing is copied.
inline IplImage subView(const IplImage& image, CvRect rect)
{
    IplImage view = wholeView(image);
    const std::ptrdiff_t pixelBytes = std::ptrdiff_t((image.depth & 255) / 8) * image.nChannels;
    view.imageData = image.imageData + std::ptrdiff_t(rect.y) * image.widthStep +
                     std::ptrdiff_t(rect.x) * pixelBytes;
    view.width = rect.width;
    view.height = rect.height;
    // The bytes the view spans, so that nothing reading imageSize bytes
    // runs past the image.
    view.imageSize = int(std::ptrdiff_t(rect.height - 1) * image.widthStep +
                         rect.width * pixelBytes);
    return view;
}

}  // namespace fz

#endif
