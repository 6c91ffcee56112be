// The local image's size, pixels and coordinate transforms.
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include <opencv2/core/core_c.h>
#include <gtest/gtest.h>

#include "LocalImageProbe.h"

using namespace fztest;

namespace {

// Checks one CFZLocalImage through its interface: the size fields, the pixels that getImage makes
// on demand, the ownership of an IplImage handed in, the copies that are refused, and the mapping
// between window and global coordinates. Each test builds its own objects with the factory or
// makeLocal, so no state passes between tests. Within a test the order of calls matters, because
// getImage is what creates the pixels and later size changes do not touch them.
const double pi = 3.14159265358979323846;

TEST(LocalImage, FactoryIgnoresTheName)
{
    char empty[] = "";
    char other[] = "anything at all";
    // The cast gives the null entry the type char*, to which the two arrays decay; a bare nullptr
    // would keep the list's element type from being deduced.
    for (char* name : {empty, other, static_cast<char*>(nullptr)}) {
        LocalPtr local(CFZLocalImage::createObject(name));
        ASSERT_TRUE(local);
        // Starting from -1 shows that the zeros checked below were written by the two calls.
        int w = -1, h = -1, iw = -1, ih = -1;
        local->getSize(w, h);
        local->getImageSize(iw, ih);
        EXPECT_EQ(w, 0);
        EXPECT_EQ(h, 0);
        EXPECT_EQ(iw, 0);
        EXPECT_EQ(ih, 0);
        EXPECT_EQ(local->getImage(), nullptr);
        // Before a size or geometry is set, both transforms leave a point where it is.
        double x = 12.5, y = -3.25;
        local->localToGlobal(x, y);
        EXPECT_DOUBLE_EQ(x, 12.5);
        EXPECT_DOUBLE_EQ(y, -3.25);
        local->globalToLocal(x, y);
        EXPECT_DOUBLE_EQ(x, 12.5);
        EXPECT_DOUBLE_EQ(y, -3.25);
    }
}

TEST(LocalImage, PixelsAreMadeOnceForAPositiveSize)
{
    LocalPtr local = makeLocal(4, 3, 500, 400);
    // The pointer is kept so that the later checks can show that neither a second call nor a new
    // size replaces the pixels.
    IplImage* image = local->getImage();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 4);
    EXPECT_EQ(image->height, 3);
    EXPECT_EQ(image->depth, IPL_DEPTH_8U);
    EXPECT_EQ(image->nChannels, 1);
    EXPECT_EQ(local->getImage(), image);
    int iw = 0, ih = 0;
    local->getImageSize(iw, ih);
    EXPECT_EQ(iw, 500);
    EXPECT_EQ(ih, 400);

    // A new size after the pixels exist changes the fields only.
    local->setSize(500, 400, 9, 9);
    int w = 0, h = 0;
    local->getSize(w, h);
    EXPECT_EQ(w, 9);
    EXPECT_EQ(h, 9);
    EXPECT_EQ(local->getImage(), image);

    for (auto size : {std::pair{0, 5}, std::pair{5, 0}, std::pair{-1, 4}, std::pair{4, -1},
                      std::pair{INT_MAX, 2}, std::pair{1 << 29, 1},
                      std::pair{1073741823, 1}}) {
        // Rows of 2^29 bytes or more overflow OpenCV's stride computation.
        SCOPED_TRACE(testing::Message() << size.first << " x " << size.second);
        // For a zero, negative or too large size, null from getImage and an empty pattern are the
        // expected answers, not an exception.
        LocalPtr unmade = makeLocal(size.first, size.second);
        EXPECT_EQ(unmade->getImage(), nullptr);
        unmade->prepareCorrelation();
        EXPECT_TRUE(unmade->getPattern().empty());
    }
}

