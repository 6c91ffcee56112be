// The window computation and the raster window reader.
#include <climits>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include <gdal_priv.h>
#include <opencv2/core/core_c.h>
#include <gtest/gtest.h>

#include "LocalImageProbe.h"
#include "TestRasters.h"
#include "image/CGDALImage.h"
#include "image/ByteStretch.h"
#include "image/GDALWindowReader.h"
#include "platform/IplImageUtils.h"

using namespace fztest;

namespace {

// Fills the image's whole buffer, row padding included, with a value that no blank result would
// have. With the default 0x77 a test can tell a target that was left alone (still 0x77) from one
// the reader cleared (0), which is how the refusal and failure tests below tell the two apart.
fz::ScopedIplImage byteImage(int width, int height, std::uint8_t value = 0x77)
{
    fz::ScopedIplImage image(cvCreateImage(cvSize(width, height), IPL_DEPTH_8U, 1));
    std::memset(image->imageData, value, size_t(image->imageSize));
    return image;
}

// Drives planBlockReads along the columns with a window one row high, so the number of reads
// reflects the horizontal split. Positions here are in working pixels, and the source span is that
// position times the factor.
TEST(BlockReads, ClipToTheWorkingImageAndReadAPartialLastPixelApart)
{
    struct Case {
        const char* what;
        // The window's width in working pixels and the raster's width in full-resolution pixels.
        int size, rasterSize;
        // The window's left edge in working pixels, which may lie off the raster on either side,
        // and the full-resolution pixels per working pixel.
        double first, s;
        int reads;
        int column, width;
        double x, xSize;  // of the first read
    };
    // The working image's width is the raster's over s, rounded. 1001 / 2 = 500.5 gives 501
    // pixels, the last backed by one raster column and so read apart; 1001 / 4 = 250.25 gives 250,
    // and raster column 1000 is dropped. With 1000 / 1.5 = 666.7 there are 667, so a window from
    // 663 gets three whole pixels (994.5 to 999) and then the partial one.
    const Case cases[] = {
        {"inside", 64, 1000, 100, 1.0, 1, 0, 64, 100, 64},
        {"left of the raster", 100, 1000, -10, 1.0, 1, 10, 90, 0, 90},
        {"left of the raster, down-scaled", 50, 1000, -2, 2.0, 1, 2, 48, 0, 96},
        {"past the far edge", 64, 1000, 980, 1.0, 1, 0, 20, 980, 20},
        {"at the far edge", 8, 1000, 1000, 1.0, 0, 0, 0, 0, 0},
        {"beyond the far edge", 8, 1000, 5000, 1.0, 0, 0, 0, 0, 0},
        {"wholly before", 8, 1000, -8, 1.0, 0, 0, 0, 0, 0},
        {"last pixel partial", 8, 1001, 496, 2.0, 2, 0, 4, 992, 8},
        {"only the partial pixel", 8, 1001, 500, 2.0, 1, 0, 1, 1000, 1},
        {"raster not a multiple, rest dropped", 8, 1001, 246, 4.0, 1, 0, 4, 984, 16},
        {"fractional factor", 10, 1000, 4, 2.5, 1, 0, 10, 10, 25},
        {"fractional factor at the far edge", 10, 1000, 663, 1.5, 2, 0, 3, 994.5, 4.5},
        {"factor below one", 10, 100, 0, 0.3, 1, 0, 10, 0, 3},
        {"far beyond", 8, 1000, 1e300, 16.0, 0, 0, 0, 0, 0},
        {"far before", 8, 1000, -1e300, 16.0, 0, 0, 0, 0, 0},
        {"huge window and factor", INT_MAX, INT_MAX, INT_MIN, 1e300, 0, 0, 0, 0, 0},
        {"tiny factor", 64, 1000, 0, 1e-300, 1, 0, 64, 0, 64e-300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Four is the most a plan yields here: whole or partial columns combined with whole or
        // partial rows.
        fz::BlockRead reads[4];
        const int n = fz::planBlockReads(c.size, 1, c.rasterSize, 1000, c.first, 0, c.s, reads);
        ASSERT_EQ(n, c.reads);
        // With no reads planned there is no first entry to compare.
        if (n == 0)
            continue;
        EXPECT_EQ(reads[0].column, c.column);
        EXPECT_EQ(reads[0].width, c.width);
        EXPECT_DOUBLE_EQ(reads[0].x, c.x);
        // The tolerance is relative so that the tiny factor's span of 64e-300 is really checked;
        // an absolute 1e-9 would accept zero there.
        EXPECT_NEAR(reads[0].xSize, c.xSize, 1e-9 * c.xSize);
        // Every read stays on the raster.
        for (int k = 0; k < n; ++k)
            EXPECT_LE(reads[k].x + reads[k].xSize, c.rasterSize + 1e-9);
    }
    // A block reaching past both far edges of a raster whose sides are not
    // multiples of the factor: the whole pixels, the last column, the last
    // row and the corner, each read apart.
    fz::BlockRead reads[4];
    ASSERT_EQ(fz::planBlockReads(8, 8, 1001, 1001, 496, 496, 2.0, reads), 4);
    // Working pixels 496 to 499 are whole and fill columns and rows 0 to 3. Pixel 500 is backed by
    // raster column and row 1000 alone, so the corner read lands at (4, 4) and its source is one
    // pixel high.
    EXPECT_EQ(reads[3].column, 4);
    EXPECT_EQ(reads[3].row, 4);
    EXPECT_EQ(reads[3].width, 1);
    EXPECT_DOUBLE_EQ(reads[3].ySize, 1.0);
}

// A whole-pixel window's rectangle runs trunc(size s) full-resolution pixels
// from its corner, cut to the raster; its block of working pixels is that
// length over s, rounded, placed at the rounded offset of the cut and cut to
// the window.
TEST(WindowReads, CutTheRectangleFromTheCornerAndPlaceItsBlock)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        // The window's size in working pixels against the raster's in full-resolution ones.
        int size, rasterSize;
        // Unlike the block reads above, the corner is in full-resolution pixels and need not be a
        // multiple of s.
        double corner, s;
        bool read;
        double start, length;
        int dst, count;
    };
    // Take the window of 4 at corner -5 with s = 2: the rectangle runs 8 pixels, -5 to 3, and is
    // cut to 0 to 3. Its length 3 / 2 = 1.5 rounds to 2 pixels, the offset 5 / 2 = 2.5 rounds to
    // 3, and as 3 + 2 passes the window's end one pixel is left. Rounding can also fall short: 96
    // at 1.3 gives trunc(124.8) = 124, and 124 / 1.3 = 95.4 leaves 95 of 96 columns covered.
    const Case cases[] = {
        {"inside", 64, 1000, 100, 1.0, true, 100, 64, 0, 64},
        {"left of the raster", 100, 1000, -10, 1.0, true, 0, 90, 10, 90},
        {"left of the raster, block cut at the window", 50, 1000, -3, 2.0, true, 0, 97, 2, 48},
        {"block placed past the window's end", 4, 1000, -5, 2.0, true, 0, 3, 3, 1},
        {"off the factor's grid", 40, 1024, 301, 2.0, true, 301, 80, 0, 40},
        {"past the far edge", 64, 1000, 980, 1.0, true, 980, 20, 0, 20},
        {"past the far edge, rest rounds up", 8, 1024, 1010, 4.0, true, 1010, 14, 0, 4},
        {"past the far edge, rest rounds down", 10, 1024, 1020, 3.0, true, 1020, 4, 0, 1},
        {"fractional factor", 33, 1024, 301, 2.5, true, 301, 82, 0, 33},
        {"fractional factor, block short of the window", 96, 1024, 100, 1.3, true, 100, 124, 0, 95},
        {"factor below one", 96, 1024, 13, 0.3, true, 13, 28, 0, 93},
        {"at the far edge", 8, 1000, 1000, 1.0, false, 0, 0, 0, 0},
        {"beyond the far edge", 8, 1000, 5000, 1.0, false, 0, 0, 0, 0},
        {"wholly before", 8, 1000, -8, 1.0, false, 0, 0, 0, 0},
        {"rest rounds to nothing", 8, 1000, 999, 4.0, false, 0, 0, 0, 0},
        {"far beyond", 8, 1000, 1e300, 16.0, false, 0, 0, 0, 0},
        {"infinitely before", 8, 1000, -inf, 16.0, false, 0, 0, 0, 0},
        {"huge window and factor", INT_MAX, INT_MAX, INT_MIN, 1e300, false, 0, 0, 0, 0},
        {"vanishing factor", 64, 1000, 0, 1e-300, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fz::BlockRead read{};
        // The rows are kept plain, 10 from the top of a 1000-row raster, so that the columns
        // decide the outcome except where the factor itself is extreme. A rectangle whose block
        // rounds to zero pixels counts as nothing to read: one raster column left at s = 4 is 0.25
        // of a pixel.
        ASSERT_EQ(fz::planWindowRead(c.size, 10, c.rasterSize, 1000, c.corner, 0, c.s, read),
                  c.read);
        if (!c.read)
            continue;
        // Exact comparison is right here because start and length are whole numbers of raster
        // pixels after the truncation and the cut.
        EXPECT_EQ(read.x, c.start);
        EXPECT_EQ(read.xSize, c.length);
        EXPECT_EQ(read.column, c.dst);
        EXPECT_EQ(read.width, c.count);
    }
    // Rows follow the same rule.
    fz::BlockRead read{};
    // The same numbers as the column case with corner -3: 100 rows from -3 leave 97, the offset
    // 1.5 rounds to 2, and 48.5 rounds to 49 but is cut to the 48 rows left in the window.
    ASSERT_TRUE(fz::planWindowRead(1, 50, 1000, 1000, 0, -3, 2.0, read));
    EXPECT_EQ(std::tuple(read.y, read.ySize, read.row, read.height), std::tuple(0.0, 97.0, 2, 48));
}

// Holds the rasters in one folder written once for the suite, while the image object is new for
// each test. Tests share the files, so a test that adds one must use a name of its own and leave
// the others unchanged.
class WindowReader : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new TempFolder();
        writeRaster(dir->file("texture.tif"), {200, 120, 1, GDT_Byte},
                    [](int, int x, int y) { return texture(x, y); });
        // Bands count from 1, and each is the texture moved a further 5 columns. The bands
        // therefore differ at a pixel, and a reader that took one band instead of their mean would
        // be noticed.
        writeRaster(dir->file("rgbtexture.tif"), {200, 120, 3, GDT_Byte},
                    [](int band, int x, int y) { return texture(x + 5 * (band - 1), y); });
        writeRaster(dir->file("odd.tif"), {999, 500, 1, GDT_Byte},
                    [](int, int, int) { return 1; });
        // The left half averages to (10 + 20 + 31) / 3 = 20 in whole numbers. The right half sums
        // to 765, which does not fit a byte, so the sum has to be formed in a wider type.
        writeRaster(dir->file("rgb.tif"), {8, 4, 3, GDT_Byte}, [](int band, int x, int) {
            return x < 4 ? (band == 1 ? 10 : band == 2 ? 20 : 31) : 255;
        });
        writeRaster(dir->file("two.tif"), {8, 4, 2, GDT_Byte}, [](int, int, int) { return 9; });
        // A constant 16-bit raster has no range to stretch, so it reads as zeros although its
        // samples are 4000.
        writeRaster(dir->file("u16flat.tif"), {8, 4, 1, GDT_UInt16},
                    [](int, int, int) { return 4000; });
        writeRaster(dir->file("corrupt.tif"), {512, 512, 1, GDT_Byte, true},
                    [](int, int x, int y) { return texture(x, y); });
        // The damage stays local: a window at (0, 0) fails, while one at (300, 300) of the same
        // file can still be read.
        corruptFirstTile(dir->file("corrupt.tif"));
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }

    void SetUp() override { source = std::make_unique<CGDALImage>(); }
    // Opens into the fixture's single image object, which keeps ownership. A second call in the
    // same test reuses that object, so pointers from earlier calls then refer to the newly opened
    // raster. The check is an EXPECT because gtest's ASSERT macros cannot be used in a function
    // that returns a value.
    CGDALImage* open(const std::string& name)
    {
        EXPECT_TRUE(source->openReadOnly(dir->file(name).c_str())) << name;
        return source.get();
    }

    static TempFolder* dir;
    std::unique_ptr<CGDALImage> source;
};

