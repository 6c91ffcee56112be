// Looks into a local image through its public interface only.
#ifndef FZ_LOCAL_IMAGE_PROBE_H
#define FZ_LOCAL_IMAGE_PROBE_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>
#include <opencv2/core/core_c.h>

#include "CFZImage.h"
#include "CFZLocalImage.h"

namespace fztest {

struct LocalDeleter {
    void operator()(CFZLocalImage* local) const { delete local; }
};
using LocalPtr = std::unique_ptr<CFZLocalImage, LocalDeleter>;

struct ImageDeleter {
    void operator()(CFZImage* image) const { delete image; }
};
using ImagePtr = std::unique_ptr<CFZImage, ImageDeleter>;

inline ImagePtr makeImage(const char* className = "CFZImage_GDAL")
{
    return ImagePtr(CFZImage::createObject(className));
}

/// A local image of w x h pixels cut from an image of imageW x imageH.
inline LocalPtr makeLocal(int w, int h, int imageW = 0, int imageH = 0)
{
    char name[] = "CFZLocalImageImpl";
    LocalPtr local(CFZLocalImage::createObject(name));
    local->setSize(imageW, imageH, w, h);
    return local;
}

/// Centre, angle and scale as the window's transform reports them.
struct Geometry {
    double centerX, centerY, angle, scale;
};

inline Geometry geometryOf(CFZLocalImage* local)
{
    int w = 0, h = 0;
    local->getSize(w, h);
    double cx = w * 0.5, cy = h * 0.5;
    local->localToGlobal(cx, cy);
    double ex = w * 0.5 + 1, ey = h * 0.5;
    local->localToGlobal(ex, ey);
    return {cx, cy, std::atan2(ey - cy, ex - cx), std::hypot(ex - cx, ey - cy)};
}

inline void expectGeometry(CFZLocalImage* local, double cx, double cy, double angle,
                           double scale)
{
    const Geometry g = geometryOf(local);
    EXPECT_NEAR(g.centerX, cx, 1e-9);
    EXPECT_NEAR(g.centerY, cy, 1e-9);
    EXPECT_NEAR(g.angle, angle, 1e-9);
    EXPECT_NEAR(g.scale, scale, 1e-9);
}

inline std::uint8_t pixel(const IplImage* image, int x, int y)
{
    return reinterpret_cast<const std::uint8_t*>(image->imageData + y * image->widthStep)[x];
}

inline void fill(IplImage* image, std::uint8_t value)
{
    std::memset(image->imageData, value, size_t(image->imageSize));
}

/// Largest difference between two images of the same size.
inline int maxDifference(const IplImage* a, const IplImage* b)
{
    int worst = 0;
    for (int y = 0; y < a->height; ++y)
        for (int x = 0; x < a->width; ++x)
            worst = std::max(worst, std::abs(int(pixel(a, x, y)) - int(pixel(b, x, y))));
    return worst;
}

inline bool allEqual(const IplImage* image, std::uint8_t value)
{
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x)
            if (pixel(image, x, y) != value)
                return false;
    return true;
}

/// For an image that holds no raster: every read leaves the local image as
/// it was and every get returns null.
inline void expectImageHoldsNothing(CFZImage* image)
{
    LocalPtr local = makeLocal(16, 8);
    fill(local->getImage(), 0x77);
    local->setGeometry(1, 2, 0.5, 3);
    image->readLocalImage(local.get(), 10, 10);
    image->readLocalImage(local.get(), 10.5, 10.5);
    image->readLocalImageAt(local.get(), 50, 50);
    image->readLocalImageAt(local.get(), 50.5, 50.5);
    image->readRotatedLocalImage(local.get(), 50, 50, 0.3);
    EXPECT_TRUE(allEqual(local->getImage(), 0x77));
    expectGeometry(local.get(), 1, 2, 0.5, 3);
    EXPECT_EQ(image->getLocalImage(0, 0, 8, 8), nullptr);
    EXPECT_EQ(image->getLocalImage(0.5, 0.5, 8, 8), nullptr);
    EXPECT_EQ(image->getLocalImageAt(9, 9, 8, 8), nullptr);
    EXPECT_EQ(image->getLocalImageAt(9.5, 9.5, 8, 8), nullptr);
    EXPECT_EQ(image->getRotatedLocalImage(9, 9, 0.1, 8, 8), nullptr);
}

}  // namespace fztest

#endif