TEST(LocalImage, SetImageAdoptsAndReleases)
{
    LocalPtr local = makeLocal(8, 8);
    IplImage* first = local->getImage();
    local->setImage(first);  // already held: kept, not released
    EXPECT_EQ(local->getImage(), first);
    fill(first, 9);  // still valid memory

    // The test does not release this image itself, since setImage takes ownership of it.
    IplImage* adopted = cvCreateImage(cvSize(8, 8), IPL_DEPTH_8U, 1);
    local->setImage(adopted);  // releases the first
    EXPECT_EQ(local->getImage(), adopted);

    // Dropping the image leaves the size fields alone, so the next getImage makes new 8 x 8 pixels
    // from them.
    local->setImage(nullptr);
    IplImage* fresh = local->getImage();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->width, 8);
    int w = 0, h = 0;
    local->getSize(w, h);
    EXPECT_EQ(w, 8);
}

TEST(LocalImage, CopyImageCopiesOnlyAnImageOfTheSameLayout)
{
    struct Case {
        const char* what;
        int width, height, depth, channels;
        bool copied;
    };
    // Each refused case differs from the 6 x 5 window in a single property, so a failure points at
    // the comparison that let it through.
    const Case cases[] = {
        {"same layout", 6, 5, IPL_DEPTH_8U, 1, true},
        {"one wider", 7, 5, IPL_DEPTH_8U, 1, false},
        {"one higher", 6, 6, IPL_DEPTH_8U, 1, false},
        {"16-bit", 6, 5, IPL_DEPTH_16U, 1, false},
        {"three channels", 6, 5, IPL_DEPTH_8U, 3, false},
        {"float", 6, 5, IPL_DEPTH_32F, 1, false},
    };
    // A refused copy can be checked only against pixels held beforehand; with none held, those
    // cases just have to return.
    for (bool heldBefore : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << (heldBefore ? ", held" : ", none held"));
            LocalPtr local = makeLocal(6, 5);
            if (heldBefore)
                fill(local->getImage(), 0x77);
            IplImage* source = cvCreateImage(cvSize(c.width, c.height), c.depth, c.channels);
            // This fills the alignment bytes too. A row of 6 pixels takes 8 bytes, so the memcmp
            // below also covers the 2 bytes at the end of each row.
            for (int i = 0; i < source->imageSize; ++i)
                source->imageData[i] = char(i * 7 + 1);
            local->copyImage(source);
            if (c.copied) {
                ASSERT_NE(local->getImage(), nullptr);
                EXPECT_EQ(std::memcmp(local->getImage()->imageData, source->imageData,
                                      size_t(source->imageSize)),
                          0);
            } else if (heldBefore) {
                EXPECT_TRUE(allEqual(local->getImage(), 0x77));
            }
            // Unlike setImage, copyImage takes no ownership, so the source is still the test's to
            // release.
            cvReleaseImage(&source);
        }
    }

    LocalPtr local = makeLocal(6, 5);
    fill(local->getImage(), 3);
    // Copying the held image onto itself and copying null both leave the pixels as they were.
    local->copyImage(local->getImage());
    local->copyImage(nullptr);
    EXPECT_TRUE(allEqual(local->getImage(), 3));

    // Size fields that no longer match the held image refuse a copy that
    // would run past it.
    local->setSize(0, 0, 64, 64);
    // This image agrees with the 64 x 64 fields but not with the 6 x 5 pixels held. A check
    // against the fields alone would write 4096 bytes into a buffer of 40.
    IplImage* big = cvCreateImage(cvSize(64, 64), IPL_DEPTH_8U, 1);
    fill(big, 1);
    local->copyImage(big);
    EXPECT_TRUE(allEqual(local->getImage(), 3));
    cvReleaseImage(&big);

    // An adopted header without pixel data is never written through.
    LocalPtr bare = makeLocal(4, 4);
    bare->setImage(cvCreateImageHeader(cvSize(4, 4), IPL_DEPTH_8U, 1));
    IplImage* source = cvCreateImage(cvSize(4, 4), IPL_DEPTH_8U, 1);
    fill(source, 5);
    bare->copyImage(source);
    EXPECT_EQ(bare->getImage()->imageData, nullptr);
    cvReleaseImage(&source);
}