TempFolder* WindowReader::dir = nullptr;

// Targets of 32 columns have no row padding and are written in one run (one
// band straight by GDAL); 30 columns leave two padding bytes a row and go
// row by row through the scratch buffer. Both must give the same pixels.
TEST_F(WindowReader, EveryTargetLayoutGetsTheSamePixels)
{
    for (const char* file : {"texture.tif", "rgbtexture.tif"}) {
        const bool rgb = std::string(file) == "rgbtexture.tif";
        // IplImage rows are aligned to four bytes, so one column is the extreme case, with three
        // padding bytes to one pixel.
        for (int width : {32, 30, 1}) {
            SCOPED_TRACE(testing::Message() << file << ", " << width << " columns");
            CGDALImage image;
            ASSERT_TRUE(image.openReadOnly(dir->file(file).c_str()));
            fz::ScopedIplImage target = byteImage(width, 20);
            ASSERT_TRUE(fz::readImageWindow(target.get(), &image, 50, 60, 1.0));
            // Mismatches are counted and checked once, so that a wrong layout gives one failure
            // instead of hundreds.
            int wrong = 0;
            for (int y = 0; y < 20; ++y)
                for (int x = 0; x < width; ++x) {
                    const int gx = 50 + x, gy = 60 + y;
                    // The bands are summed before the whole-number division; dividing them one by
                    // one would lose up to two thirds per band and give other values.
                    const int expected =
                        rgb ? (texture(gx, gy) + texture(gx + 5, gy) + texture(gx + 10, gy)) / 3
                            : texture(gx, gy);
                    wrong += pixel(target.get(), x, y) != expected;
                }
            EXPECT_EQ(wrong, 0);
        }
    }
}

