// The rasters the image class tests read, and the oracles they compare the
// image classes with.
#ifndef FZ_IMAGE_RASTERS_H
#define FZ_IMAGE_RASTERS_H

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "LocalImageProbe.h"
#include "TestRasters.h"

namespace fztest {

const char* const fileBackedClass = "CFZImage_GDAL";
const char* const inMemoryClass = "CFZImage_Memory";

/// Full-resolution textures of the image rasters: fine detail that every
/// down-scaling shows, and detail no finer than 8 pixels, which the
/// quadrangle sampler's positions, quantised to 1/32 working pixel, follow
/// within a grey level up to s = 4.
inline int fineTexture(int x, int y) { return texture(x, y); }
inline int smoothTexture(int x, int y) { return texture(x, y, 8, 64); }

/// The path of a raster of ImageRasters.cpp's table (a GeoTIFF, or a VRT or
/// text file where the name says so), written into one temporary folder of
/// the test program when it is first asked for.
std::string imageRaster(const std::string& name);

inline ImagePtr openImage(const char* className, const std::string& raster, double factor)
{
    ImagePtr image = makeImage(className);
    EXPECT_TRUE(image && image->open(imageRaster(raster).c_str(), factor))
        << className << " " << raster << " s=" << factor;
    return image;
}

/// The image's whole working image, read as one bilinear window from the
/// corner (0, 0): its samples fall on the working pixels' centres, so it
/// copies them in both classes, at every factor (a whole-pixel window of
/// the file-backed image resamples a rectangle of its own).
inline LocalPtr workingImage(CFZImage* image)
{
    return LocalPtr(image->getLocalImage(0.0, 0.0, image->getWidth(), image->getHeight()));
}

/// Makes and frees an image of w x h bytes of 0x77, so that the next window
/// of that size is likely to get memory that does not start out as zeros.
inline void dirtyTheHeap(int w, int h)
{
    IplImage* garbage = cvCreateImage(cvSize(w, h), IPL_DEPTH_8U, 1);
    fill(garbage, 0x77);
    cvReleaseImage(&garbage);
}

/// Bilinear value of `image` at the pixel-index position (px, py), or
/// nothing when the position does not lie on the image (then the classes
/// sample differently).
inline std::optional<double> bilinearAt(const IplImage* image, double px, double py)
{
    if (!(px >= 0 && py >= 0 && px <= image->width - 1 && py <= image->height - 1))
        return std::nullopt;
    const int x = int(px), y = int(py);
    const double ax = px - x, ay = py - y;
    const int x1 = std::min(x + 1, image->width - 1), y1 = std::min(y + 1, image->height - 1);
    return (1 - ay) * ((1 - ax) * pixel(image, x, y) + ax * pixel(image, x1, y)) +
           ay * ((1 - ax) * pixel(image, x, y1) + ax * pixel(image, x1, y1));
}

/// How a window's pixels compare with a working image sampled where the
/// window's own geometry puts each pixel's centre.
struct Agreement {
    double worst = 0;   // largest difference over the pixels that lie on the image
    long compared = 0;  // how many pixels lay on it
};

/// Compares `local` with the bilinear samples of `working` (the image's
/// working image at factor s): working pixel (p, q) has its centre at
/// full-resolution ((p + 0.5) s, (q + 0.5) s).
inline Agreement agreementWithWorkingImage(CFZLocalImage* local, const IplImage* working,
                                           double s)
{
    Agreement result;
    const IplImage* pixels = local->getImage();
    for (int j = 0; j < pixels->height; ++j)
        for (int i = 0; i < pixels->width; ++i) {
            double gx = i + 0.5, gy = j + 0.5;
            local->localToGlobal(gx, gy);
            const std::optional<double> expected = bilinearAt(working, gx / s - 0.5, gy / s - 0.5);
            if (!expected)
                continue;
            ++result.compared;
            result.worst = std::max(result.worst, std::abs(pixel(pixels, i, j) - *expected));
        }
    return result;
}

/// Mean of fineTexture over the full-resolution block of working pixel
/// (p, q) at the whole factor s.
inline double blockMean(int p, int q, int s)
{
    double sum = 0;
    for (int y = q * s; y < (q + 1) * s; ++y)
        for (int x = p * s; x < (p + 1) * s; ++x)
            sum += fineTexture(x, y);
    return sum / (s * s);
}

}  // namespace fztest

#endif
