// The in-memory image through the exported interface, on rasters made here.
#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "LocalImageProbe.h"
#include "TestRasters.h"

using namespace fztest;

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();
const double pi = 3.14159265358979323846;

const char* const memoryClass = "CFZImage_Memory";

/// Smooth in both directions even at s = 4, where the quadrangle sampler's
/// positions, quantised to 1/32 pixel, cost no more than a grey level.
double smooth(int x, int y)
{
    return 128 + 60 * std::sin(x * 0.05) * std::cos(y * 0.04) + 30 * std::sin((x + y) * 0.02);
}

/// Bilinear value of the texture at a pixel-index position of a width x height
/// raster, border pixels repeated outside it.
double textureAt(double px, double py, int width, int height)
{
    px = std::clamp(px, 0.0, width - 1.0);
    py = std::clamp(py, 0.0, height - 1.0);
    const double fx = std::floor(px), fy = std::floor(py);
    const double ax = px - fx, ay = py - fy;
    const int x = int(fx), y = int(fy);
    const int x1 = std::min(x + 1, width - 1), y1 = std::min(y + 1, height - 1);
    return (1 - ay) * ((1 - ax) * texture(x, y) + ax * texture(x1, y)) +
           ay * ((1 - ax) * texture(x, y1) + ax * texture(x1, y1));
}

/// Largest difference between each pixel of a local image and the texture
/// where the local image's own transform puts that pixel's centre (s = 1).
double worstAgainstTexture(CFZLocalImage* local, int rasterWidth, int rasterHeight)
{
    const IplImage* pixels = local->getImage();
    double worst = 0;
    for (int j = 0; j < pixels->height; ++j)
        for (int i = 0; i < pixels->width; ++i) {
            double gx = i + 0.5, gy = j + 0.5;
            local->localToGlobal(gx, gy);
            const double expected = textureAt(gx - 0.5, gy - 0.5, rasterWidth, rasterHeight);
            worst = std::max(worst, std::abs(pixel(pixels, i, j) - expected));
        }
    return worst;
}

class MemoryImage : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new TempDir();
        const auto textured = [](int, int x, int y) { return texture(x, y); };
        writeRaster(path("texture.tif"), {1024, 768, 1, GDT_Byte}, textured);
        writeRaster(path("smooth.tif"), {1024, 768, 1, GDT_Byte},
                    [](int, int x, int y) { return smooth(x, y); });
        writeRaster(path("sizes.tif"), {1000, 800, 1, GDT_Byte},
                    [](int, int x, int y) { return (x ^ y) & 255; });
        writeRaster(path("wide.tif"), {40000, 8, 1, GDT_Byte}, textured);
        writeRaster(path("tall.tif"), {8, 40000, 1, GDT_Byte}, textured);
        writeText(path("notraster.txt"), "This is a text file, not a raster.\n");
        writeRaster(path("overviews.tif"), {1024, 768, 1, GDT_Byte}, textured);
        addAverageOverviews(path("overviews.tif"));
        writeRaster(path("corrupt.tif"), {512, 512, 1, GDT_Byte, true}, textured);
        corruptFirstTile(path("corrupt.tif"));
        // Headers that declare huge rasters without any data behind them.
        for (const auto& [name, size] : {std::pair{"stride.vrt", "2147483647\" rasterYSize=\"1"},
                                         std::pair{"bytes.vrt", "100000\" rasterYSize=\"100000"},
                                         std::pair{"bits.vrt", "600000000\" rasterYSize=\"1"}})
            writeText(path(name), std::string("<VRTDataset rasterXSize=\"") + size +
                                      "\">\n  <VRTRasterBand dataType=\"Byte\" band=\"1\"/>\n"
                                      "</VRTDataset>\n");
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    static std::string path(const std::string& name) { return dir->file(name); }

    static ImagePtr openImage(const std::string& name, double factor,
                              const char* className = memoryClass)
    {
        ImagePtr image = makeImage(className);
        EXPECT_TRUE(image->open(path(name).c_str(), factor)) << name;
        return image;
    }

    static TempDir* dir;
};

TempDir* MemoryImage::dir = nullptr;