// Separates the return value from the content: a window can be read and still be all zeros.
TEST_F(WindowReader, ReportsWhetherAnythingWasRead)
{
    struct Case {
        const char* file;
        int left, top;
        bool read, allZero;
        int first;  // pixel (0, 0), or -1 when not checked
    };
    // At left = -2 the first pixel is off the raster and 0, but the rest has texture. Windows
    // starting at 200 or 120 touch the raster's far edge and read nothing. The two-band and the
    // flat 16-bit raster do report a read, though their pixels come out zero under the default
    // rule.
    const Case cases[] = {
        {"texture.tif", -2, 0, true, false, 0},  {"texture.tif", 200, 0, false, true, 0},
        {"texture.tif", 0, 120, false, true, 0},  {"rgb.tif", 0, 0, true, false, 20},
        {"rgb.tif", 4, 0, true, false, 255},      {"two.tif", 0, 0, true, true, 0},
        {"u16flat.tif", 0, 0, true, true, 0},
        {"corrupt.tif", 0, 0, false, true, 0},    {"corrupt.tif", 300, 300, true, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << " at " << c.left << "," << c.top);
        CGDALImage image;
        ASSERT_TRUE(image.openReadOnly(dir->file(c.file).c_str()));
        // Starting from 0x77 makes the all-zero check prove that the target was cleared, also
        // where the call returns false.
        fz::ScopedIplImage target = byteImage(4, 4);
        EXPECT_EQ(fz::readImageWindow(target.get(), &image, c.left, c.top, 1.0), c.read);
        if (c.first >= 0) {
            EXPECT_EQ(pixel(target.get(), 0, 0), c.first);
        }
        EXPECT_EQ(allEqual(target.get(), 0), c.allZero);
    }
}

