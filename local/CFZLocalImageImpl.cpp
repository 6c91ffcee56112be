#include "local/CFZLocalImageImpl.h"

#include <cmath>
#include <cstring>

#include <opencv2/core/core_c.h>

#include "platform/IplImageUtils.h"

namespace {

/// Byte size of the 8-bit one-channel image made for a window: rows aligned
/// to 4 bytes, as cvCreateImage aligns them.
long long byteImageSize(int width, int height)
{
    return ((static_cast<long long>(width) + 3) & ~3LL) * height;
}

}  // namespace

CFZLocalImageImpl::~CFZLocalImageImpl() { cvReleaseImage(&image); }

void CFZLocalImageImpl::setSize(int newImageWidth, int newImageHeight, int newWidth,
                                int newHeight)
{
    imageWidth = newImageWidth;
    imageHeight = newImageHeight;
    width = newWidth;
    height = newHeight;
}

void CFZLocalImageImpl::setGeometry(double newCenterX, double newCenterY, double newAngle,
                                    double newScale)
{
    centerX = newCenterX;
    centerY = newCenterY;
    angle = newAngle;
    scale = newScale;
}

IplImage* CFZLocalImageImpl::heldOrNewImage()
{
    if (image == nullptr)
        image = fz::createImage(width, height, IPL_DEPTH_8U, 1);
    return image;
}

IplImage* CFZLocalImageImpl::getImage() { return heldOrNewImage(); }

void CFZLocalImageImpl::getSize(int& outWidth, int& outHeight)
{
    outWidth = width;
    outHeight = height;
}

void CFZLocalImageImpl::getImageSize(int& outImageWidth, int& outImageHeight)
{
    outImageWidth = imageWidth;
    outImageHeight = imageHeight;
}

void CFZLocalImageImpl::setImage(IplImage* newImage)
{
    if (newImage == image)
        return;
    cvReleaseImage(&image);
    image = newImage;
}

bool CFZLocalImageImpl::canCopyFrom(const IplImage* source) const
{
    if (source == nullptr || source->imageData == nullptr || source->width != width ||
        source->height != height)
        return false;
    if (image != nullptr)
        return source != image && image->imageData != nullptr &&
               source->depth == image->depth &&
               source->nChannels == image->nChannels && source->imageSize == image->imageSize;
    return source->depth == IPL_DEPTH_8U && source->nChannels == 1 &&
           source->imageSize == byteImageSize(width, height);
}

void CFZLocalImageImpl::copyImage(IplImage* source)
{
    if (!canCopyFrom(source))
        return;
    IplImage* held = heldOrNewImage();
    if (held != nullptr)
        std::memcpy(held->imageData, source->imageData, size_t(source->imageSize));
}

void CFZLocalImageImpl::localToGlobal(std::vector<POINT_ITEM>& points)
{
    for (POINT_ITEM& point : points)
        localToGlobal(point.x, point.y);
}

void CFZLocalImageImpl::localToGlobal(double& x, double& y)
{
    const double dx = x - width * 0.5;
    const double dy = y - height * 0.5;
    const double c = std::cos(angle), s = std::sin(angle);
    x = (c * dx - s * dy) * scale + centerX;
    y = (s * dx + c * dy) * scale + centerY;
}

void CFZLocalImageImpl::globalToLocal(double& x, double& y)
{
    const double u = (x - centerX) / scale;
    const double v = (y - centerY) / scale;
    const double c = std::cos(angle), s = std::sin(angle);
    x = c * u + s * v + width * 0.5;
    y = -s * u + c * v + height * 0.5;
}

// Resampling and correlation are not provided yet: these operations leave
// their target untouched and report no correlation.
void CFZLocalImageImpl::resample(CFZLocalImage*, double, double, double) {}

void CFZLocalImageImpl::rotate(CFZLocalImage*, double) {}

CFZLocalImage* CFZLocalImageImpl::createRotated(int, int, double) { return nullptr; }

double CFZLocalImageImpl::correlate(CFZLocalImage*) { return 0.0; }

void CFZLocalImageImpl::prepareCorrelation() {}

double CFZLocalImageImpl::getSumOfSquares() { return sumOfSquares; }

std::vector<char>& CFZLocalImageImpl::getPattern() { return pattern; }