TEST(LocalImage, TransformsFollowCentreAngleAndScale)
{
    struct Case {
        int width, height;
        double cx, cy, angle, scale;
        double localX, localY, globalX, globalY;
    };
    // The offset from the window's middle is scaled, turned and added to the centre. In the first
    // case (0, 0) lies (-50, -30) from the middle (50, 30); times 2 that is (-100, -60), and from
    // (100, 200) it gives (0, 140). The two quarter turns fix the direction: an offset of (1, 0)
    // becomes (0, 1), and (0, 1) becomes (-1, 0).
    const Case cases[] = {
        {100, 60, 100, 200, 0, 2, 0, 0, 0, 140},
        {100, 60, 100, 200, 0, 2, 50, 30, 100, 200},
        {10, 10, 0, 0, pi / 2, 1, 6, 5, 0, 1},
        {10, 10, 0, 0, pi / 2, 1, 5, 6, -1, 0},
        {10, 10, 7, 3, pi, 4, 6, 5, 3, 3},
        {11, 7, 0.5, 0.5, -pi / 2, 0.5, 5.5, 3.5, 0.5, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "angle " << c.angle << " local " << c.localX << ","
                                        << c.localY);
        LocalPtr local = makeLocal(c.width, c.height);
        local->setGeometry(c.cx, c.cy, c.angle, c.scale);
        double x = c.localX, y = c.localY;
        local->localToGlobal(x, y);
        EXPECT_NEAR(x, c.globalX, 1e-12);
        EXPECT_NEAR(y, c.globalY, 1e-12);
        local->globalToLocal(x, y);
        EXPECT_NEAR(x, c.localX, 1e-12);
        EXPECT_NEAR(y, c.localY, 1e-12);
    }
}

TEST(LocalImage, GlobalToLocalInvertsLocalToGlobal)
{
    LocalPtr local = makeLocal(37, 23);
    for (double angle : {-3.0, -0.7, 0.0, 0.01, 1.3, 2.9, 10.0}) {
        for (double scale : {0.25, 1.0, 3.0, 16.0}) {
            local->setGeometry(1234.5, -87.25, angle, scale);
            // The values -40 and 100 lie outside the 37 x 23 window: the transforms must not clamp
            // to it.
            for (double px : {-40.0, 0.0, 18.5, 100.0}) {
                SCOPED_TRACE(testing::Message() << angle << " " << scale << " " << px);
                double x = px, y = px * 0.5 - 3;
                local->localToGlobal(x, y);
                local->globalToLocal(x, y);
                EXPECT_NEAR(x, px, 1e-9);
                EXPECT_NEAR(y, px * 0.5 - 3, 1e-9);
            }
        }
    }
}

TEST(LocalImage, PointListConvertsEveryPointAndKeepsReserved)
{
    LocalPtr local = makeLocal(20, 10);
    local->setGeometry(50, 60, 0.4, 2.5);
    std::vector<POINT_ITEM> points;
    // Each point gets its own reserved value, so one that is swapped, cleared or overwritten shows
    // up.
    for (int i = 0; i < 5; ++i)
        points.push_back({0x1122334455667700LL + i, i * 3.5, 9.0 - i});
    const std::vector<POINT_ITEM> before = points;
    // The list overload has to give the same result as the single-point overload applied to the
    // saved copies.
    local->localToGlobal(points);
    for (size_t i = 0; i < points.size(); ++i) {
        double x = before[i].x, y = before[i].y;
        local->localToGlobal(x, y);
        EXPECT_EQ(points[i].reserved, before[i].reserved);
        EXPECT_DOUBLE_EQ(points[i].x, x);
        EXPECT_DOUBLE_EQ(points[i].y, y);
    }
    std::vector<POINT_ITEM> none;
    local->localToGlobal(none);
    EXPECT_TRUE(none.empty());
    static_assert(sizeof(POINT_ITEM) == 24 && offsetof(POINT_ITEM, x) == 8,
                  "POINT_ITEM carries 8 reserved bytes before x");
}

}  // namespace