TEST_F(WindowReader, TheJobsRuleReadsTwoBandsAndTheSampleRangeOfTheWorkingImage)
{
    fz::SampleRule job;
    job.twoBands = true;
    fz::ScopedIplImage target = byteImage(8, 4);
    ASSERT_TRUE(fz::GDALWindowReader(open("two.tif")->dataset, 1, job).read(target.get(), 0, 0));
    EXPECT_TRUE(allEqual(target.get(), 9));
    // Without the rule two bands give zeros, and the call still succeeds. The target holds the 9s
    // of the read before, so the zeros must have been written by this one.
    ASSERT_TRUE(fz::GDALWindowReader(source->dataset, 1).read(target.get(), 0, 0));
    EXPECT_TRUE(allEqual(target.get(), 0));

    // The outputs start at values the result must not have, so a call that left the flag alone
    // would fail the test.
    bool stretched = true;
    double low = -1, high = -1;
    ASSERT_TRUE(fz::GDALWindowReader(open("texture.tif")->dataset, 2).sampleRange(stretched, low, high));
    EXPECT_FALSE(stretched);
    // The samples grow along both axes, so the extremes sit in opposite corners: 1000 at (0, 0)
    // and 1000 + 10 * 299 + 6 = 3996 at (299, 6). Missing the last column or row would lower the
    // maximum.
    writeRaster(dir->file("ramp16.tif"), {300, 7, 1, GDT_UInt16},
                [](int, int x, int y) { return 1000 + 10 * x + y; });
    CGDALImage ramp;
    ASSERT_TRUE(ramp.openReadOnly(dir->file("ramp16.tif").c_str()));
    ASSERT_TRUE(fz::GDALWindowReader(ramp.dataset, 1).sampleRange(stretched, low, high));
    EXPECT_TRUE(stretched);
    EXPECT_EQ(low, 1000);
    EXPECT_EQ(high, 3996);
}