TEST(MemoryImageFactory, MakesTheInMemoryImageByItsExactNameOnly)
{
    struct Case {
        const char* name;
        bool made;
    };
    const Case cases[] = {
        {"CFZImage_Memory", true},   {"cfzimage_memory", false}, {"CFZImage_Memory ", false},
        {"CFZImage_Memoryx", false}, {"CFZImage_Memor", false},  {"CFZImage_", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImagePtr image = makeImage(c.name);
        ASSERT_EQ(image != nullptr, c.made);
        if (image) {
            EXPECT_EQ(image->getWidth(), 0);
            EXPECT_EQ(image->getHeight(), 0);
            expectImageHoldsNothing(image.get());
        }
    }
}

TEST_F(MemoryImage, WorkingSizeAndTheImageSizeEachGetReports)
{
    struct Case {
        double factor;
        int width, height;            // working size, and the straight gets' image size
        int rotatedW, rotatedH;       // trunc(working size * s)
    };
    const Case cases[] = {{4.0, 250, 200, 1000, 800}, {3.0, 333, 267, 999, 801},
                          {1.0, 1000, 800, 1000, 800}, {0.5, 2000, 1600, 1000, 800},
                          {2.5, 400, 320, 1000, 800},  {7.0, 143, 114, 1001, 798}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.factor);
        ImagePtr image = openImage("sizes.tif", c.factor);
        EXPECT_EQ(image->getWidth(), c.width);
        EXPECT_EQ(image->getHeight(), c.height);
        const auto imageSizeOf = [](CFZLocalImage* local) {
            int w = 0, h = 0;
            local->getImageSize(w, h);
            return std::pair{w, h};
        };
        const std::pair straight{c.width, c.height};
        EXPECT_EQ(imageSizeOf(LocalPtr(image->getLocalImage(3, 4, 8, 6)).get()), straight);
        EXPECT_EQ(imageSizeOf(LocalPtr(image->getLocalImage(3.5, 4.5, 8, 6)).get()), straight);
        EXPECT_EQ(imageSizeOf(LocalPtr(image->getLocalImageAt(30, 40, 8, 6)).get()), straight);
        EXPECT_EQ(imageSizeOf(LocalPtr(image->getLocalImageAt(30.5, 4.5, 8, 6)).get()), straight);
        LocalPtr rotated(image->getRotatedLocalImage(30.5, 40.5, 0.2, 8, 6));
        EXPECT_EQ(imageSizeOf(rotated.get()), (std::pair{c.rotatedW, c.rotatedH}));
        int w = 0, h = 0;
        rotated->getSize(w, h);
        EXPECT_EQ(w, 8);
        EXPECT_EQ(h, 6);

        // Closing releases the pixels but keeps the sizes.
        image->close();
        EXPECT_EQ(image->getWidth(), c.width);
        EXPECT_EQ(image->getHeight(), c.height);
        expectImageHoldsNothing(image.get());
    }
}

TEST_F(MemoryImage, FailedOpenHoldsNothing)
{
    struct Case {
        std::string what;
        std::string file;
        double factor;
    };
    const std::string good = path("sizes.tif");
    const std::vector<Case> cases = {
        {"missing file", path("missing.tif"), 1.0},
        {"text file", path("notraster.txt"), 1.0},
        {"folder", path(""), 1.0},
        {"empty path", "", 1.0},
        {"factor zero", good, 0.0},
        {"negative factor", good, -2.0},
        {"NaN factor", good, nan},
        {"infinite factor", good, inf},
        // 800 / 1700 rounds to 0 rows, 1000 / 1700 to 1 column.
        {"one side rounds to 0", good, 1700.0},
        {"huge factor", good, 1e300},
        // Working sizes of INT_MAX x INT_MAX.
        {"vanishing factor", good, 1e-300},
        {"row stride beyond int", path("stride.vrt"), 1.0},
        {"byte size beyond int", path("bytes.vrt"), 1.0},
        // A row of 600000000 bytes fits an int, its 4.8e9 bits do not.
        {"row bits beyond int", path("bits.vrt"), 1.0},
        // Its pixels cannot all be read: an image of zeros would pass for it.
        {"corrupt tile", path("corrupt.tif"), 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool openBefore : {false, true}) {
            ImagePtr image = makeImage(memoryClass);
            if (openBefore) {
                ASSERT_TRUE(image->open(good.c_str(), 4.0));
            }
            EXPECT_FALSE(image->open(c.file.c_str(), c.factor));
            // The sizes stay those of the last successful open.
            EXPECT_EQ(image->getWidth(), openBefore ? 250 : 0);
            EXPECT_EQ(image->getHeight(), openBefore ? 200 : 0);
            expectImageHoldsNothing(image.get());
        }
    }
    ImagePtr image = makeImage(memoryClass);
    EXPECT_FALSE(image->open(nullptr, 1.0));

    // The huge header itself is readable once its working image is small.
    ASSERT_TRUE(image->open(path("bytes.vrt").c_str(), 1000.0));
    EXPECT_EQ(image->getWidth(), 100);
    LocalPtr local(image->getLocalImage(0, 0, 100, 100));
    EXPECT_TRUE(allEqual(local->getImage(), 0));
}

