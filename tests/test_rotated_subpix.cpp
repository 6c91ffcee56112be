// The rotated sampling routine against a direct bilinear sampler.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

#include <opencv2/core/core_c.h>
#include <gtest/gtest.h>

#include "local/RotatedSubPix.h"
#include "platform/IplImageUtils.h"

namespace {

// Samples random noise through the routine under test and compares the result with a slow, plain
// bilinear sampler written here. Both place the destination's centre, (width - 1) / 2 and (height
// - 1) / 2, on the given source point and turn offsets from it by the angle. worstError reduces a
// comparison to one grey-level difference, which the tests hold to a bound. Exact copies, a
// quarter turn and non-finite placements are checked pixel by pixel instead.
const double pi = 3.14159265358979323846;

std::uint8_t& at(IplImage* image, int x, int y)
{
    // Rows are widthStep bytes apart, which can exceed the width because of padding. There is no
    // bounds check, so callers clamp first.
    return reinterpret_cast<std::uint8_t*>(image->imageData + size_t(y) * image->widthStep)[x];
}

fz::ScopedIplImage noise(int width, int height, unsigned seed)
{
    // Full-range random bytes make neighbours differ strongly, so a small misplacement shows.
    // Destinations are filled with another seed than the source, so pixels left unwritten do not
    // pass as a result.
    fz::ScopedIplImage image(cvCreateImage(cvSize(width, height), IPL_DEPTH_8U, 1));
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            at(image.get(), x, y) = std::uint8_t(random() & 255);
    return image;
}

/// Bilinear value at a pixel-index position, border pixels repeated.
double bilinear(IplImage* src, double px, double py)
{
    const auto sample = [&](int x, int y) {
        return double(at(src, std::clamp(x, 0, src->width - 1), std::clamp(y, 0, src->height - 1)));
    };
    // Beyond one pixel outside, every position sees the border alone.
    px = std::clamp(px, -1.0, double(src->width));
    py = std::clamp(py, -1.0, double(src->height));
    const double fx = std::floor(px), fy = std::floor(py);
    const double ax = px - fx, ay = py - fy;
    const int x = int(fx), y = int(fy);
    return (1 - ay) * ((1 - ax) * sample(x, y) + ax * sample(x + 1, y)) +
           ay * ((1 - ax) * sample(x, y + 1) + ax * sample(x + 1, y + 1));
}

/// Largest difference from the direct sampler over every `step`-th pixel.
double worstError(IplImage* src, IplImage* dst, double cx, double cy, double angle, int step = 1)
{
    const double c = std::cos(angle), s = std::sin(angle);
    double worst = 0;
    for (int y = 0; y < dst->height; y += step)
        for (int x = 0; x < dst->width; x += step) {
            // With an odd size the centre falls on a pixel, with an even one between two: 9 gives
            // 4, 20 gives 9.5.
            const double dx = x - (dst->width - 1) * 0.5, dy = y - (dst->height - 1) * 0.5;
            const double expected = bilinear(src, c * dx - s * dy + cx, s * dx + c * dy + cy);
            worst = std::max(worst, std::abs(at(dst, x, y) - expected));
        }
    return worst;
}

TEST(RotatedSubPix, AngleZeroAtTheCentreCopies)
{
    fz::ScopedIplImage src = noise(37, 21, 1), dst = noise(37, 21, 2);
    // The centre of 37 x 21 is (18, 10), so each destination pixel lands exactly on its source
    // pixel and no interpolation takes place.
    fz::getRotatedSubPix(src.get(), dst.get(), 18.0, 10.0, 0.0);
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 37; ++x)
            ASSERT_EQ(at(dst.get(), x, y), at(src.get(), x, y)) << x << "," << y;
}

TEST(RotatedSubPix, QuarterTurnTakesThePixelBelow)
{
    fz::ScopedIplImage src = noise(31, 31, 3), dst = noise(9, 9, 4);
    fz::getRotatedSubPix(src.get(), dst.get(), 15.0, 15.0, pi / 2);
    // Pixel (5, 4) is one to the right of the 9 x 9 centre (4, 4). A turn of pi / 2 maps the
    // offset (1, 0) to (0, 1), hence source pixel (15, 16). This fixes the direction of positive
    // angles.
    EXPECT_EQ(at(dst.get(), 5, 4), at(src.get(), 15, 16));
    EXPECT_EQ(at(dst.get(), 4, 4), at(src.get(), 15, 15));
}