// A window on a raster without bands counts as read and gives zeros, unlike one that lies off the
// raster, which returns false.
TEST_F(WindowReader, RasterWithoutBandsGivesZeros)
{
    CGDALImage image;
    image.dataset = GetGDALDriverManager()->GetDriverByName("MEM")->Create(
        "", 8, 4, 0, GDT_Byte, nullptr);
    ASSERT_NE(image.dataset, nullptr);
    fz::ScopedIplImage target = byteImage(4, 4);
    EXPECT_TRUE(fz::readImageWindow(target.get(), &image, 0, 0, 1.0));
    EXPECT_TRUE(allEqual(target.get(), 0));
}

// Refused calls must leave the target as it was, in contrast to a read that fails midway on a
// damaged raster, where the target ends up zero.
TEST_F(WindowReader, RefusesWhatItCannotFill)
{
    CGDALImage* image = open("texture.tif");
    fz::ScopedIplImage words(cvCreateImage(cvSize(4, 4), IPL_DEPTH_16U, 1));
    fz::ScopedIplImage colour(cvCreateImage(cvSize(4, 4), IPL_DEPTH_8U, 3));
    std::memset(words->imageData, 0x77, size_t(words->imageSize));
    EXPECT_FALSE(fz::readImageWindow(words.get(), image, 0, 0, 1.0));
    EXPECT_FALSE(fz::readImageWindow(colour.get(), image, 0, 0, 1.0));
    EXPECT_EQ(std::uint8_t(words->imageData[0]), 0x77);
    fz::ScopedIplImage target = byteImage(4, 4);
    EXPECT_FALSE(fz::readImageWindow(nullptr, image, 0, 0, 1.0));
    EXPECT_FALSE(fz::readImageWindow(target.get(), nullptr, 0, 0, 1.0));
    // An image object on which nothing was opened is refused like a null one.
    CGDALImage empty;
    EXPECT_FALSE(fz::readImageWindow(target.get(), &empty, 0, 0, 1.0));
    for (double factor : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity()})
        EXPECT_FALSE(fz::readImageWindow(target.get(), image, 0, 0, factor)) << factor;
    // One check covers the refused calls above that were given this target, since none may have
    // written to it.
    EXPECT_TRUE(allEqual(target.get(), 0x77));
}