TEST_F(MemoryImage, OpenOnAnOpenImageReplacesIt)
{
    ImagePtr image = openImage("texture.tif", 1.0);
    ASSERT_TRUE(image->open(path("sizes.tif").c_str(), 2.0));
    EXPECT_EQ(image->getWidth(), 500);
    EXPECT_EQ(image->getHeight(), 400);
    ImagePtr file = openImage("sizes.tif", 2.0, "CFZImage_GDAL");
    LocalPtr fromMemory(image->getLocalImage(0, 0, 500, 400));
    LocalPtr fromFile(file->getLocalImage(0, 0, 500, 400));
    EXPECT_EQ(maxDifference(fromMemory->getImage(), fromFile->getImage()), 0);
}

// The whole-pixel read copies the working pixels under the window, rounding
// the corner as trunc(left / s + 0.5), and writes nothing off the image.
TEST_F(MemoryImage, WholePixelReadCopiesWorkingPixelsAndKeepsTheRest)
{
    struct Case {
        double factor;
        int left, top, width, height;
    };
    const Case cases[] = {
        {2.0, 8, 4, 4, 4},        // working pixels 4..7 x 2..5
        {10.0, -17, 0, 4, 3},     // starts at working column -1, not -2
        {1.0, -10, -3, 30, 8},    {1.0, 1000, 760, 40, 20}, {3.0, 1020, 5, 9, 9},
        {1.0, 1024, 0, 8, 8},     {1.0, 0, -8, 8, 8},       // wholly outside
        {1.0, INT_MAX, INT_MIN, 8, 8}, {0.5, INT_MIN, 0, 8, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "s=" << c.factor << " at " << c.left << "," << c.top);
        ImagePtr image = openImage("texture.tif", c.factor);
        const int workingW = image->getWidth(), workingH = image->getHeight();
        LocalPtr whole = makeLocal(std::min(workingW, 2048), std::min(workingH, 2048));
        image->readLocalImage(whole.get(), 0, 0);

        LocalPtr local = makeLocal(c.width, c.height);
        fill(local->getImage(), 0x77);
        image->readLocalImage(local.get(), c.left, c.top);
        const double x0 = std::trunc(c.left / c.factor + 0.5);
        const double y0 = std::trunc(c.top / c.factor + 0.5);
        int wrong = 0;
        for (int j = 0; j < c.height; ++j)
            for (int i = 0; i < c.width; ++i) {
                const double wx = x0 + i, wy = y0 + j;
                const bool on = wx >= 0 && wy >= 0 && wx < workingW && wy < workingH;
                const int expected = on ? pixel(whole->getImage(), int(wx), int(wy)) : 0x77;
                wrong += pixel(local->getImage(), i, j) != expected;
            }
        EXPECT_EQ(wrong, 0);
        // The centre of the requested window, whether or not it met the image.
        expectGeometry(local.get(), c.left + c.width * c.factor / 2,
                       c.top + c.height * c.factor / 2, 0, c.factor);
    }

    // At a whole working pixel the bilinear read gives the same window.
    ImagePtr image = openImage("texture.tif", 2.0);
    LocalPtr straight(image->getLocalImage(8, 4, 4, 4));
    LocalPtr sampled(image->getLocalImage(8.0, 4.0, 4, 4));
    EXPECT_EQ(maxDifference(straight->getImage(), sampled->getImage()), 0);
    expectGeometry(sampled.get(), 12, 8, 0, 2);
}

