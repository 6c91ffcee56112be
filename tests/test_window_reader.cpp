// The window computation and the raster window reader.
#include <climits>
#include <cstring>
#include <limits>
#include <string>

#include <gdal_priv.h>
#include <opencv2/core/core_c.h>
#include <gtest/gtest.h>

#include "LocalImageProbe.h"
#include "TestRasters.h"
#include "image/CGDALImage.h"
#include "image/GDALWindowReader.h"
#include "platform/IplImageUtils.h"

using namespace fztest;

namespace {

fz::ScopedIplImage byteImage(int width, int height, std::uint8_t value = 0x77)
{
    fz::ScopedIplImage image(cvCreateImage(cvSize(width, height), IPL_DEPTH_8U, 1));
    std::memset(image->imageData, value, size_t(image->imageSize));
    return image;
}

TEST(WindowComputation, ClipsToTheRasterAndPlacesTheBlock)
{
    struct Case {
        const char* what;
        int size, rasterSize, corner;
        double s;
        bool onRaster;
        int off, count, buf, dst;
    };
    const Case cases[] = {
        {"inside", 64, 1000, 100, 1.0, true, 100, 64, 64, 0},
        {"left of the raster", 100, 1000, -10, 1.0, true, 0, 90, 90, 10},
        {"cut block keeps its extent", 50, 1000, -3, 2.0, true, 0, 97, 48, 2},
        {"past the far edge", 64, 1000, 980, 1.0, true, 980, 20, 20, 0},
        {"at the far edge", 8, 1000, 1000, 1.0, false, 0, 0, 0, 0},
        {"beyond the far edge", 8, 1000, 5000, 1.0, false, 0, 0, 0, 0},
        {"wholly before", 8, 1000, -8, 1.0, false, 0, 0, 0, 0},
        {"less than a working pixel", 4, 1000, -14, 4.0, false, 0, 0, 0, 0},
        {"fractional factor", 10, 1000, 3, 2.5, true, 3, 25, 10, 0},
        {"corner at INT_MAX", 8, 1000, INT_MAX, 16.0, false, 0, 0, 0, 0},
        {"corner at INT_MIN", 8, 1000, INT_MIN, 16.0, false, 0, 0, 0, 0},
        {"huge window from INT_MIN", INT_MAX, INT_MAX, INT_MIN, 1e300, false, 0, 0, 0, 0},
        {"tiny factor", 64, 1000, 0, 1e-300, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RasterWindow w{};
        const bool on = computeRasterWindow(c.size, 10, c.rasterSize, 10, c.corner, 0, c.s, w);
        EXPECT_EQ(on, c.onRaster);
        if (!on)
            continue;
        EXPECT_EQ(w.xOff, c.off);
        EXPECT_EQ(w.xCount, c.count);
        EXPECT_EQ(w.bufX, c.buf);
        EXPECT_EQ(w.dstX, c.dst);
    }
}

class WindowReader : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new TempDir();
        writeRaster(dir->file("texture.tif"), {200, 120, 1, GDT_Byte},
                    [](int, int x, int y) { return texture(x, y); });
        writeRaster(dir->file("rgbtexture.tif"), {200, 120, 3, GDT_Byte},
                    [](int band, int x, int y) { return texture(x + 5 * (band - 1), y); });
        writeRaster(dir->file("odd.tif"), {999, 500, 1, GDT_Byte},
                    [](int, int, int) { return 1; });
        writeRaster(dir->file("rgb.tif"), {8, 4, 3, GDT_Byte}, [](int band, int x, int) {
            return x < 4 ? (band == 1 ? 10 : band == 2 ? 20 : 31) : 255;
        });
        writeRaster(dir->file("two.tif"), {8, 4, 2, GDT_Byte}, [](int, int, int) { return 9; });
        writeRaster(dir->file("u16flat.tif"), {8, 4, 1, GDT_UInt16},
                    [](int, int, int) { return 4000; });
        writeRaster(dir->file("corrupt.tif"), {512, 512, 1, GDT_Byte, true},
                    [](int, int x, int y) { return texture(x, y); });
        corruptFirstTile(dir->file("corrupt.tif"));
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }

    void SetUp() override { source = std::make_unique<CGDALImage>(); }
    CGDALImage* open(const std::string& name)
    {
        EXPECT_TRUE(source->openReadOnly(dir->file(name).c_str())) << name;
        return source.get();
    }

    static TempDir* dir;
    std::unique_ptr<CGDALImage> source;
};

TempDir* WindowReader::dir = nullptr;

