#include "local/CFZLocalImageImpl.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include <opencv2/core/core_c.h>

#include "local/RotatedSubPix.h"
#include "platform/IplImageUtils.h"
#include "platform/NoThrow.h"

namespace fz {
namespace {

/// Signed pattern values are summed in int32 over blocks of this length, far
/// below the 133,000 products of 127 * 127 that would overflow it. A fixed
/// inner length needs no scalar tail, so the compiler vectorises the block
/// even with its cheapest settings (-O2).
const size_t productBlock = 64;

/// Byte size of the 8-bit one-channel image made for a window: rows aligned
/// to 4 bytes, as cvCreateImage aligns them.
long long byteImageSize(int width, int height)
{
    return ((static_cast<long long>(width) + 3) & ~3LL) * height;
}

bool isGreyImage(const IplImage* image)
{
    return isImageOf(image, IPL_DEPTH_8U, 1);
}

const std::uint8_t* rowOf(const IplImage* image, int y)
{
    return reinterpret_cast<const std::uint8_t*>(image->imageData) +
           std::ptrdiff_t(y) * image->widthStep;
}

/// Whether the two images' data blocks overlap, so that writing one changes
/// the other.
bool sharePixels(const IplImage* a, const IplImage* b)
{
    const auto begin = [](const IplImage* image) {
        return reinterpret_cast<std::uintptr_t>(image->imageData);
    };
    return begin(a) < begin(b) + std::uintptr_t(b->imageSize) &&
           begin(b) < begin(a) + std::uintptr_t(a->imageSize);
}

/// A copy of a grey image's pixels, or null when memory runs out.
ScopedIplImage copyOf(const IplImage* source)
{
    ScopedIplImage copy(createImage(source->width, source->height, IPL_DEPTH_8U, 1));
    if (copy) {
        for (int y = 0; y < source->height; ++y)
            std::memcpy(copy->imageData + std::ptrdiff_t(y) * copy->widthStep, rowOf(source, y),
                        size_t(source->width));
    }
    return copy;
}

/// The sum of the products of two signed pattern values, exactly.
std::int64_t dotProduct(const char* first, const char* second, size_t length)
{
    const auto* a = reinterpret_cast<const signed char*>(first);
    const auto* b = reinterpret_cast<const signed char*>(second);
    std::int64_t total = 0;
    size_t i = 0;
    for (; i + productBlock <= length; i += productBlock) {
        std::int32_t block = 0;
        for (size_t k = 0; k < productBlock; ++k)
            block += a[i + k] * b[i + k];
        total += block;
    }
    for (; i < length; ++i)
        total += a[i] * b[i];
    return total;
}

}  // namespace
}  // namespace fz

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
           source->imageSize == fz::byteImageSize(width, height);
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

void CFZLocalImageImpl::resample(CFZLocalImage* target, double x, double y, double addedAngle)
{
    fz::noThrow([&] {
        if (target == nullptr)
            return;
        IplImage* const source = image;
        double u = x, v = y;
        globalToLocal(u, v);
        target->setGeometry(x, y, angle + addedAngle, scale);
        sampleInto(target, source, u - 0.5, v - 0.5, addedAngle);
    });
}

void CFZLocalImageImpl::rotate(CFZLocalImage* target, double addedAngle)
{
    fz::noThrow([&] {
        if (target == nullptr)
            return;
        IplImage* const source = image;
        // The window centre in pixel-index coordinates, where the target's
        // geometry puts its own centre, so its pixels lie where it says.
        const double u = width * 0.5 - 0.5, v = height * 0.5 - 0.5;
        target->setGeometry(centerX, centerY, angle + addedAngle, scale);
        sampleInto(target, source, u, v, addedAngle);
    });
}

void CFZLocalImageImpl::sampleInto(CFZLocalImage* target, IplImage* source, double u, double v,
                                   double addedAngle)
{
    IplImage* dst = target->getImage();
    // The target may be this window, or its calls may have changed what this
    // window holds: sample only from the image held when the call began.
    if (source != image || !fz::isGreyImage(source) || !fz::isGreyImage(dst))
        return;
    fz::ScopedIplImage copy;
    if (fz::sharePixels(source, dst)) {
        copy = fz::copyOf(source);
        if (!copy)
            return;
        source = copy.get();
    }
    fz::getRotatedSubPix(source, dst, u, v, addedAngle);
}

CFZLocalImage* CFZLocalImageImpl::createRotated(int newWidth, int newHeight, double addedAngle)
{
    return fz::noThrow(static_cast<CFZLocalImage*>(nullptr), [&]() -> CFZLocalImage* {
        char noName[] = "";
        std::unique_ptr<CFZLocalImage> rotated(CFZLocalImage::createObject(noName));
        if (!rotated)
            return nullptr;
        rotated->setSize(imageWidth, imageHeight, newWidth, newHeight);
        rotate(rotated.get(), addedAngle);
        return rotated.release();
    });
}

double CFZLocalImageImpl::correlate(CFZLocalImage* other)
{
    return fz::noThrow(0.0, [&] {
        if (other == nullptr)
            return 0.0;
        prepareCorrelation();
        other->prepareCorrelation();
        const double theirSquares = other->getSumOfSquares();
        const std::vector<char>& theirs = other->getPattern();
        if (theirs.size() != pattern.size())
            return 0.0;
        const double products =
            double(fz::dotProduct(pattern.data(), theirs.data(), pattern.size()));
        // A flat window has no squares: 0 / 0 gives the NaN callers test for.
        return products / std::sqrt(sumOfSquares * theirSquares);
    });
}

void CFZLocalImageImpl::prepareCorrelation()
{
    fz::noThrow([&] {
        if (fz::isGreyImage(image) && pattern.empty())
            buildPattern();
    });
}

void CFZLocalImageImpl::buildPattern()
{
    const int w = image->width, h = image->height;
    std::int64_t sum = 0;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = fz::rowOf(image, y);
        for (int x = 0; x < w; ++x)
            sum += row[x];
    }
    const double mean = double(sum) / (double(w) * double(h));

    // Every pixel of one value gets the same deviation: work it out once.
    signed char deviation[256];
    for (int value = 0; value < 256; ++value)
        deviation[value] = static_cast<signed char>(std::clamp(int(value - mean), -127, 127));

    std::vector<char> values(size_t(w) * size_t(h));
    std::int64_t squares = 0;
    char* out = values.data();
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = fz::rowOf(image, y);
        for (int x = 0; x < w; ++x) {
            const int e = deviation[row[x]];
            *out++ = static_cast<char>(e);
            squares += e * e;
        }
    }
    pattern.swap(values);
    sumOfSquares = double(squares);
}

double CFZLocalImageImpl::getSumOfSquares() { return sumOfSquares; }

std::vector<char>& CFZLocalImageImpl::getPattern() { return pattern; }
