/*
 * Builds local images from fuzz input and aborts the process when one breaks an expected property.
 * makeWindow creates the object, then reads sizes, geometry and pixels from the input in that
 * order, since whether pixels are filled depends on the size set before. Filling and digesting
 * share one byte limit, so that an image with huge sides costs little time.
 */
#include "FuzzWindows.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <opencv2/core/core_c.h>

namespace fz::fuzz {

namespace {

char localImageClass[] = "CFZLocalImageImpl";

/// Images above this many bytes are not filled or digested here.
const long long bigImage = 1 << 22;

// A negative imageSize would become a huge unsigned length in fillPixels, so it is refused here
// together with null and oversized images.
bool fillable(const IplImage* image)
{
    return image != nullptr && image->imageData != nullptr && image->imageSize > 0 &&
           image->imageSize <= bigImage;
}

}  // namespace

void require(bool condition, const char* what)
{
    if (condition)
        return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

Window newWindow()
{
    Window window(CFZLocalImage::createObject(localImageClass));
    require(window != nullptr, "the local image factory gave no object");
    return window;
}

void setSizeFrom(CFZLocalImage& window, FuzzInput& in, int saneSide, bool huge)
{
    const int imageWidth = in.index(0, 4096), imageHeight = in.index(0, 4096);
    // One time in 32, when huge sides are allowed, both are replaced by a pair whose product
    // overflows: 46341 * 46341 is 2147488281, just past INT_MAX (2147483647), and 65536 * 65536 is
    // 2^32, which is 0 in 32 bits.
    int width = in.side(saneSide, huge), height = in.side(saneSide, huge);
    // Sides that fit an int each but whose product does not.
    if (huge && in.choice(32) == 0)
        width = height = in.flag() ? 46341 : 65536;
    window.setSize(imageWidth, imageHeight, width, height);
}

void setGeometryFrom(CFZLocalImage& window, FuzzInput& in)
{
    const double x = in.coordinate(-100, 1000), y = in.coordinate(-100, 1000);
    const double angle = in.angle(), scale = in.factor();
    window.setGeometry(x, y, angle, scale);
}

Window makeWindow(FuzzInput& in, int saneSide, bool huge)
{
    Window window = newWindow();
    setSizeFrom(*window, in, saneSide, huge);
    setGeometryFrom(*window, in);
    int width, height;
    window->getSize(width, height);
    // The product is taken in 64 bits, as the overflowing pairs from setSizeFrom would otherwise
    // look small. For such sizes getImage() is not called here at all.
    if (width > 0 && height > 0 && (long long)width * height <= bigImage)
        fillPixels(window->getImage(), in);
    return window;
}

void fillPixels(IplImage* image, FuzzInput& in)
{
    if (!fillable(image))
        return;
    auto* data = reinterpret_cast<std::uint8_t*>(image->imageData);
    const std::size_t length = std::size_t(image->imageSize);
    switch (in.choice(3)) {
    case 0: {
        // The input's bytes, repeated to fill the block.
        const std::vector<std::uint8_t> run = in.bytes(1 + in.byte());
        // A used-up input gives an empty run, whose size of 0 must not reach the modulo; the block
        // is zeroed instead.
        for (std::size_t i = 0; i < length; ++i)
            data[i] = run.empty() ? 0 : run[i % run.size()];
        break;
    }
    case 1:
        std::memset(data, in.byte(), length);
        break;
    default: {
        // Smooth shapes plus noise, so that matches have something to find.
        std::uint32_t state = std::uint32_t(in.anyInt()) | 1u;
        // The divisor noise + 1 is at least 1, so a zero byte means no noise. The top byte of the
        // state is used because the low bits of such a multiply-and-add sequence repeat quickly.
        const int noise = in.byte();
        for (int y = 0; y < image->height; ++y) {
            auto* row = data + std::size_t(y) * std::size_t(image->widthStep);
            for (int x = 0; x < image->widthStep; ++x) {
                state = state * 1664525u + 1013904223u;
                const int smooth = ((x * 7) ^ (y * 13)) + (x * y) / 5;
                row[x] = std::uint8_t(smooth + int((state >> 24) % std::uint32_t(noise + 1)));
            }
        }
    }
    }
}

std::uint64_t digest(const IplImage* image)
{
    if (image == nullptr || image->imageData == nullptr || image->imageSize <= 0)
        return 0;
    const auto* data = reinterpret_cast<const std::uint8_t*>(image->imageData);
    std::uint64_t hash = 1469598103934665603ull;
    // Of a huge block only both ends, which still shows a block too short.
    const int step = image->imageSize <= bigImage ? 1 : image->imageSize - 1;
    // For an oversized block the step is imageSize - 1, so i takes just 0 and imageSize - 1. The
    // 64-bit counter keeps the addition after that from overflowing.
    for (long long i = 0; i < image->imageSize; i += step)
        hash = (hash ^ data[i]) * 1099511628211ull;
    return hash;
}

bool samePixels(const IplImage* a, const IplImage* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    if (a->width != b->width || a->height != b->height || a->depth != b->depth ||
        a->nChannels != b->nChannels)
        return false;
    // The mask drops the sign flag of an IplImage depth and leaves the bit count: 8 gives 1 byte
    // per sample, 16 gives 2.
    const std::size_t rowBytes =
        std::size_t(a->width) * std::size_t(a->nChannels) * std::size_t((a->depth & 255) / 8);
    // Compared row by row, as the two images may pad their rows to different widthStep values.
    for (int y = 0; y < a->height; ++y)
        if (std::memcmp(a->imageData + std::size_t(y) * std::size_t(a->widthStep),
                        b->imageData + std::size_t(y) * std::size_t(b->widthStep),
                        rowBytes) != 0)
            return false;
    return true;
}

void checkWindowImage(CFZLocalImage* window)
{
    if (window == nullptr)
        return;
    int width, height;
    window->getSize(width, height);
    IplImage* image = window->getImage();
    if (image == nullptr)
        return;
    // The header has to be consistent before digest() walks the block by imageSize. The digest is
    // computed for its reads alone, so its result is dropped.
    require(image->width == width && image->height == height, "window image of another size");
    require(image->depth == IPL_DEPTH_8U && image->nChannels == 1, "window image not 8-bit grey");
    require(image->imageSize >= image->widthStep * image->height, "window image block too small");
    digest(image);
}

}  // namespace fz::fuzz