// Targets of 32 columns have no row padding and are written in one run (one
// band straight by GDAL); 30 columns leave two padding bytes a row and go
// row by row through the scratch buffer. Both must give the same pixels.
TEST_F(WindowReader, EveryTargetLayoutGetsTheSamePixels)
{
    for (const char* file : {"texture.tif", "rgbtexture.tif"}) {
        const bool rgb = std::string(file) == "rgbtexture.tif";
        for (int width : {32, 30, 1}) {
            SCOPED_TRACE(testing::Message() << file << ", " << width << " columns");
            CGDALImage image;
            ASSERT_TRUE(image.openReadOnly(dir->file(file).c_str()));
            fz::ScopedIplImage target = byteImage(width, 20);
            ASSERT_TRUE(readImageWindow(target.get(), &image, 50, 60, 1.0));
            int wrong = 0;
            for (int y = 0; y < 20; ++y)
                for (int x = 0; x < width; ++x) {
                    const int gx = 50 + x, gy = 60 + y;
                    const int expected =
                        rgb ? (texture(gx, gy) + texture(gx + 5, gy) + texture(gx + 10, gy)) / 3
                            : texture(gx, gy);
                    wrong += pixel(target.get(), x, y) != expected;
                }
            EXPECT_EQ(wrong, 0);
        }
    }
}

TEST_F(WindowReader, ReportsWhetherAnythingWasRead)
{
    struct Case {
        const char* file;
        int left, top;
        bool read, allZero;
        int first;  // pixel (0, 0), or -1 when not checked
    };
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
        fz::ScopedIplImage target = byteImage(4, 4);
        EXPECT_EQ(readImageWindow(target.get(), &image, c.left, c.top, 1.0), c.read);
        if (c.first >= 0) {
            EXPECT_EQ(pixel(target.get(), 0, 0), c.first);
        }
        EXPECT_EQ(allEqual(target.get(), 0), c.allZero);
    }
}

TEST_F(WindowReader, RasterWithoutBandsGivesZeros)
{
    CGDALImage image;
    image.dataset = GetGDALDriverManager()->GetDriverByName("MEM")->Create(
        "", 8, 4, 0, GDT_Byte, nullptr);
    ASSERT_NE(image.dataset, nullptr);
    fz::ScopedIplImage target = byteImage(4, 4);
    EXPECT_TRUE(readImageWindow(target.get(), &image, 0, 0, 1.0));
    EXPECT_TRUE(allEqual(target.get(), 0));
}

TEST_F(WindowReader, RefusesWhatItCannotFill)
{
    CGDALImage* image = open("texture.tif");
    fz::ScopedIplImage words(cvCreateImage(cvSize(4, 4), IPL_DEPTH_16U, 1));
    fz::ScopedIplImage colour(cvCreateImage(cvSize(4, 4), IPL_DEPTH_8U, 3));
    std::memset(words->imageData, 0x77, size_t(words->imageSize));
    EXPECT_FALSE(readImageWindow(words.get(), image, 0, 0, 1.0));
    EXPECT_FALSE(readImageWindow(colour.get(), image, 0, 0, 1.0));
    EXPECT_EQ(std::uint8_t(words->imageData[0]), 0x77);
    fz::ScopedIplImage target = byteImage(4, 4);
    EXPECT_FALSE(readImageWindow(nullptr, image, 0, 0, 1.0));
    EXPECT_FALSE(readImageWindow(target.get(), nullptr, 0, 0, 1.0));
    CGDALImage empty;
    EXPECT_FALSE(readImageWindow(target.get(), &empty, 0, 0, 1.0));
    for (double factor : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity()})
        EXPECT_FALSE(readImageWindow(target.get(), image, 0, 0, factor)) << factor;
    EXPECT_TRUE(allEqual(target.get(), 0x77));
}

TEST_F(WindowReader, WholeImageHasTheWorkingSize)
{
    CGDALImage* image = open("odd.tif");
    struct Case {
        double factor;
        int width, height;
    };
    for (const Case& c : {Case{2.0, 500, 250}, Case{1.0, 999, 500}, Case{4.0, 250, 125}}) {
        SCOPED_TRACE(c.factor);
        fz::ScopedIplImage whole(readWholeImage(image, c.factor));
        ASSERT_TRUE(whole);
        EXPECT_EQ(whole->width, c.width);
        EXPECT_EQ(whole->height, c.height);
        EXPECT_TRUE(allEqual(whole.get(), 1));
    }
    EXPECT_EQ(readWholeImage(image, 5000.0), nullptr);  // rounds to nothing
    EXPECT_EQ(readWholeImage(image, 1e-300), nullptr);  // not representable
    EXPECT_EQ(readWholeImage(nullptr, 1.0), nullptr);
    // A read that fails gives no image rather than one of zeros.
    EXPECT_EQ(readWholeImage(open("corrupt.tif"), 1.0), nullptr);
}

TEST(Stretch, MapsTheRangeOntoBytesAndFlatToZero)
{
    fz::ScopedIplImage words(cvCreateImage(cvSize(3, 1), IPL_DEPTH_16U, 1));
    fz::ScopedIplImage bytes = byteImage(3, 1);
    auto* w = reinterpret_cast<std::uint16_t*>(words->imageData);
    w[0] = 100, w[1] = 300, w[2] = 1100;
    stretchToByte(words.get(), bytes.get());
    EXPECT_EQ(pixel(bytes.get(), 0, 0), 0);
    EXPECT_EQ(pixel(bytes.get(), 1, 0), 51);
    EXPECT_EQ(pixel(bytes.get(), 2, 0), 255);
    w[0] = w[1] = w[2] = 4000;
    stretchToByte(words.get(), bytes.get());
    EXPECT_TRUE(allEqual(bytes.get(), 0));
}

}  // namespace
