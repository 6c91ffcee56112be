// The shared normalized template match on bare images, the pyramid's
// sub-windows, and the pixels taken from a caller's local image.
#include <cstdint>
#include <memory>
#include <utility>

#include <opencv2/core/core_c.h>
#include <opencv2/imgproc/imgproc_c.h>
#include <gtest/gtest.h>

#include "match/CFZImageBlockMatch_pyramid.h"
#include "CFZLocalImage.h"
#include "match/MatchImages.h"
#include "platform/IplImageUtils.h"
#include "local/LocalImagePixels.h"

namespace {

// Steps by widthStep rather than by width, because IplImage rows may be padded. The cast to
// unsigned keeps bytes above 127 from reading as negative. y is not checked.
std::uint8_t* row(IplImage* image, int y)
{
    return reinterpret_cast<std::uint8_t*>(image->imageData + y * image->widthStep);
}

/// Pseudo-random bytes, the same for the same seed.
void scramble(IplImage* image, std::uint32_t seed)
{
    // The inner loop runs over width times nChannels bytes, so every interleaved channel is filled
    // and row padding is left alone. This fits 8-bit images only.
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width * image->nChannels; ++x) {
            // The unsigned arithmetic wraps modulo 2^32, which is well defined and gives the same
            // sequence on every platform. The top byte is stored because the low bits of such a
            // generator repeat after short periods.
            seed = seed * 1664525u + 1013904223u;
            row(image, y)[x] = std::uint8_t(seed >> 24);
        }
}

// Copies the block with its top-left corner at (left, top), counted in pixels. Nothing is clipped
// or converted: the block must fit inside the image, and both must be 8-bit with the same channel
// count.
void paste(const IplImage* block, IplImage* image, int left, int top)
{
    const int bytes = block->width * block->nChannels;
    for (int y = 0; y < block->height; ++y)
        for (int x = 0; x < bytes; ++x)
            row(image, top + y)[left * image->nChannels + x] =
                reinterpret_cast<const std::uint8_t*>(block->imageData + y * block->widthStep)[x];
}

TEST(MatchImages, EqualMaximaGoToTheFirstInRowOrder)
{
    fz::ScopedIplImage search(cvCreateImage(cvSize(120, 90), IPL_DEPTH_8U, 1));
    fz::ScopedIplImage templ(cvCreateImage(cvSize(16, 12), IPL_DEPTH_8U, 1));
    // The scrambling has to come before the pasting, since it overwrites the whole image.
    scramble(search.get(), 1);
    scramble(templ.get(), 2);
    // Copies of the template, so that several placements score the maximum;
    // later columns in earlier rows come first.
    for (auto at : {std::pair{80, 10}, std::pair{5, 50}, std::pair{60, 30}, std::pair{95, 70},
                    std::pair{30, 10}, std::pair{10, 70}, std::pair{40, 52}})
        paste(templ.get(), search.get(), at.first, at.second);
    // One cell per placement: 120 - 16 + 1 = 105 columns and 90 - 12 + 1 = 79 rows.
    fz::ScopedIplImage surface(cvCreateImage(cvSize(105, 79), IPL_DEPTH_32F, 1));
    cvMatchTemplate(search.get(), templ.get(), surface.get(), CV_TM_CCOEFF_NORMED);
    // Below -1, the least normalized coefficient, so the first cell already replaces it.
    double best = -2;
    int count = 0, firstX = -1, firstY = -1;
    for (int y = 0; y < surface->height; ++y)
        for (int x = 0; x < surface->width; ++x) {
            const double value = cvGetReal2D(surface.get(), y, x);
            // The strict comparison keeps the earliest of equal cells. If the copies at columns 80
            // and 30 of row 10 both hold the maximum, (30, 10) is kept. The count restarts at 0
            // because the line after this block counts the new best cell itself.
            if (value > best) {
                best = value;
                count = 0;
                firstX = x;
                firstY = y;
            }
            count += value == best;
        }
    // Rounding can make the scores of identical copies differ slightly. Without at least two
    // exactly equal maxima the checks below would say nothing about ties.
    ASSERT_GE(count, 2);

    MATCH_POINT result{};
    ASSERT_TRUE(fz::matchImages(search.get(), templ.get(), result, false));
    // The surface gives the template's top-left corner, the result its centre: half of 16 x 12 is
    // added.
    EXPECT_DOUBLE_EQ(result.x, firstX + 8);
    EXPECT_DOUBLE_EQ(result.y, firstY + 6);
    EXPECT_EQ(result.coefficient, best);
}

TEST(MatchImages, ColourImagesMatchAndAFlatColourHasNoMatch)
{
    fz::ScopedIplImage search(cvCreateImage(cvSize(60, 50), IPL_DEPTH_8U, 3));
    fz::ScopedIplImage templ(cvCreateImage(cvSize(20, 16), IPL_DEPTH_8U, 3));
    scramble(search.get(), 3);
    scramble(templ.get(), 4);
    paste(templ.get(), search.get(), 33, 21);
    MATCH_POINT result{};
    ASSERT_TRUE(fz::matchImages(search.get(), templ.get(), result, true));
    // The tolerance leaves room for a fractional position around the true centre (43, 29).
    EXPECT_NEAR(result.x, 33 + 10, 0.6);
    EXPECT_NEAR(result.y, 21 + 8, 0.6);
    EXPECT_GT(result.coefficient, 0.99);

    // Each channel flat, the three different: still nothing to locate.
    cvSet(templ.get(), cvScalar(10, 200, 90));
    // The return value is true even though nothing was located, so a caller has to look at the
    // coefficient too. The position is the template's centre at placement (0, 0), replacing the
    // one left by the match above.
    ASSERT_TRUE(fz::matchImages(search.get(), templ.get(), result, false));
    EXPECT_EQ(result.coefficient, 0.0);
    EXPECT_DOUBLE_EQ(result.x, 10);
    EXPECT_DOUBLE_EQ(result.y, 8);
}

