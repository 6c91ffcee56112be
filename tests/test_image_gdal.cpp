// The file-backed image through the exported interface, on rasters made here.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <cpl_error.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <gtest/gtest.h>

#include "LocalImageProbe.h"
#include "StderrCapture.h"
#include "TestRasters.h"

using namespace fztest;

namespace {

// Checks reads of file-backed rasters against values computed independently: raw GDAL reads,
// generator formulas for synthetic rasters, and hand-worked grey levels. A shared fixture writes
// the rasters once, and its tests open them through a factory-made image at a chosen scale factor.
// Window corners and centres are given in full-resolution pixels while window sizes are in working
// pixels, so a window spans width times factor raster pixels. Many tests fill the target with 0x77
// or preset its geometry first, so a read that leaves something untouched can be told from one
// that writes zeros.
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();
const double pi = 3.14159265358979323846;

/// Raw GDAL read of band 1 into a bufW x bufH byte buffer: what a whole-pixel
/// read inside the raster must give.
std::vector<unsigned char> rawRead(const std::string& path, int left, int top, int count,
                                   int countY, int bufW, int bufH)
{
    // Value-initialised to zeros, so a failed open still returns a buffer of the expected size.
    // The checks here are EXPECT rather than ASSERT because a fatal assertion cannot be used in a
    // function that returns a value.
    std::vector<unsigned char> buffer(size_t(bufW) * size_t(bufH));
    GDALDataset* dataset = GDALDataset::FromHandle(GDALOpen(path.c_str(), GA_ReadOnly));
    EXPECT_NE(dataset, nullptr);
    if (dataset == nullptr)
        return buffer;
    // When the source block is larger than the buffer, GDAL shrinks it. With no extra argument it
    // uses nearest-neighbour sampling, which is the result the image class must match byte for
    // byte.
    EXPECT_EQ(dataset->GetRasterBand(1)->RasterIO(GF_Read, left, top, count, countY,
                                                  buffer.data(), bufW, bufH, GDT_Byte, 0, 0,
                                                  nullptr),
              CE_None);
    GDALClose(GDALDataset::ToHandle(dataset));
    return buffer;
}

/// Bilinear value of the texture at a pixel-index position.
double textureAt(double px, double py)
{
    // Floor rather than a cast, so that negative positions also give fractions in 0 to 1. A px of
    // 10.25 gives ax = 0.25, which weights column 10 by 0.75 and column 11 by 0.25.
    const double fx = std::floor(px), fy = std::floor(py);
    const double ax = px - fx, ay = py - fy;
    const int x = int(fx), y = int(fy);
    return (1 - ay) * ((1 - ax) * texture(x, y) + ax * texture(x + 1, y)) +
           ay * ((1 - ax) * texture(x, y + 1) + ax * texture(x + 1, y + 1));
}

// Shares one temporary directory of rasters between the tests of the suite. The tests treat the
// files as read-only inputs, so they can run in any order; a test that altered one would disturb
// the others.
class GdalImage : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Must come before the first path() call, which dereferences dir.
        dir = new TempDir();
        writeRaster(path("texture.tif"), {1024, 768, 1, GDT_Byte},
                    [](int, int x, int y) { return texture(x, y); });
        // Odd width, so halving gives 499.5 and makes the rounding of the working size visible.
        writeRaster(path("odd.tif"), {999, 500, 1, GDT_Byte},
                    [](int, int x, int) { return x & 255; });
        writeRaster(path("alongx.tif"), {2048, 512, 1, GDT_Byte},
                    [](int, int x, int) { return textureAlongX(x); });
        // The left half has band values 10, 20 and 31, with mean 61 / 3 = 20.33, expected as grey
        // 20 by the layout test. The right half is 255 in each band.
        writeRaster(path("rgb.tif"), {64, 16, 3, GDT_Byte}, [](int band, int x, int) {
            return x < 32 ? (band == 1 ? 10 : band == 2 ? 20 : 31) : 255;
        });
        // Holds 200 throughout, yet the layout test expects zeros from it: a two-band raster opens
        // but gives no pixels.
        writeRaster(path("two.tif"), {64, 64, 2, GDT_Byte}, [](int, int, int) { return 200; });
        // Values repeat every 11 columns from 100 to 1100, so an 11-pixel window starting at
        // column 0 contains the full range exactly once.
        writeRaster(path("u16.tif"), {300, 200, 1, GDT_UInt16},
                    [](int, int x, int) { return 100 + (x % 11) * 100; });
        writeRaster(path("u16rgb.tif"), {60, 8, 3, GDT_UInt16}, [](int band, int x, int) {
            if (x < 20)
                return band * 1000.0;  // 6000 / 48 = 125
            return x < 40 ? 0.0 : (band == 3 ? 4240.0 : 4000.0);  // 12240 / 48 = 255
        });
        // Runs from -500 at column 0 to 1480 at column 99. Columns 0 to 25 are zero or below,
        // which covers negative samples on the way to unsigned 16-bit.
        writeRaster(path("int16.tif"), {100, 4, 1, GDT_Int16},
                    [](int, int x, int) { return -500 + x * 20; });
        // Runs from 10.25 to 356.75 in steps of 3.5, so the samples have fractions and exceed the
        // byte range.
        writeRaster(path("float32.tif"), {100, 4, 1, GDT_Float32},
                    [](int, int x, int) { return 10.25 + x * 3.5; });
        writeText(path("notraster.txt"), "This is a text file, not a raster.\n");
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    static std::string path(const std::string& name) { return dir->file(name); }