// A get makes its local image, whose pixels start out as whatever the heap
// held: the parts of a whole-pixel window off the image must still come out
// as 0, or two gets of the same window differ.
TEST_F(MemoryImage, WholePixelGetsAreZeroOffTheImage)
{
    struct Case {
        double factor;
        int left, top, width, height;
    };
    const Case cases[] = {{1.0, -13, 40, 48, 36}, {1.0, 1000, 750, 40, 30},
                          {3.0, -20, -7, 20, 12},  {1.0, 2000, 0, 8, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "s=" << c.factor << " at " << c.left << "," << c.top);
        ImagePtr image = openImage("texture.tif", c.factor);
        LocalPtr whole = makeLocal(image->getWidth(), image->getHeight());
        image->readLocalImage(whole.get(), 0, 0);
        const int centreX = int(std::trunc(c.left + c.width * c.factor / 2));
        const int centreY = int(std::trunc(c.top + c.height * c.factor / 2));
        for (bool byCentre : {false, true}) {
            // The centred get copies at the corner it rounds from the centre.
            const double left =
                byCentre ? std::trunc(centreX - c.width * c.factor / 2 + 0.5) : c.left;
            const double top =
                byCentre ? std::trunc(centreY - c.height * c.factor / 2 + 0.5) : c.top;
            const double x0 = std::trunc(left / c.factor + 0.5);
            const double y0 = std::trunc(top / c.factor + 0.5);
            // Garbage where the next window's pixels are likely to go.
            IplImage* garbage = cvCreateImage(cvSize(c.width, c.height), IPL_DEPTH_8U, 1);
            fill(garbage, 0x77);
            cvReleaseImage(&garbage);
            LocalPtr local(byCentre
                               ? image->getLocalImageAt(centreX, centreY, c.width, c.height)
                               : image->getLocalImage(c.left, c.top, c.width, c.height));
            int wrong = 0;
            for (int j = 0; j < c.height; ++j)
                for (int i = 0; i < c.width; ++i) {
                    const double wx = x0 + i, wy = y0 + j;
                    const bool on = wx >= 0 && wy >= 0 && wx < image->getWidth() &&
                                    wy < image->getHeight();
                    const int expected = on ? pixel(whole->getImage(), int(wx), int(wy)) : 0;
                    wrong += pixel(local->getImage(), i, j) != expected;
                }
            EXPECT_EQ(wrong, 0) << (byCentre ? "getLocalImageAt" : "getLocalImage");
        }
    }
}

TEST_F(MemoryImage, SameWholePixelsAsTheFileBackedImage)
{
    struct Case {
        double factor;
        int left, top, width, height;
    };
    const Case cases[] = {{1.0, 100, 200, 64, 32}, {1.0, 0, 0, 1024, 768},
                          {2.0, 300, 100, 64, 48}, {4.0, 400, 12, 50, 40},
                          {4.0, 0, 0, 256, 192}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "s=" << c.factor << " at " << c.left << "," << c.top);
        ImagePtr memory = openImage("texture.tif", c.factor);
        ImagePtr file = openImage("texture.tif", c.factor, "CFZImage_GDAL");
        LocalPtr fromMemory(memory->getLocalImage(c.left, c.top, c.width, c.height));
        LocalPtr fromFile(file->getLocalImage(c.left, c.top, c.width, c.height));
        EXPECT_EQ(maxDifference(fromMemory->getImage(), fromFile->getImage()), 0);
        EXPECT_EQ(geometryOf(fromMemory.get()).centerX, geometryOf(fromFile.get()).centerX);
        EXPECT_EQ(geometryOf(fromMemory.get()).centerY, geometryOf(fromFile.get()).centerY);
    }
}

// The file-backed image's bilinear reads sample from a temporary whose corner
// it chooses; GDAL rounds that corner to an overview's pixel grid, and
// decimates without overviews from the corner on. Kept on the working grid,
// the temporary holds the in-memory image's pixels, wherever the window lies.
// A corner off the grid would shift an odd-placed window by half a working
// pixel (a full-resolution pixel at s = 2) on a raster with overviews.
// (At s = 3 GDAL reads from the overview at 2, whose grid a multiple of 3 is
// not always on: there the classes agree only on rasters without overviews.)
TEST_F(MemoryImage, BilinearReadsOfBothClassesAgreeAtAnyPlacement)
{
    struct Case {
        double factor, x, y, angle;
    };
    const Case cases[] = {{2.0, 401.3, 299.7, 0.0}, {2.0, 402.3, 300.7, 0.0},
                          {2.0, 401.0, 301.0, 0.3}, {4.0, 403.6, 297.2, 0.0},
                          {4.0, 405.0, 299.0, -0.7}, {3.0, 400.5, 302.5, 0.2}};
    for (const char* name : {"overviews.tif", "texture.tif"})
        for (const Case& c : cases) {
            if (c.factor == 3 && name == std::string("overviews.tif"))
                continue;
            SCOPED_TRACE(testing::Message() << name << " s=" << c.factor << " at " << c.x
                                            << "," << c.y << " angle " << c.angle);
            ImagePtr memory = openImage(name, c.factor);
            ImagePtr file = openImage(name, c.factor, "CFZImage_GDAL");
            LocalPtr fromMemory(c.angle == 0
                                    ? memory->getLocalImageAt(c.x, c.y, 32, 24)
                                    : memory->getRotatedLocalImage(c.x, c.y, c.angle, 32, 24));
            LocalPtr fromFile(c.angle == 0
                                  ? file->getLocalImageAt(c.x, c.y, 32, 24)
                                  : file->getRotatedLocalImage(c.x, c.y, c.angle, 32, 24));
            EXPECT_LE(maxDifference(fromMemory->getImage(), fromFile->getImage()), 1);
        }
}

