#include "IplImageUtils.h"

#include <climits>
#include <cstdint>
#include <cstring>

namespace fz {

IplImage* createImage(int width, int height, int depth, int channels)
{
    if (width <= 0 || height <= 0 || channels <= 0)
        return nullptr;
    // cvCreateImage computes the stride from the row's size in bits and the
    // byte size, all in int; refuse what would overflow there. A row of 2^29
    // bytes or more already wraps the bit count and gets a stride shorter than
    // the row. Rows are aligned to 4 bytes.
    const std::int64_t bitsPerPixel = std::int64_t(depth & ~IPL_DEPTH_SIGN) * channels;
    const std::int64_t rowBits = std::int64_t(width) * bitsPerPixel + 7;
    const std::int64_t stride = (rowBits / 8 + 3) & ~std::int64_t(3);
    if (rowBits > INT_MAX || stride > INT_MAX || stride * height > INT_MAX)
        return nullptr;
    try {
        return cvCreateImage(cvSize(width, height), depth, channels);
    } catch (...) {
        return nullptr;
    }
}

bool isImageOf(const IplImage* image, int depth, int channels)
{
    return image != nullptr && image->depth == depth && image->nChannels == channels &&
           image->imageData != nullptr && image->width > 0 && image->height > 0;
}

void zeroImage(IplImage* image)
{
    if (image == nullptr || image->imageData == nullptr || image->width <= 0 ||
        image->height <= 0)
        return;
    const size_t rowBytes = (size_t(image->width) * size_t(image->depth & ~IPL_DEPTH_SIGN) *
                                 size_t(image->nChannels) + 7) / 8;
    const size_t stride = size_t(image->widthStep);
    if (stride == rowBytes || (image->imageSize > 0 &&
                               size_t(image->imageSize) == stride * size_t(image->height))) {
        // The image's own block, padding included: one run.
        std::memset(image->imageData, 0, stride * size_t(image->height - 1) + rowBytes);
        return;
    }
    for (size_t row = 0; row < size_t(image->height); ++row)
        std::memset(image->imageData + row * stride, 0, rowBytes);
}

IplImage imageRegion(IplImage* image, int x, int y, int width, int height)
{
    // A copy of the image's own header, cheaper than cvInitImageHeader's
    // fresh one, which matters for the windows cut on every read.
    IplImage region = *image;
    const size_t pixelBytes = size_t(image->depth & ~IPL_DEPTH_SIGN) / 8 * size_t(image->nChannels);
    region.width = width;
    region.height = height;
    region.imageData = image->imageData + size_t(y) * size_t(image->widthStep) +
                       size_t(x) * pixelBytes;
    region.roi = nullptr;
    region.maskROI = nullptr;
    region.imageId = nullptr;
    region.tileInfo = nullptr;
    // The header's own size would reach past the rectangle's last row.
    region.imageSize = 0;
    region.imageDataOrigin = nullptr;
    return region;
}

}  // namespace fz