    // Returns the image even when the open fails, since EXPECT only records the failure. Callers
    // then go on with an image that is not open.
    static ImagePtr openImage(const std::string& name, double factor)
    {
        ImagePtr image = makeImage();
        EXPECT_TRUE(image->open(path(name).c_str(), factor)) << name;
        return image;
    }

    // Static because SetUpTestSuite and TearDownTestSuite run without a fixture object.
    static TempDir* dir;
};

TempDir* GdalImage::dir = nullptr;

TEST(ImageFactory, MakesTheFileBackedImageByItsExactNameOnly)
{
    struct Case {
        const char* name;
        bool made;
    };
    // The near misses cover letter case, leading and trailing spaces, an extra letter and a
    // cut-off name, so a lookup by prefix or without regard to case would fail here.
    const Case cases[] = {
        {"CFZImage_GDAL", true}, {"cfzimage_gdal", false}, {"CFZIMAGE_GDAL", false},
        {"CFZImage_GDAL ", false}, {" CFZImage_GDAL", false}, {"CFZImage_GDALx", false},
        {"CFZImage", false}, {"CFZImage_GDA", false}, {"", false}, {nullptr, false},
    };
    for (const Case& c : cases) {
        // The null name is replaced by text because building the trace message from a null pointer
        // is not valid for every string type.
        SCOPED_TRACE(c.name == nullptr ? "(null)" : c.name);
        ImagePtr image = makeImage(c.name);
        EXPECT_EQ(image != nullptr, c.made);
    }
}

TEST(ImageFactory, NewImageIsNotOpenAndCopiesCarryTheIndex)
{
    ImagePtr a = makeImage(), b = makeImage();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->index, -1);
    EXPECT_EQ(a->getWidth(), 0);
    EXPECT_EQ(a->getHeight(), 0);
    EXPECT_EQ(a->getLocalImage(0, 0, 8, 8), nullptr);
    a->index = 7;
    // Assigns through the base class reference, so the operator under test is the one of CFZImage.
    // The value 7 differs from the initial -1, which shows that the index really was copied.
    CFZImage& base = *b;
    base = *a;
    EXPECT_EQ(b->index, 7);
}

TEST_F(GdalImage, WorkingSizeIsTheRoundedQuotient)
{
    struct Case {
        double factor;
        int width, height;
    };
    // Width 999 and height 500 divided by the factor and rounded to nearest: 999 / 2.5 = 399.6
    // gives 400, and 500 / 3 = 166.67 gives 167. A factor below 1 enlarges, so 0.5 gives 1998 by
    // 1000.
    const Case cases[] = {{1.0, 999, 500}, {2.0, 500, 250}, {4.0, 250, 125},
                          {3.0, 333, 167}, {0.5, 1998, 1000}, {2.5, 400, 200}};
    ImagePtr image = makeImage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.factor);
        ASSERT_TRUE(image->open(path("odd.tif").c_str(), c.factor));
        EXPECT_EQ(image->getWidth(), c.width);
        EXPECT_EQ(image->getHeight(), c.height);
        // The same image object is reused for the next case, so close() must reset both sizes to
        // zero and leave it ready to open again.
        image->close();
        EXPECT_EQ(image->getWidth(), 0);
        EXPECT_EQ(image->getHeight(), 0);
    }
}