// The centred and rotated reads place their samples as the corner read
// does, so a window centred on (x, y) shows the corner read's pixels at the
// corner (x - w * s / 2, y - h * s / 2) at every factor. Sampling about
// ((x - 0.5) / s, (y - 0.5) / s) instead would shift them by 0.5 - 0.5 / s
// working pixels.
TEST_F(MemoryImage, CentredAndRotatedReadsUseTheCornerReadsSampling)
{
    struct Case {
        double factor, x, y;
        int width, height;
    };
    const Case cases[] = {
        {1.0, 400.3, 300.7, 24, 16}, {2.0, 400.3, 300.7, 24, 16}, {3.0, 400.3, 300.7, 24, 16},
        {4.0, 400.3, 300.7, 24, 16}, {2.0, 10.0, 10.0, 4, 4},     {3.0, 601.0, 299.5, 7, 6},
        {4.0, 2.0, 760.0, 9, 9},  // reaches past the raster's corner
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "s=" << c.factor << " at " << c.x << "," << c.y);
        const double left = c.x - c.width * c.factor / 2, top = c.y - c.height * c.factor / 2;
        ImagePtr image = openImage("texture.tif", c.factor);
        LocalPtr byCorner(image->getLocalImage(left, top, c.width, c.height));
        LocalPtr centred(image->getLocalImageAt(c.x, c.y, c.width, c.height));
        EXPECT_LE(maxDifference(centred->getImage(), byCorner->getImage()), 1);
        expectGeometry(byCorner.get(), c.x, c.y, 0, c.factor);
        expectGeometry(centred.get(), c.x, c.y, 0, c.factor);

        ImagePtr smoothImage = openImage("smooth.tif", c.factor);
        LocalPtr smoothCorner(smoothImage->getLocalImage(left, top, c.width, c.height));
        LocalPtr rotated(smoothImage->getRotatedLocalImage(c.x, c.y, 0.0, c.width, c.height));
        EXPECT_LE(maxDifference(rotated->getImage(), smoothCorner->getImage()), 1);
        expectGeometry(rotated.get(), c.x, c.y, 0, c.factor);
    }

    // The whole-pixel centred read copies at the rounded corner and keeps
    // the requested centre.
    ImagePtr image = openImage("texture.tif", 2.0);
    LocalPtr centred(image->getLocalImageAt(100, 100, 10, 10));
    LocalPtr byCorner(image->getLocalImage(90, 90, 10, 10));
    EXPECT_EQ(maxDifference(centred->getImage(), byCorner->getImage()), 0);
    expectGeometry(centred.get(), 100, 100, 0, 2);
    LocalPtr odd(image->getLocalImageAt(101, 99, 7, 6));
    LocalPtr oddCorner(image->getLocalImage(int(101 - 7 + 0.5), int(99 - 6 + 0.5), 7, 6));
    EXPECT_EQ(maxDifference(odd->getImage(), oddCorner->getImage()), 0);
    expectGeometry(odd.get(), 101, 99, 0, 2);
}

// Each pixel of a turned window shows the raster where the window's own
// transform puts that pixel's centre, border pixels repeated off the raster.
TEST_F(MemoryImage, RotatedReadShowsWhatItsGeometryDescribes)
{
    struct Case {
        double x, y, angle;
    };
    const Case cases[] = {{512.25, 384.5, 0.3}, {512.25, 384.5, -1.2}, {300.0, 200.0, pi / 2},
                          {5.0, 760.5, 2.5}};
    ImagePtr image = openImage("texture.tif", 1.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " angle " << c.angle);
        LocalPtr local(image->getRotatedLocalImage(c.x, c.y, c.angle, 40, 30));
        expectGeometry(local.get(), c.x, c.y, c.angle, 1);
        EXPECT_LE(worstAgainstTexture(local.get(), 1024, 768), 2.0);
    }
}