TEST(MatchImages, RefusalWritesOnlyTheCoefficient)
{
    fz::ScopedIplImage search(cvCreateImage(cvSize(30, 30), IPL_DEPTH_8U, 1));
    // One pixel wider than the search image, while its height would fit.
    fz::ScopedIplImage wide(cvCreateImage(cvSize(31, 5), IPL_DEPTH_8U, 1));
    fz::ScopedIplImage planar(cvCreateImage(cvSize(5, 5), IPL_DEPTH_8U, 3));
    planar->dataOrder = IPL_DATA_ORDER_PLANE;
    fz::ScopedIplImage shortRows(cvCreateImage(cvSize(8, 5), IPL_DEPTH_8U, 1));
    // Four bytes cannot hold a row of eight one-byte pixels.
    shortRows->widthStep = 4;
    scramble(search.get(), 5);
    for (IplImage* templ : {wide.get(), planar.get(), shortRows.get(),
                            static_cast<IplImage*>(nullptr)}) {
        // Every field starts at a value other than the one a refusal writes, so both an untouched
        // field and the zeroed coefficient can be told apart.
        MATCH_POINT result{7, 1.5, 2.5, 0.5};
        EXPECT_FALSE(fz::matchImages(search.get(), templ, result, false));
        EXPECT_EQ(result.reserved, 7);
        EXPECT_EQ(result.x, 1.5);
        EXPECT_EQ(result.y, 2.5);
        EXPECT_EQ(result.coefficient, 0.0);
    }
    // Restores the stride of eight one-byte pixels, so that the header describes its buffer again
    // before the scope ends.
    shortRows->widthStep = 8;
}

// The corner is the centre less half the size in whole pixels, truncated, and the window is then
// cut at the borders. For x = 3 and width 9 the corner is 3 - 4 = -1, so the window starts at 0
// and keeps 8 columns. Rounding down instead would turn -1.5 into -2 and leave 7 columns in the
// last case, not 8.
TEST(PyramidSubWindow, IsCutToTheLevel)
{
    struct Case {
        double x, y;
        int width, height;
        CvRect expected;
    };
    // A level of 24 x 20 pixels.
    const Case cases[] = {
        {12, 10, 9, 5, {8, 8, 9, 5}},    // inside: corner trunc(12 - 4), trunc(10 - 2)
        {12, 10, 14, 3, {5, 9, 14, 3}},
        {3, 10, 9, 5, {0, 8, 8, 5}},     // reaches one past the left border
        {0, 0, 9, 5, {0, 0, 5, 3}},      // the top-left corner
        {22, 19, 9, 5, {18, 17, 6, 3}},  // the bottom-right corner
        {24, 20, 18, 14, {15, 13, 9, 7}},
        {2.5, 1.5, 9, 5, {0, 0, 8, 5}},  // trunc towards zero: -1.5 -> -1, -0.5 -> 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y << ", " << c.width << " x "
                                        << c.height);
        const CvRect window = fz::pyramidSubWindow(24, 20, c.x, c.y, c.width, c.height);
        EXPECT_EQ(window.x, c.expected.x);
        EXPECT_EQ(window.y, c.expected.y);
        EXPECT_EQ(window.width, c.expected.width);
        EXPECT_EQ(window.height, c.expected.height);
    }
}

TEST(LocalImagePixels, GreyPixelsAreTheEightBitOneChannelLocalPixels)
{
    struct Case {
        const char* what;
        int depth, channels;  // channels 0: no image adopted
        bool withData, local, grey;
    };
    const Case cases[] = {
        {"window's own image", 0, 0, true, true, true},
        {"adopted grey image", IPL_DEPTH_8U, 1, true, true, true},
        {"adopted three-channel image", IPL_DEPTH_8U, 3, true, true, false},
        {"adopted 16-bit image", IPL_DEPTH_16U, 1, true, true, false},
        {"adopted header without data", IPL_DEPTH_8U, 1, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char noName[] = "";
        std::unique_ptr<CFZLocalImage> local(CFZLocalImage::createObject(noName));
        local->setSize(100, 100, 8, 6);
        // The test keeps no pointer to the new image or header and never releases it; it is handed
        // over to the local image.
        if (c.channels > 0)
            local->setImage(c.withData ? cvCreateImage(cvSize(8, 6), c.depth, c.channels)
                                       : cvCreateImageHeader(cvSize(8, 6), c.depth, c.channels));
        IplImage* pixels = local->getImage();
        // Pointers are compared, so the helpers must return the very image that getImage gives,
        // not a copy. For the header without data both must return null.
        EXPECT_EQ(fz::localPixels(local.get()), c.local ? pixels : nullptr);
        EXPECT_EQ(fz::greyPixels(local.get()), c.grey ? pixels : nullptr);
    }
    char noName[] = "";
    // setSize is not called here, unlike in the loop above.
    std::unique_ptr<CFZLocalImage> empty(CFZLocalImage::createObject(noName));
    EXPECT_EQ(fz::localPixels(empty.get()), nullptr);  // 0 x 0: no image is made
    EXPECT_EQ(fz::greyPixels(empty.get()), nullptr);
    EXPECT_EQ(fz::localPixels(nullptr), nullptr);
    EXPECT_EQ(fz::greyPixels(nullptr), nullptr);
}

}  // namespace