TEST_F(GdalImage, FailedOpenLeavesTheImageClosedAndPrintsNothing)
{
    struct Case {
        std::string what;
        std::string file;
        double factor;
    };
    const std::string good = path("texture.tif");
    const std::vector<Case> cases = {
        {"empty path", "", 1.0},
        {"factor zero", good, 0.0},
        {"negative factor", good, -2.0},
        {"NaN factor", good, nan},
        {"infinite factor", good, inf},
        {"negative infinite factor", good, -inf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Runs each case on a fresh image and on one already open. In the second run a failed open
        // must also drop the earlier raster instead of leaving it readable.
        for (bool openBefore : {false, true}) {
            ImagePtr image = makeImage();
            if (openBefore) {
                ASSERT_TRUE(image->open(good.c_str(), 2.0));
            }
            // Starts after the successful open, so the captured text belongs to the failing call
            // alone.
            StderrCapture capture;
            EXPECT_FALSE(image->open(c.file.c_str(), c.factor));
            EXPECT_EQ(capture.text(), "");
            EXPECT_EQ(image->getWidth(), 0);
            EXPECT_EQ(image->getLocalImage(0, 0, 4, 4), nullptr);
        }
    }
    ImagePtr image = makeImage();
    // Tested apart from the table because the table keeps its paths in std::string, which cannot
    // hold a null pointer.
    EXPECT_FALSE(image->open(nullptr, 1.0));
}

TEST_F(GdalImage, FailedOpenLeavesTheHostsGdalErrorHandlerInPlace)
{
    // Static so that the handler below can count without capturing: only a lambda without captures
    // converts to the plain function pointer GDAL takes. It is reset on the next line because a
    // static keeps its value if the test is repeated in one process.
    static int hostCalls = 0;
    hostCalls = 0;
    CPLPushErrorHandler([](CPLErr, CPLErrorNum, const char*) { ++hostCalls; });
    ImagePtr image = makeImage();
    EXPECT_FALSE(image->open(path("notraster.txt").c_str(), 1.0));
    // The failed open must not report to the host's handler. The deliberate warning that follows
    // must then reach it exactly once, which shows that whatever handler the open used is no
    // longer on top of the stack.
    EXPECT_EQ(hostCalls, 0);
    CPLError(CE_Warning, CPLE_AppDefined, "host's own message");
    EXPECT_EQ(hostCalls, 1);
    // Balances the push above; otherwise the counting handler would stay active for later tests on
    // this thread.
    CPLPopErrorHandler();
}

TEST_F(GdalImage, OpenOnAnOpenImageReplacesIt)
{
    ImagePtr image = openImage("texture.tif", 1.0);
    // No close() in between: the second open must replace the first raster, and 999 / 2 rounds to
    // 500 where the old raster would give 1024.
    ASSERT_TRUE(image->open(path("odd.tif").c_str(), 2.0));
    EXPECT_EQ(image->getWidth(), 500);
    image->close();
    // A second close must be harmless and must not prevent the reopening below.
    image->close();
    ASSERT_TRUE(image->open(path("odd.tif").c_str(), 1.0));
    EXPECT_EQ(image->getWidth(), 999);
    EXPECT_EQ(image->getHeight(), 500);
}

TEST_F(GdalImage, ImageThatIsNotOpenTouchesNoLocalImage)
{
    ImagePtr never = makeImage();
    ImagePtr closed = openImage("texture.tif", 1.0);
    closed->close();
    for (CFZImage* image : {never.get(), closed.get()})
        expectImageHoldsNothing(image);
}

TEST_F(GdalImage, WholePixelReadGivesWhatGdalGivesAndPlacesTheWindow)
{
    struct Case {
        double factor;
        int left, top, width, height;
    };
    // The whole windows lie inside the 1024 x 768 raster. The last one starts at 993, 747 and
    // measures 31 x 21, so it ends exactly on the last column and row and catches an edge test
    // that is off by one.
    const Case cases[] = {{1.0, 100, 200, 64, 32}, {2.0, 100, 200, 64, 32},
                          {3.0, 7, 11, 50, 40},     {4.0, 0, 0, 64, 64},
                          {2.5, 301, 99, 33, 17},   {1.0, 1023 - 30, 767 - 20, 31, 21}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "s=" << c.factor << " at " << c.left << "," << c.top);
        ImagePtr image = openImage("texture.tif", c.factor);
        LocalPtr local(image->getLocalImage(c.left, c.top, c.width, c.height));
        ASSERT_TRUE(local);
        int w = 0, h = 0, iw = 0, ih = 0;
        local->getSize(w, h);
        local->getImageSize(iw, ih);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        EXPECT_EQ(iw, image->getWidth());
        EXPECT_EQ(ih, image->getHeight());
        // The geometry is placed by the window's centre in full-resolution pixels. At factor 2, a
        // corner of 100, 200 and a size of 64 x 32 give 100 + 64 = 164 and 200 + 32 = 232.
        expectGeometry(local.get(), c.left + c.width * c.factor / 2,
                       c.top + c.height * c.factor / 2, 0, c.factor);

        // The source extent is truncated to whole pixels: at factor 2.5, a 33 x 17 window covers
        // 82.5 x 42.5 pixels and is read as 82 x 42. The block must be the same one the image
        // class reads, or the resampled bytes would differ.
        const auto raw = rawRead(path("texture.tif"), c.left, c.top, int(c.width * c.factor),
                                 int(c.height * c.factor), c.width, c.height);
        // Mismatches are counted and checked once, so a broken read gives one failure instead of
        // one per pixel.
        int differing = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                differing += pixel(local->getImage(), x, y) != raw[size_t(y * c.width + x)];
        EXPECT_EQ(differing, 0);
    }
}