TEST(RotatedSubPix, AgreesWithDirectBilinearSampling)
{
    struct Case {
        int srcW, srcH, dstW, dstH;
        double cx, cy, angle;
    };
    const Case cases[] = {
        {64, 48, 20, 16, 31.5, 23.5, 0.3},   {64, 48, 20, 16, 10.25, 40.75, -2.0},
        {64, 48, 100, 90, 31.5, 23.5, 1.0},  // larger than the source: borders repeat
        {64, 48, 16, 16, -20.0, 70.0, 0.7},  // centre outside the source
        {5, 3, 12, 12, 2.0, 1.0, 4.0},       {1, 1, 3, 3, 0.0, 0.0, 0.5},
        {300, 200, 33, 7, 150.125, 99.875, pi},
        {64, 48, 9, 9, 1e12, -1e12, 0.2},  // far outside: the border repeats
        {64, 48, 9, 9, -1e300, 1e300, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.srcW << "x" << c.srcH << " -> " << c.dstW << "x"
                                        << c.dstH << " at " << c.cx << "," << c.cy << " angle "
                                        << c.angle);
        fz::ScopedIplImage src = noise(c.srcW, c.srcH, 5), dst = noise(c.dstW, c.dstH, 6);
        fz::getRotatedSubPix(src.get(), dst.get(), c.cx, c.cy, c.angle);
        // Weights are quantised to 1/32 of a pixel: noise has full-range steps.
        EXPECT_LE(worstError(src.get(), dst.get(), c.cx, c.cy, c.angle), 8.0);
    }
}

// Sources and destinations of 32767 pixels or more in one direction.
TEST(RotatedSubPix, LargeImagesAreSampledInParts)
{
    struct Case {
        int srcW, srcH, dstW, dstH;
        double angle;
    };
    // At angle 0.02 the ends of a 40000-pixel row lie about 20000 * 0.02 = 400 rows from the
    // centre, far outside a source 8 high, so border repetition is exercised together with the
    // size.
    const Case cases[] = {
        {40000, 8, 40, 8, 0.1},    {8, 40000, 8, 40, -0.1},   {40000, 8, 40000, 8, 0.0},
        {8, 40000, 8, 40000, 0.0}, {40000, 8, 40000, 8, 0.02}, {8, 40000, 8, 40000, pi},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.srcW << "x" << c.srcH << " -> " << c.dstW << "x"
                                        << c.dstH << " angle " << c.angle);
        fz::ScopedIplImage src = noise(c.srcW, c.srcH, 7), dst = noise(c.dstW, c.dstH, 8);
        // The extra quarter pixel forces interpolation: for 40000 to 40000 at angle 0, destination
        // x reads source x + 0.25.
        const double cx = (c.srcW - 1) * 0.5 + 0.25, cy = (c.srcH - 1) * 0.5;
        fz::getRotatedSubPix(src.get(), dst.get(), cx, cy, c.angle);
        // Checking one pixel in 7 along both axes keeps the slow sampler affordable on these
        // sizes.
        EXPECT_LE(worstError(src.get(), dst.get(), cx, cy, c.angle, 7), 8.0);
    }
}

TEST(RotatedSubPix, NonFinitePlacementGivesZeros)
{
    const double nan = std::nan("");
    // INFINITY is a float; the cast makes all three tuples one type, which the braced list needs.
    for (auto [cx, cy, angle] : {std::tuple{nan, 1.0, 0.0}, std::tuple{1.0, double(INFINITY), 0.0},
                                 std::tuple{1.0, 1.0, nan}}) {
        // The destination starts as noise, so zeros can only come from the call.
        fz::ScopedIplImage src = noise(16, 16, 9), dst = noise(8, 8, 10);
        fz::getRotatedSubPix(src.get(), dst.get(), cx, cy, angle);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                ASSERT_EQ(at(dst.get(), x, y), 0);
    }
}

}  // namespace