TEST_F(WindowReader, WholeImageHasTheWorkingSize)
{
    CGDALImage* image = open("odd.tif");
    struct Case {
        double factor;
        int width, height;
    };
    // The size is the raster's over the factor, rounded: 999 / 2 = 499.5 gives 500 and 999 / 4 =
    // 249.75 gives 250. The last column is then backed by fewer raster columns than the others.
    for (const Case& c : {Case{2.0, 500, 250}, Case{1.0, 999, 500}, Case{4.0, 250, 125}}) {
        SCOPED_TRACE(c.factor);
        fz::ScopedIplImage whole(fz::readWholeImage(image, c.factor));
        ASSERT_TRUE(whole);
        EXPECT_EQ(whole->width, c.width);
        EXPECT_EQ(whole->height, c.height);
        // The raster is 1 throughout, so a last column left unread or averaged with zeros from
        // beyond the edge would show.
        EXPECT_TRUE(allEqual(whole.get(), 1));
    }
    EXPECT_EQ(fz::readWholeImage(image, 5000.0), nullptr);  // rounds to nothing
    EXPECT_EQ(fz::readWholeImage(image, 1e-300), nullptr);  // not representable
    EXPECT_EQ(fz::readWholeImage(nullptr, 1.0), nullptr);
    // A read that fails gives no image rather than one of zeros.
    EXPECT_EQ(fz::readWholeImage(open("corrupt.tif"), 1.0), nullptr);
}

// Reads served from overviews go to the overview GDAL itself would pick,
// mapped as GDAL maps them: the pixels equal GDAL's own down-scaled read of
// the band, on rasters whose sides are multiples of the factors and not, at
// corners on the factor's multiples and between them.
TEST(OverviewReads, GiveWhatGdalGivesForTheBand)
{
    TempFolder dir;
    struct Raster {
        const char* name;
        int width, height, bands;
    };
    for (const Raster& r : {Raster{"multiple.tif", 1024, 768, 1}, Raster{"odd.tif", 1001, 777, 1},
                            Raster{"rgb.tif", 999, 640, 3}}) {
        const std::string path = dir.file(r.name);
        writeRaster(path, {r.width, r.height, r.bands, GDT_Byte, true},
                    [](int band, int x, int y) { return texture(x + 7 * band, y); });
        addAverageOverviews(path);
        CGDALImage image;
        ASSERT_TRUE(image.openReadOnly(path.c_str()));
        for (int s : {2, 3, 4, 8, 16}) {
            SCOPED_TRACE(testing::Message() << r.name << ", s = " << s);
            int differing = 0;
            for (int k = 0; k < 40; ++k) {
                // Since 7 and 40 share no factor, the 40 rounds use each width from 8 to 47 once.
                const int w = 8 + (k * 7) % 40, h = 5 + (k * 11) % 30;
                // A multiple of s plus a remainder that runs through the phases between multiples.
                // For s = 16, k = 5 and 1024 columns: w = 43, 185 % 21 = 17, so left = 17 * 16 + 5
                // = 277, and the window ends at 965. The row's remainder uses k / 2, so the two
                // phases do not move in step.
                const int left = (k * 37) % std::max(1, r.width / s - w) * s + k % s;
                const int top = (k * 53) % std::max(1, r.height / s - h) * s + k / 2 % s;
                // GDAL refuses a window that reaches past the raster, so there would be nothing to
                // compare with.
                if (left + w * s > r.width || top + h * s > r.height)
                    continue;
                fz::ScopedIplImage ours = byteImage(w, h);
                ASSERT_TRUE(fz::readImageWindow(ours.get(), &image, left, top, double(s)));
                std::vector<std::uint8_t> planes(size_t(w) * size_t(h) * 3);
                GDALRasterIOExtraArg extra;
                INIT_RASTERIO_EXTRA_ARG(extra);
                // GDAL's default is nearest neighbour, which would pick single samples instead of
                // averaging.
                extra.eResampleAlg = GRIORA_Average;
                // Bands are stored one after another, w * h bytes apart; the zero spacings tell
                // GDAL to pack the pixels tightly.
                for (int b = 0; b < r.bands; ++b)
                    ASSERT_EQ(image.dataset->GetRasterBand(b + 1)->RasterIO(
                                  GF_Read, left, top, w * s, h * s,
                                  planes.data() + size_t(b) * w * h, w, h, GDT_Byte, 0, 0, &extra),
                              CE_None);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const size_t i = size_t(y) * w + x, plane = size_t(w) * h;
                        // Each band is scaled down and rounded to bytes first and the bands are
                        // averaged afterwards. The other order rounds differently and would not
                        // match pixel for pixel.
                        const int expected =
                            r.bands == 3
                                ? (planes[i] + planes[i + plane] + planes[i + 2 * plane]) / 3
                                : planes[i];
                        differing += pixel(ours.get(), x, y) != expected;
                    }
            }
            EXPECT_EQ(differing, 0);
        }
    }
}