TEST_F(GdalImage, WholePixelReadIsZeroOffTheRaster)
{
    struct Case {
        int left, top, width, height;
        bool anyOnRaster;
    };
    // Pairs windows that overlap the raster with windows that just miss it. Column 1024 and row
    // 768 are the first ones outside, and an 8-pixel window at -8 ends right before column 0.
    const Case cases[] = {
        {-10, 0, 100, 4, true},   {1000, 700, 64, 100, true}, {-5, -7, 20, 20, true},
        {1024, 0, 8, 8, false},   {5000, 10, 8, 8, false},    {0, 768, 8, 8, false},
        {-8, 0, 8, 8, false},     {0, -8, 8, 8, false},       {-1, -1, 1, 1, false},
    };
    ImagePtr image = openImage("texture.tif", 1.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.left << "," << c.top);
        LocalPtr local = makeLocal(c.width, c.height);
        fill(local->getImage(), 0x77);
        // Arbitrary geometry, chosen to be recognisable: a read that misses the raster must leave
        // it as it is, while one that overlaps replaces it with the true window position.
        local->setGeometry(1, 2, 0.5, 3);
        image->readLocalImage(local.get(), c.left, c.top);
        int wrong = 0;
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                const int gx = c.left + x, gy = c.top + y;
                const bool on = gx >= 0 && gy >= 0 && gx < 1024 && gy < 768;
                // Expected value per pixel: the texture where the position is on the raster, zero
                // elsewhere. A partly overlapping window therefore needs its margins cleared as
                // well as its valid part placed at the right offset.
                wrong += pixel(local->getImage(), x, y) != (on ? texture(gx, gy) : 0);
            }
        }
        EXPECT_EQ(wrong, 0);
        if (c.anyOnRaster)
            expectGeometry(local.get(), c.left + c.width / 2.0, c.top + c.height / 2.0, 0, 1);
        else
            expectGeometry(local.get(), 1, 2, 0.5, 3);
    }
    // A window created by the call has no earlier geometry to keep, so it shows the defaults of
    // position 0, 0, angle 0 and scale 1.
    LocalPtr outside(image->getLocalImage(2000, 0, 8, 8));
    ASSERT_TRUE(outside);
    EXPECT_TRUE(allEqual(outside->getImage(), 0));
    expectGeometry(outside.get(), 0, 0, 0, 1);
}

TEST_F(GdalImage, SubPixelReadInterpolatesBetweenWorkingPixels)
{
    ImagePtr image = openImage("texture.tif", 1.0);
    LocalPtr whole(image->getLocalImage(100, 200, 64, 32));
    // The decimal points select the floating-point overload. At a whole-pixel corner it must agree
    // exactly with the integer overload.
    LocalPtr same(image->getLocalImage(100.0, 200.0, 64, 32));
    EXPECT_EQ(maxDifference(whole->getImage(), same->getImage()), 0);
    expectGeometry(same.get(), 132, 216, 0, 1);

    LocalPtr half(image->getLocalImage(100.5, 200.0, 64, 32));
    expectGeometry(half.get(), 132.5, 216, 0, 1);
    int worst = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) {
            // A corner at 100.5 puts each sample halfway between two columns, so the result is the
            // plain mean of columns 100 + x and 101 + x, with no mixing of rows.
            const double mean = (texture(100 + x, 200 + y) + texture(101 + x, 200 + y)) / 2.0;
            // Adding 0.5 before the cast rounds the difference to nearest. The mean can end in .5,
            // so either rounding of it gives a difference of 0.5, counts as 1 and passes.
            worst = std::max(worst, int(std::abs(pixel(half->getImage(), x, y) - mean) + 0.5));
        }
    EXPECT_LE(worst, 1);

    // A whole working pixel at s = 2 lands on the same working pixels.
    ImagePtr halfScale = openImage("texture.tif", 2.0);
    // Both corner coordinates are multiples of the factor, so the position falls on working pixel
    // 50, 100 and interpolation has nothing to blend.
    LocalPtr straight(halfScale->getLocalImage(100, 200, 40, 30));
    LocalPtr sampled(halfScale->getLocalImage(100.0, 200.0, 40, 30));
    EXPECT_EQ(maxDifference(straight->getImage(), sampled->getImage()), 0);
    expectGeometry(sampled.get(), 140, 230, 0, 2);
}