// OpenCV's quadrangle sampler refuses images of 32767 pixels or more in
// either direction; working images that large still read.
TEST_F(MemoryImage, WorkingImagesBeyond32767PixelsRead)
{
    struct Case {
        const char* file;
        int width, height;
    };
    for (const Case& c : {Case{"wide.tif", 40000, 8}, Case{"tall.tif", 8, 40000}}) {
        SCOPED_TRACE(c.file);
        ImagePtr image = openImage(c.file, 1.0);
        ASSERT_EQ(image->getWidth(), c.width);
        ASSERT_EQ(image->getHeight(), c.height);

        // The whole image as one window, rotated by 0 and straight.
        LocalPtr straight(image->getLocalImage(0, 0, c.width, c.height));
        LocalPtr rotated(
            image->getRotatedLocalImage(c.width / 2.0, c.height / 2.0, 0.0, c.width, c.height));
        LocalPtr sampled(image->getLocalImage(0.0, 0.0, c.width, c.height));
        EXPECT_EQ(maxDifference(rotated->getImage(), straight->getImage()), 0);
        EXPECT_EQ(maxDifference(sampled->getImage(), straight->getImage()), 0);

        // Turned windows far along the long side, and a long turned one.
        const double farX = c.width > c.height ? 39000.25 : 4.0;
        const double farY = c.width > c.height ? 4.0 : 39000.25;
        for (double angle : {0.3, -2.0}) {
            LocalPtr turned(image->getRotatedLocalImage(farX, farY, angle, 64, 48));
            EXPECT_LE(worstAgainstTexture(turned.get(), c.width, c.height), 2.0) << angle;
        }
        LocalPtr longTurned(image->getRotatedLocalImage(c.width / 2.0 + 0.5, c.height / 2.0,
                                                        0.01, c.width, c.height));
        EXPECT_LE(worstAgainstTexture(longTurned.get(), c.width, c.height), 2.0);
    }
}

// Bilinear reads of finite positions however far off the image repeat its
// border pixels; positions or angles that are not finite give zeros.
TEST_F(MemoryImage, FarAndNonFinitePositions)
{
    struct Case {
        const char* what;
        std::function<void(CFZImage*, CFZLocalImage*)> read;
        bool border;  // each row shows raster column 0 of rows 100.. (else zeros)
    };
    const std::vector<Case> cases = {
        {"corner far left", [](CFZImage* i, CFZLocalImage* l) { i->readLocalImage(l, -5000.5, 100.0); }, true},
        {"corner at -1e300", [](CFZImage* i, CFZLocalImage* l) { i->readLocalImage(l, -1e300, 100.0); }, true},
        {"centre at -1e300", [](CFZImage* i, CFZLocalImage* l) { i->readLocalImageAt(l, -1e300, 104.0); }, true},
        {"rotated at -1e300", [](CFZImage* i, CFZLocalImage* l) { i->readRotatedLocalImage(l, -1e300, 104.0, 0.0); }, true},
        {"rotated at -inf", [](CFZImage* i, CFZLocalImage* l) { i->readRotatedLocalImage(l, -inf, 104.0, 0.0); }, false},
        {"NaN corner", [](CFZImage* i, CFZLocalImage* l) { i->readLocalImage(l, nan, 5.0); }, false},
        {"infinite corner", [](CFZImage* i, CFZLocalImage* l) { i->readLocalImage(l, inf, -inf); }, false},
        {"NaN centre", [](CFZImage* i, CFZLocalImage* l) { i->readLocalImageAt(l, 5.0, nan); }, false},
        {"rotated NaN centre", [](CFZImage* i, CFZLocalImage* l) { i->readRotatedLocalImage(l, nan, 5, 0.1); }, false},
        {"rotated NaN angle", [](CFZImage* i, CFZLocalImage* l) { i->readRotatedLocalImage(l, 50, 50, nan); }, false},
        {"rotated infinite angle", [](CFZImage* i, CFZLocalImage* l) { i->readRotatedLocalImage(l, 50, 50, inf); }, false},
    };
    ImagePtr image = openImage("texture.tif", 1.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LocalPtr local = makeLocal(16, 8);
        fill(local->getImage(), 0x77);
        local->setGeometry(1, 2, 0.5, 3);
        c.read(image.get(), local.get());
        int wrong = 0;
        for (int j = 0; j < 8; ++j)
            for (int i = 0; i < 16; ++i)
                wrong += pixel(local->getImage(), i, j) != (c.border ? texture(0, 100 + j) : 0);
        EXPECT_EQ(wrong, 0);
    }
}

}  // namespace