// The range comes from the samples themselves: 100 to 1100 is mapped onto 0 to 255, so 300 becomes
// 200 * 255 / 1000 = 51. When the samples are equal the range is zero wide and cannot be divided
// by; the result is then 0.
TEST(Stretch, MapsTheRangeOntoBytesAndFlatToZero)
{
    fz::ScopedIplImage words(cvCreateImage(cvSize(3, 1), IPL_DEPTH_16U, 1));
    fz::ScopedIplImage bytes = byteImage(3, 1);
    auto* w = reinterpret_cast<std::uint16_t*>(words->imageData);
    w[0] = 100, w[1] = 300, w[2] = 1100;
    fz::stretchToByte(words.get(), bytes.get());
    EXPECT_EQ(pixel(bytes.get(), 0, 0), 0);
    EXPECT_EQ(pixel(bytes.get(), 1, 0), 51);
    EXPECT_EQ(pixel(bytes.get(), 2, 0), 255);
    w[0] = w[1] = w[2] = 4000;
    fz::stretchToByte(words.get(), bytes.get());
    EXPECT_TRUE(allEqual(bytes.get(), 0));
}

// With the range fixed at 100 to 1100, samples outside go to the nearer end, 0 or 255, and do not
// widen it, so 300 still gives 51 beside a 2000. NaN has no place in the range and becomes 0.
TEST(Stretch, AGivenRangeClipsWhatLiesBeyondIt)
{
    fz::SampleRule rule;
    rule.fixedRange = true;
    rule.low = 100;
    rule.high = 1100;
    fz::ScopedIplImage bytes = byteImage(4, 1);
    // The stretch receives a bare pointer without a length, so the array must hold a sample for
    // each of the target's four pixels.
    std::uint16_t words[] = {0, 300, 2000, 1100};
    fz::stretchWords(words, bytes.get(), rule);
    const float reals[] = {50, std::numeric_limits<float>::quiet_NaN(), 300, 5000};
    fz::ScopedIplImage fromReals = byteImage(4, 1);
    fz::stretchReals(reals, fromReals.get(), rule);
    for (const auto& [image, expected] :
         {std::pair{bytes.get(), std::vector<int>{0, 51, 255, 255}},
          std::pair{fromReals.get(), std::vector<int>{0, 0, 51, 255}}})
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(pixel(image, x, 0), expected[std::size_t(x)]) << "pixel " << x;
}

}  // namespace