TEST_F(GdalImage, CentredReadsPlaceTheCornerFromTheCentre)
{
    ImagePtr image = openImage("texture.tif", 1.0);
    LocalPtr centred = makeLocal(5, 5);
    image->readLocalImageAt(centred.get(), 100, 50);
    // For an integer centre the corner is int(centre - size * factor / 2 + 0.5): 100 - 2.5 + 0.5 =
    // 98 and 50 - 2.5 + 0.5 = 48. The window's true centre is then 98 + 2.5 = 100.5, which is what
    // the geometry reports.
    LocalPtr corner(image->getLocalImage(98, 48, 5, 5));
    EXPECT_EQ(maxDifference(centred->getImage(), corner->getImage()), 0);
    expectGeometry(centred.get(), 100.5, 50.5, 0, 1);

    for (double s : {1.0, 2.0, 3.0, 4.0}) {
        SCOPED_TRACE(s);
        ImagePtr scaled = openImage("texture.tif", s);
        LocalPtr at(scaled->getLocalImageAt(400.3, 300.7, 24, 16));
        // For a floating-point centre no rounding takes place: the corner is the centre less half
        // the window, 12 by 8 working pixels, scaled by s. The geometry keeps the requested
        // centre.
        LocalPtr by(scaled->getLocalImage(400.3 - 12 * s, 300.7 - 8 * s, 24, 16));
        EXPECT_EQ(maxDifference(at->getImage(), by->getImage()), 0);
        expectGeometry(at.get(), 400.3, 300.7, 0, s);
        LocalPtr atInt(scaled->getLocalImageAt(401, 299, 7, 6));
        // The rounded corner can move the centre. At s = 3, left = int(401 - 10.5 + 0.5) = 391, so
        // the reported centre is 391 + 10.5 = 401.5 instead of 401.
        const int left = int(401 - 3.5 * s + 0.5), top = int(299 - 3 * s + 0.5);
        LocalPtr byInt(scaled->getLocalImage(left, top, 7, 6));
        EXPECT_EQ(maxDifference(atInt->getImage(), byInt->getImage()), 0);
        expectGeometry(atInt.get(), left + 3.5 * s, top + 3 * s, 0, s);
    }
}

TEST_F(GdalImage, RotatedReadAtAngleZeroMatchesTheSubPixelRead)
{
    struct Case {
        const char* file;
        double factor, x, y;
        int width, height;
    };
    const Case cases[] = {
        {"texture.tif", 1.0, 300.25, 200.75, 48, 40},
        {"texture.tif", 1.0, 511.5, 383.0, 64, 64},
        {"alongx.tif", 2.0, 1000.5, 256.0, 64, 32},
        {"alongx.tif", 4.0, 1001.0, 250.0, 64, 32},
        {"alongx.tif", 4.0, 900.0, 260.5, 64, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << " s=" << c.factor);
        ImagePtr image = openImage(c.file, c.factor);
        LocalPtr rotated(image->getRotatedLocalImage(c.x, c.y, 0.0, c.width, c.height));
        LocalPtr straight(image->getLocalImageAt(c.x, c.y, c.width, c.height));
        // One grey level is allowed because the two paths may round differently; they need not be
        // bit-identical at angle zero.
        EXPECT_LE(maxDifference(rotated->getImage(), straight->getImage()), 1);
        expectGeometry(rotated.get(), c.x, c.y, 0, c.factor);
    }
}

// Each pixel of a turned window must show the raster where the window's own
// transform puts that pixel's centre.
TEST_F(GdalImage, RotatedReadShowsWhatItsGeometryDescribes)
{
    ImagePtr image = openImage("texture.tif", 1.0);
    for (double angle : {pi / 2, 0.3, -1.2, pi, 2.5}) {
        SCOPED_TRACE(angle);
        LocalPtr local(image->getRotatedLocalImage(512.25, 384.5, angle, 40, 30));
        ASSERT_TRUE(local);
        // The expected angle is brought into -pi to pi. The listed angles already lie in that
        // range, so they are unchanged here, but larger ones could be added to the list.
        expectGeometry(local.get(), 512.25, 384.5, std::remainder(angle, 2 * pi), 1);
        double worst = 0;
        for (int j = 0; j < 30; ++j)
            for (int i = 0; i < 40; ++i) {
                // Starts from the centre of the window pixel, half a pixel in from its corner.
                // localToGlobal overwrites both variables with the raster position.
                double gx = i + 0.5, gy = j + 0.5;
                local->localToGlobal(gx, gy);
                // Subtracting 0.5 turns a position measured from pixel edges into a pixel index,
                // where whole numbers mean pixel centres. Without it the comparison would be
                // shifted by half a pixel in both directions.
                const double expected = textureAt(gx - 0.5, gy - 0.5);
                worst = std::max(worst, std::abs(pixel(local->getImage(), i, j) - expected));
            }
        // Two grey levels leave room for rounding in the sampler. A wrong turning direction or a
        // half-pixel shift shows up as a larger worst difference on this texture.
        EXPECT_LE(worst, 2.0);
    }
}

TEST_F(GdalImage, SampleTypesAndBandLayouts)
{
    struct Case {
        const char* file;
        int left, width;
        std::vector<std::pair<int, int>> expected;  // (column, grey) in the first row
    };
    // The stretch maps the window's own minimum and maximum to 0 and 255, so a raster value has no
    // fixed grey. In u16.tif the value 300 becomes (300 - 100) / 1000 * 255 = 51 inside the
    // raster, but 300 / 1100 * 255 = 69.5, rounded to 70, once zeros from past the edge lower the
    // minimum.
    const Case cases[] = {
        {"rgb.tif", 28, 8, {{0, 20}, {3, 20}, {4, 255}, {7, 255}}},
        {"two.tif", 0, 4, {{0, 0}, {3, 0}}},
        // 100..1100 inside the raster: 100 -> 0, 300 -> 51, 1100 -> 255.
        {"u16.tif", 0, 11, {{0, 0}, {2, 51}, {4, 102}, {6, 153}, {8, 204}, {10, 255}}},
        // Past the edge the unread zeros are the minimum: 100 -> 23.
        {"u16.tif", 290, 12,
         {{0, 116}, {1, 139}, {5, 232}, {6, 255}, {7, 23}, {9, 70}, {10, 0}, {11, 0}}},
        // Three 16-bit bands: (1000, 2000, 3000) / 48 = 125 beside 0 and 255.
        {"u16rgb.tif", 0, 60, {{0, 125}, {19, 125}, {20, 0}, {39, 0}, {40, 255}, {59, 255}}},
        {"u16rgb.tif", 50, 20, {{0, 255}, {9, 255}, {10, 0}, {19, 0}}},
        {"rgb.tif", 60, 8, {{0, 255}, {3, 255}, {4, 0}, {7, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << " at " << c.left);
        ImagePtr image = openImage(c.file, 1.0);
        LocalPtr local = makeLocal(c.width, 2);
        fill(local->getImage(), 0x77);
        image->readLocalImage(local.get(), c.left, 0);
        for (const auto& [column, grey] : c.expected)
            EXPECT_EQ(pixel(local->getImage(), column, 0), grey) << "column " << column;
        // The window is two rows high and starts at row 0, so its centre lies at y = 1.
        expectGeometry(local.get(), c.left + c.width / 2.0, 1, 0, 1);
    }
    // Signed and floating samples go through unsigned 16-bit and the stretch.
    for (const char* file : {"int16.tif", "float32.tif"}) {
        SCOPED_TRACE(file);
        ImagePtr image = openImage(file, 1.0);
        LocalPtr local(image->getLocalImage(0, 0, 100, 4));
        const IplImage* pixels = local->getImage();
        EXPECT_EQ(pixel(pixels, 0, 0), 0);
        EXPECT_EQ(pixel(pixels, 99, 0), 255);
        // Only a non-decreasing order is required, not a strict one, since the negative columns of
        // int16.tif may share grey 0.
        for (int x = 1; x < 100; ++x)
            EXPECT_GE(pixel(pixels, x, 0), pixel(pixels, x - 1, 0)) << x;
    }
}

TEST_F(GdalImage, HostileWindowsReadAsOutside)
{
    struct Case {
        const char* what;
        std::function<void(CFZImage*, CFZLocalImage*)> read;
        // True means the geometry must stay as preset. False means it is not checked at all, not
        // that it must change.
        bool geometryKept;
    };
    // The literals pick the overload: INT_MAX and INT_MIN go to the integer versions, where adding
    // the window size or subtracting half of it could overflow. The nan, inf, 1e300 and 3e9 cases
    // go to the floating-point versions, where converting to int would be undefined without a
    // range check; 3e9 is just past INT_MAX, 2147483647.
    const std::vector<Case> cases = {
        {"int corner at INT_MAX", [](CFZImage* i, CFZLocalImage* l) { i->readLocalImage(l, INT_MAX, INT_MAX); }, true},
        {"int corner at INT_MIN", [](CFZImage* i, CFZLocalImage* l) { i->readLocalImage(l, INT_MIN, INT_MIN); }, true},
        {"int corner INT_MIN, 0", [](CFZImage* i, CFZLocalImage* l) { i->readLocalImage(l, INT_MIN, 0); }, true},
        {"int centre at INT_MAX", [](CFZImage* i, CFZLocalImage* l) { i->readLocalImageAt(l, INT_MAX, INT_MAX); }, true},
        {"int centre at INT_MIN", [](CFZImage* i, CFZLocalImage* l) { i->readLocalImageAt(l, INT_MIN, 3); }, true},
        {"NaN corner", [](CFZImage* i, CFZLocalImage* l) { i->readLocalImage(l, nan, 5.0); }, false},
        {"infinite corner", [](CFZImage* i, CFZLocalImage* l) { i->readLocalImage(l, inf, -inf); }, false},
        {"huge corner", [](CFZImage* i, CFZLocalImage* l) { i->readLocalImage(l, 1e300, -1e300); }, false},
        {"corner past INT_MAX", [](CFZImage* i, CFZLocalImage* l) { i->readLocalImage(l, 3e9, 0.0); }, false},
        {"NaN centre", [](CFZImage* i, CFZLocalImage* l) { i->readLocalImageAt(l, 5.0, nan); }, false},
        {"rotated NaN centre", [](CFZImage* i, CFZLocalImage* l) { i->readRotatedLocalImage(l, nan, 5, 0.1); }, false},
        {"rotated huge centre", [](CFZImage* i, CFZLocalImage* l) { i->readRotatedLocalImage(l, 1e300, 5, 0.1); }, false},
        {"rotated NaN angle", [](CFZImage* i, CFZLocalImage* l) { i->readRotatedLocalImage(l, 50, 50, nan); }, false},
        {"rotated infinite angle", [](CFZImage* i, CFZLocalImage* l) { i->readRotatedLocalImage(l, 50, 50, inf); }, false},
    };
    // Adds extreme factors to the extreme positions. Opening must still succeed at 1e-300 and
    // 1e300, because a factor needs only to be finite and positive.
    for (double factor : {1.0, 4.0, 1e-300, 1e300}) {
        ImagePtr image = openImage("texture.tif", factor);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << ", s=" << factor);
            LocalPtr local = makeLocal(16, 8);
            fill(local->getImage(), 0x77);
            local->setGeometry(1, 2, 0.5, 3);
            c.read(image.get(), local.get());
            // The pixels are cleared in each case, even where the geometry is kept.
            EXPECT_TRUE(allEqual(local->getImage(), 0));
            if (c.geometryKept)
                expectGeometry(local.get(), 1, 2, 0.5, 3);
        }
    }
}

// At a vanishing factor every window covers less than a full-resolution
// pixel: nothing is read, and no sampling position may blow up.
TEST_F(GdalImage, VanishingFactorReadsNothing)
{
    ImagePtr image = openImage("texture.tif", 1e-300);
    // The quotient 1024 / 1e-300 is far beyond int, so the width is held at INT_MAX instead of
    // overflowing in the conversion.
    EXPECT_EQ(image->getWidth(), INT_MAX);
    // One position lies inside the raster and two outside it, to the right and to the left, since
    // position divided by such a factor is huge in either direction.
    for (double left : {5.5, 1e9, -7.25}) {
        SCOPED_TRACE(left);
        LocalPtr local = makeLocal(16, 8);
        fill(local->getImage(), 0x77);
        image->readLocalImage(local.get(), left, 5.5);
        EXPECT_TRUE(allEqual(local->getImage(), 0));
        // Refilled before each read, so the zeros left by the previous read cannot satisfy the
        // next check.
        fill(local->getImage(), 0x77);
        image->readRotatedLocalImage(local.get(), left, 5.5, 0.5);
        EXPECT_TRUE(allEqual(local->getImage(), 0));
        fill(local->getImage(), 0x77);
        image->readLocalImageAt(local.get(), left, 5.5);
        EXPECT_TRUE(allEqual(local->getImage(), 0));
    }
}

TEST_F(GdalImage, BothImageClassesLeaveLocalImagesWithoutUsablePixelsAlone)
{
    for (const char* className : {"CFZImage_GDAL", "CFZImage_Memory"}) {
        SCOPED_TRACE(className);
        ImagePtr image = makeImage(className);
        ASSERT_TRUE(image->open(path("texture.tif").c_str(), 1.0));
        // Runs the five read variants one after another: integer and floating-point corner,
        // integer and floating-point centre, and rotated. The decimal points decide which overload
        // is called.
        const auto everyRead = [&](CFZLocalImage* local) {
            image->readLocalImage(local, 10, 10);
            image->readLocalImage(local, 10.5, 10.5);
            image->readLocalImageAt(local, 50, 50);
            image->readLocalImageAt(local, 50.5, 50.5);
            image->readRotatedLocalImage(local, 50, 50, 0.3);
        };
        // Covers zero, negative and oversized dimensions, including cases where just one of the
        // two is unusable. Such a window holds no pixel buffer, and the reads must neither create
        // one nor move the geometry.
        const int sizes[][2] = {{0, 0}, {0, 5}, {5, 0}, {-5, 10}, {10, -5}, {INT_MAX, 1},
                                {1, INT_MAX}, {INT_MIN, INT_MIN}};
        for (const auto& size : sizes) {
            SCOPED_TRACE(testing::Message() << size[0] << " x " << size[1]);
            LocalPtr local = makeLocal(size[0], size[1]);
            local->setGeometry(1, 2, 0.5, 3);
            everyRead(local.get());
            EXPECT_EQ(local->getImage(), nullptr);
            expectGeometry(local.get(), 1, 2, 0.5, 3);
            LocalPtr got(image->getLocalImage(0, 0, size[0], size[1]));
            // The call still returns a window object for an unusable size; it is the object's
            // image that is null. Callers therefore have to check both.
            ASSERT_TRUE(got);
            EXPECT_EQ(got->getImage(), nullptr);
        }

        // A held image of another depth is never written.
        LocalPtr words = makeLocal(8, 8);
        // The reads produce 8-bit pixels, so writing them into a 16-bit image would corrupt it.
        // The 0x77 fill reveals a single changed byte.
        IplImage* wordImage = cvCreateImage(cvSize(8, 8), IPL_DEPTH_16U, 1);
        fill(wordImage, 0x77);
        words->setImage(wordImage);
        everyRead(words.get());
        EXPECT_TRUE(allEqual(wordImage, 0x77));

        // Size fields larger than the held image: reads stay inside the image.
        LocalPtr grown = makeLocal(8, 8);
        // Called while the size is still 8 x 8, so that a buffer of that size is held before
        // setSize raises the size fields to 300 x 200. A read that trusted those fields would
        // write past the buffer's end.
        grown->getImage();
        grown->setSize(0, 0, 300, 200);
        everyRead(grown.get());
        // The width of 8 shows that the reads kept the held image and did not replace it with a
        // larger one.
        EXPECT_EQ(grown->getImage()->width, 8);

        // There is no result to check: the test passes if the five reads return normally when
        // given no window.
        everyRead(nullptr);
    }
}

/// The rows of a window's pixels, without the alignment bytes.
std::vector<std::uint8_t> pixelRows(CFZLocalImage* local)
{
    std::vector<std::uint8_t> rows;
    // A missing window and a window without pixels both give an empty result, so the comparison
    // needs its own check that something was read.
    const IplImage* image = local == nullptr ? nullptr : local->getImage();
    if (image == nullptr)
        return rows;
    for (int y = 0; y < image->height; ++y) {
        // Rows are widthStep bytes apart, which can exceed the width because of padding. The
        // padding has no defined content and would make equal images compare unequal. Copying
        // width bytes per row assumes one 8-bit channel.
        const auto* row = reinterpret_cast<const std::uint8_t*>(image->imageData) +
                          std::size_t(y) * std::size_t(image->widthStep);
        rows.insert(rows.end(), row, row + image->width);
    }
    return rows;
}

TEST_F(GdalImage, BothImageClassesOpenRastersInGdalMemoryFiles)
{
    // The /vsimem/ prefix names a file that GDAL keeps in process memory. It has no counterpart on
    // disk, so an open that first looked for a disk file would fail.
    const std::string memoryPath = "/vsimem/fztest_image_gdal/texture.tif";
    GDALAllRegister();
    GDALDataset* source =
        GDALDataset::FromHandle(GDALOpen(path("texture.tif").c_str(), GA_ReadOnly));
    ASSERT_NE(source, nullptr);
    GDALDataset* copy = GetGDALDriverManager()->GetDriverByName("GTiff")->CreateCopy(
        memoryPath.c_str(), source, FALSE, nullptr, nullptr, nullptr);
    ASSERT_NE(copy, nullptr);
    // Closing the copy writes out what GDAL still has cached, so the memory file must be closed
    // before the images below open it.
    GDALClose(GDALDataset::ToHandle(copy));
    GDALClose(GDALDataset::ToHandle(source));

    for (const char* className : {"CFZImage_GDAL", "CFZImage_Memory"}) {
        SCOPED_TRACE(className);
        ImagePtr inMemory = makeImage(className), onDisk = makeImage(className);
        ASSERT_TRUE(inMemory->open(memoryPath.c_str(), 2.0));
        ASSERT_TRUE(onDisk->open(path("texture.tif").c_str(), 2.0));
        EXPECT_EQ(inMemory->getWidth(), 512);
        EXPECT_EQ(inMemory->getHeight(), 384);
        // A rotated read at a fractional centre uses interpolation over an area, so equal results
        // mean that the raster content and its handling agree, not just the sizes.
        LocalPtr fromMemory(inMemory->getRotatedLocalImage(300.5, 200.25, 0.4, 40, 30));
        LocalPtr fromDisk(onDisk->getRotatedLocalImage(300.5, 200.25, 0.4, 40, 30));
        ASSERT_TRUE(fromMemory && fromDisk);
        // Guards the next check, since two empty results would also compare equal.
        EXPECT_FALSE(pixelRows(fromMemory.get()).empty());
        EXPECT_EQ(pixelRows(fromMemory.get()), pixelRows(fromDisk.get()));
    }
    // Memory files last until they are unlinked or the process ends. The images opened on this one
    // were local to the loop, so they are gone by now.
    VSIUnlink(memoryPath.c_str());
}

}  // namespace
