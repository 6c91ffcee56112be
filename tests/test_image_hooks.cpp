// Where the two image classes differ on purpose: each difference stated for
// both classes side by side.
#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ImageRasters.h"
#include "LocalImageProbe.h"

using namespace fztest;

namespace {

bool isFileBacked(const char* className) { return std::string(className) == fileBackedClass; }

const char* const bothClasses[] = {fileBackedClass, inMemoryClass};

/// x0 = trunc(left / s + 0.5): the first working pixel a whole-pixel
/// window copies.
double workingCorner(double left, double s) { return std::trunc(left / s + 0.5); }

// a) A whole-pixel read into a caller's window reaching off the raster: the
// file-backed image writes 0 there (its reads fill the whole window); the
// in-memory image copies only what its working image holds and leaves the
// rest as it was.
TEST(ImageHooks, OffRasterPixelsOfACallersWholePixelWindow)
{
    struct Case {
        double factor;
        int left, top, width, height;
    };
    const Case cases[] = {{1.0, 1000, 700, 64, 100}, {1.0, 1020, 0, 8, 8},
                          {3.0, 300, 750, 9, 9}, {2.0, 0, 760, 16, 16}};
    for (const char* className : bothClasses)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << className << " s=" << c.factor << " at "
                                            << c.left << "," << c.top);
            ImagePtr image = openImage(className, "texture.tif", c.factor);
            LocalPtr whole = workingImage(image.get());
            LocalPtr local = makeLocal(c.width, c.height);
            fill(local->getImage(), 0x77);
            image->readLocalImage(local.get(), c.left, c.top);
            const double x0 = workingCorner(c.left, c.factor);
            const double y0 = workingCorner(c.top, c.factor);
            const int offRaster = isFileBacked(className) ? 0 : 0x77;
            int wrong = 0;
            for (int j = 0; j < c.height; ++j)
                for (int i = 0; i < c.width; ++i) {
                    const double wx = x0 + i, wy = y0 + j;
                    const bool on = wx >= 0 && wy >= 0 && wx < image->getWidth() &&
                                    wy < image->getHeight();
                    const int expected =
                        on ? pixel(whole->getImage(), int(wx), int(wy)) : offRaster;
                    wrong += pixel(local->getImage(), i, j) != expected;
                }
            EXPECT_EQ(wrong, 0);
            expectGeometry(local.get(), x0 * c.factor + c.width * c.factor / 2,
                           y0 * c.factor + c.height * c.factor / 2, 0, c.factor);
        }
}

struct OffRasterCase {
    const char* what;
    double factor;
    int x, y;
    bool centred;
};

// b) A whole-pixel window wholly off the raster: the file-backed image
// zeroes the pixels and keeps the local image's earlier geometry (it has
// read nothing to place); the in-memory image writes no pixel and sets the
// geometry as usual. A get, whose new window starts with centre (0, 0),
// angle 0 and scale 1, is all zero in both.
void expectWhollyOffTheRaster(const OffRasterCase& c)
{
    const int w = 16, h = 8;
    for (const char* className : bothClasses) {
        SCOPED_TRACE(testing::Message() << className << " " << c.what << " s=" << c.factor);
        const double s = c.factor;
        ImagePtr image = openImage(className, "texture.tif", s);
        const double left = c.centred ? std::trunc(c.x - w * s / 2 + 0.5) : c.x;
        const double top = c.centred ? std::trunc(c.y - h * s / 2 + 0.5) : c.y;
        const double cx = workingCorner(left, s) * s + w * s / 2;
        const double cy = workingCorner(top, s) * s + h * s / 2;

        LocalPtr local = makeLocal(w, h);
        fill(local->getImage(), 0x77);
        local->setGeometry(1, 2, 0.5, 3);
        if (c.centred)
            image->readLocalImageAt(local.get(), c.x, c.y);
        else
            image->readLocalImage(local.get(), c.x, c.y);
        dirtyTheHeap(w, h);
        LocalPtr got(c.centred ? image->getLocalImageAt(c.x, c.y, w, h)
                               : image->getLocalImage(c.x, c.y, w, h));
        ASSERT_TRUE(got);
        EXPECT_TRUE(allEqual(got->getImage(), 0));
        if (isFileBacked(className)) {
            EXPECT_TRUE(allEqual(local->getImage(), 0));
            expectGeometry(local.get(), 1, 2, 0.5, 3);
            expectGeometry(got.get(), 0, 0, 0, 1);
        } else {
            EXPECT_TRUE(allEqual(local->getImage(), 0x77));
            expectGeometry(local.get(), cx, cy, 0, s);
            expectGeometry(got.get(), cx, cy, 0, s);
        }
    }
}

TEST(ImageHooks, WholePixelWindowWhollyOffTheRaster)
{
    const OffRasterCase cases[] = {
        {"right", 1.0, 1024, 0, false},
        {"far right", 1.0, 5000, 10, false},
        {"below", 1.0, 0, 768, false},
        {"below at s=4", 4.0, 8, 768, false},
        {"corner at INT_MAX", 1.0, INT_MAX, INT_MAX, false},
        {"centre at INT_MAX", 1.0, INT_MAX, INT_MAX, true},
    };
    for (const OffRasterCase& c : cases)
        expectWhollyOffTheRaster(c);
}

// The same left of and above the raster, where the in-memory image's
// geometry follows the rounding of its corner toward zero.
TEST(ImageHooks, WholePixelWindowWhollyOffTheRasterAtNegativeCorners)
{
    const OffRasterCase cases[] = {
        {"left", 1.0, -17, 0, false},
        {"above", 1.0, 0, -9, false},
        {"corner at INT_MIN", 1.0, INT_MIN, INT_MIN, false},
        {"corner INT_MIN, 0", 4.0, INT_MIN, 0, false},
        {"corner INT_MIN at s=0.5", 0.5, INT_MIN, 0, false},
        {"centre at INT_MIN", 4.0, INT_MIN, 3, true},
    };
    for (const OffRasterCase& c : cases)
        expectWhollyOffTheRaster(c);
}

// c) The rotated get's window reports as its image size the working size
// (file-backed) or the working size multiplied back by the factor,
// truncated (in-memory), which need not be the raster's size: 768 rows at
// s = 7 give 110 working rows, and 770 back. The other gets report the
// working size in both.
TEST(ImageHooks, ImageSizeOfTheRotatedGet)
{
    struct Case {
        double factor;
        int workingW, workingH;
        int backW, backH;  // trunc(working size * s)
    };
    const Case cases[] = {{4.0, 256, 192, 1024, 768}, {3.0, 341, 256, 1023, 768},
                          {7.0, 146, 110, 1022, 770}, {0.5, 2048, 1536, 1024, 768},
                          {2.5, 410, 307, 1025, 767}, {1.0, 1024, 768, 1024, 768}};
    for (const char* className : bothClasses)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << className << " s=" << c.factor);
            ImagePtr image = openImage(className, "texture.tif", c.factor);
            LocalPtr rotated(image->getRotatedLocalImage(30.5, 40.5, 0.2, 8, 6));
            int iw = 0, ih = 0, w = 0, h = 0;
            rotated->getImageSize(iw, ih);
            rotated->getSize(w, h);
            if (isFileBacked(className))
                EXPECT_EQ(std::pair(iw, ih), std::pair(c.workingW, c.workingH));
            else
                EXPECT_EQ(std::pair(iw, ih), std::pair(c.backW, c.backH));
            EXPECT_EQ(std::pair(w, h), std::pair(8, 6));
        }
}

/// The bilinear value at a working pixel-index position of `working`, off
/// it either 0 (file-backed) or the nearest border pixel (in-memory).
double sampleWithBorder(const IplImage* working, double px, double py, bool zerosOutside)
{
    const int x = int(std::floor(px)), y = int(std::floor(py));
    const double ax = px - x, ay = py - y;
    const auto at = [&](int i, int j) -> double {
        const bool on = i >= 0 && j >= 0 && i < working->width && j < working->height;
        if (zerosOutside && !on)
            return 0;
        return pixel(working, std::clamp(i, 0, working->width - 1),
                     std::clamp(j, 0, working->height - 1));
    };
    return (1 - ay) * ((1 - ax) * at(x, y) + ax * at(x + 1, y)) +
           ay * ((1 - ax) * at(x, y + 1) + ax * at(x + 1, y + 1));
}

// d) Bilinear and rotated reads reaching off the raster: the file-backed
// image interpolates toward zeros, the in-memory image repeats the nearest
// border pixel, however far off the window lies.
TEST(ImageHooks, BilinearReadsReachingOffTheRaster)
{
    struct Case {
        const char* what;
        std::function<void(CFZImage*, CFZLocalImage*)> read;
        double tolerance;
    };
    const std::vector<Case> cases = {
        {"corner across the left edge", [](CFZImage* i, CFZLocalImage* l) { i->readLocalImage(l, -5.5, 100.25); }, 1},
        {"centre across the bottom right", [](CFZImage* i, CFZLocalImage* l) { i->readLocalImageAt(l, 1020.3, 765.6); }, 1},
        {"turned across a corner", [](CFZImage* i, CFZLocalImage* l) { i->readRotatedLocalImage(l, 5.0, 760.5, 2.5); }, 1.5},
        {"corner far left", [](CFZImage* i, CFZLocalImage* l) { i->readLocalImage(l, -5000.5, 100.0); }, 0},
        {"corner at -1e300", [](CFZImage* i, CFZLocalImage* l) { i->readLocalImage(l, -1e300, 100.0); }, 0},
        {"corner at 1e300", [](CFZImage* i, CFZLocalImage* l) { i->readLocalImage(l, 1e300, -1e300); }, 0},
        {"corner past INT_MAX", [](CFZImage* i, CFZLocalImage* l) { i->readLocalImage(l, 3e9, 0.0); }, 0},
        {"centre at -1e300", [](CFZImage* i, CFZLocalImage* l) { i->readLocalImageAt(l, -1e300, 104.0); }, 0},
        {"turned at -1e300", [](CFZImage* i, CFZLocalImage* l) { i->readRotatedLocalImage(l, -1e300, 104.0, 0.0); }, 1.5},
        {"turned at 1e300", [](CFZImage* i, CFZLocalImage* l) { i->readRotatedLocalImage(l, 1e300, 5, 0.1); }, 1.5},
    };
    for (const char* className : bothClasses) {
        ImagePtr image = openImage(className, "smooth.tif", 1.0);
        LocalPtr whole = workingImage(image.get());
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << className << " " << c.what);
            LocalPtr local = makeLocal(16, 8);
            fill(local->getImage(), 0x77);
            c.read(image.get(), local.get());
            double worst = 0;
            for (int j = 0; j < 8; ++j)
                for (int i = 0; i < 16; ++i) {
                    double gx = i + 0.5, gy = j + 0.5;
                    local->localToGlobal(gx, gy);
                    // Positions beyond any raster: the border is reached
                    // from far away.
                    gx = std::clamp(gx, -1e6, 1e6);
                    gy = std::clamp(gy, -1e6, 1e6);
                    const double expected = sampleWithBorder(whole->getImage(), gx - 0.5, gy - 0.5,
                                                             isFileBacked(className));
                    worst = std::max(worst, std::abs(pixel(local->getImage(), i, j) - expected));
                }
            EXPECT_LE(worst, c.tolerance + 0.5);
        }
    }
}

/// Area-weighted mean of fineTexture over [x0, x1) x [y0, y1): a pixel
/// partly inside counts with the part that is.
double boxMean(double x0, double x1, double y0, double y1)
{
    double sum = 0, weight = 0;
    for (int q = int(std::floor(y0)); q < std::ceil(y1); ++q) {
        const double wy = std::min(q + 1.0, y1) - std::max(double(q), y0);
        for (int p = int(std::floor(x0)); p < std::ceil(x1); ++p) {
            const double w = (std::min(p + 1.0, x1) - std::max(double(p), x0)) * wy;
            sum += w * fineTexture(p, q);
            weight += w;
        }
    }
    return sum / weight;
}

/// One direction of a file-backed whole-pixel read: `count` window pixels
/// from `dst` on share the full-resolution span [start, start + length).
struct WindowAxis {
    double start, length;
    int dst, count;
    bool holds(int i) const { return i >= dst && i < dst + count; }
    double from(int i) const { return start + (i - dst) * length / count; }
};

struct CornerCase {
    const char* what;
    double factor;
    int left, top, width, height;
    WindowAxis across, down;  // the file-backed read
    int x0, y0;               // the first working pixel the in-memory image copies
};

/// The file-backed window: the box mean of each block pixel's span, 0 beside
/// the block, geometry from the corner asked for.
void expectReadFromTheCorner(CFZLocalImage* local, const CornerCase& c)
{
    const double s = c.factor, tolerance = s == 1 ? 0 : 1;
    int wrong = 0;
    for (int j = 0; j < c.height; ++j)
        for (int i = 0; i < c.width; ++i) {
            const bool inBlock = c.across.holds(i) && c.down.holds(j);
            const double expected =
                inBlock ? boxMean(c.across.from(i), c.across.from(i + 1), c.down.from(j),
                                  c.down.from(j + 1))
                        : 0;
            wrong += std::abs(pixel(local->getImage(), i, j) - expected) > tolerance;
        }
    EXPECT_EQ(wrong, 0);
    expectGeometry(local, c.left + c.width * s / 2, c.top + c.height * s / 2, 0, s);
}

/// The in-memory window: working pixel (x0 + i, y0 + j), 0 off the image,
/// each pixel placed by the geometry on the block it was copied from.
void expectCopiedFromTheGrid(CFZImage* image, CFZLocalImage* local, const CornerCase& c)
{
    const double s = c.factor;
    LocalPtr whole = workingImage(image);
    int wrongPixels = 0, wrongBlocks = 0;
    for (int j = 0; j < c.height; ++j)
        for (int i = 0; i < c.width; ++i) {
            const int wx = c.x0 + i, wy = c.y0 + j;
            const bool on = wx >= 0 && wy >= 0 && wx < image->getWidth() && wy < image->getHeight();
            const int expected = on ? pixel(whole->getImage(), wx, wy) : 0;
            wrongPixels += pixel(local->getImage(), i, j) != expected;
            double gx = i + 0.5, gy = j + 0.5;
            local->localToGlobal(gx, gy);
            wrongBlocks += std::floor(gx / s) != wx || std::floor(gy / s) != wy;
        }
    EXPECT_EQ(wrongPixels, 0);
    EXPECT_EQ(wrongBlocks, 0);
    expectGeometry(local, c.x0 * s + c.width * s / 2, c.y0 * s + c.height * s / 2, 0, s);
}

// e) Where a whole-pixel window is read from. The file-backed image asks
// GDAL for the full-resolution rectangle from the corner itself, trunc(w s)
// pixels long and cut to the raster, resampled into a block of its length
// over s, rounded, at the rounded offset of the cut and cut to the window:
// beside the block, which may fall short of the window at a factor that is
// not whole, the window is 0. The in-memory image copies working pixels
// from the corner rounded onto the working grid, trunc(left / s + 0.5),
// toward zero for a negative corner. A centred get reads as the get at its
// rounded corner in both.
TEST(ImageHooks, WhereWholePixelWindowsAreReadFrom)
{
    const CornerCase cases[] = {
        {"corner left of the raster", 1.0, -10, 40, 100, 8, {0, 90, 10, 90}, {40, 8, 0, 8}, -9, 40},
        {"left, down-scaled, block cut at the window", 2.0, -3, 100, 50, 6, {0, 97, 2, 48}, {100, 12, 0, 6}, -1, 50},
        {"past the right and bottom edges", 1.0, 1000, 750, 64, 30, {1000, 24, 0, 24}, {750, 18, 0, 18}, 1000, 750},
        {"inside, down-scaled", 2.0, 100, 200, 64, 32, {100, 128, 0, 64}, {200, 64, 0, 32}, 50, 100},
        {"small window", 2.0, 8, 4, 4, 4, {8, 8, 0, 4}, {4, 8, 0, 4}, 4, 2},
        {"off the grid", 2.0, 301, 99, 40, 30, {301, 80, 0, 40}, {99, 60, 0, 30}, 151, 50},
        {"off the grid at s = 3", 3.0, 7, 11, 50, 40, {7, 150, 0, 50}, {11, 120, 0, 40}, 2, 4},
        {"odd size", 3.0, 401, 302, 7, 6, {401, 21, 0, 7}, {302, 18, 0, 6}, 134, 101},
        {"off the grid at s = 4", 4.0, 401, 13, 50, 40, {401, 200, 0, 50}, {13, 160, 0, 40}, 100, 3},
        {"half way between at s = 4", 4.0, 402, 14, 50, 40, {402, 200, 0, 50}, {14, 160, 0, 40}, 101, 4},
        {"past both edges at s = 4", 4.0, 1010, 750, 8, 8, {1010, 14, 0, 4}, {750, 18, 0, 5}, 253, 188},
        {"fractional factor", 2.5, 301, 99, 33, 17, {301, 82, 0, 33}, {99, 42, 0, 17}, 120, 40},
        {"fractional factor, block short of the window", 1.3, 100, 50, 96, 96, {100, 124, 0, 95}, {50, 124, 0, 95}, 77, 38},
        {"negative corner at s = 10", 10.0, -17, 0, 4, 3, {0, 23, 2, 2}, {0, 30, 0, 3}, -1, 0},
        {"negative corner", 1.0, -13, 40, 48, 36, {0, 35, 13, 35}, {40, 36, 0, 36}, -12, 40},
        {"negative corners at s = 3", 3.0, -20, -7, 20, 12, {0, 40, 7, 13}, {0, 29, 2, 10}, -6, -1},
        {"negative corners at s = 2", 2.0, -5, -7, 20, 20, {0, 35, 3, 17}, {0, 33, 4, 16}, -2, -3},
        {"odd size at s = 1", 1.0, 98, 48, 5, 5, {98, 5, 0, 5}, {48, 5, 0, 5}, 98, 48},
        {"past both edges at s = 3", 3.0, 1020, 750, 10, 10, {1020, 4, 0, 1}, {750, 18, 0, 6}, 340, 250},
        {"factor below one", 0.3, 13, 17, 96, 96, {13, 28, 0, 93}, {17, 28, 0, 93}, 43, 57},
    };
    for (const char* className : bothClasses)
        for (const CornerCase& c : cases) {
            SCOPED_TRACE(testing::Message() << className << " " << c.what);
            const double s = c.factor;
            ImagePtr image = openImage(className, "texture.tif", s);
            dirtyTheHeap(c.width, c.height);
            LocalPtr local(image->getLocalImage(c.left, c.top, c.width, c.height));
            ASSERT_TRUE(local);
            if (isFileBacked(className))
                expectReadFromTheCorner(local.get(), c);
            else
                expectCopiedFromTheGrid(image.get(), local.get(), c);

            const int x = int(std::trunc(c.left + c.width * s / 2));
            const int y = int(std::trunc(c.top + c.height * s / 2));
            const int left = int(std::trunc(x - c.width * s / 2 + 0.5));
            const int top = int(std::trunc(y - c.height * s / 2 + 0.5));
            dirtyTheHeap(c.width, c.height);
            LocalPtr centred(image->getLocalImageAt(x, y, c.width, c.height));
            LocalPtr byCorner(image->getLocalImage(left, top, c.width, c.height));
            EXPECT_EQ(maxDifference(centred->getImage(), byCorner->getImage()), 0);
            const Geometry g = geometryOf(byCorner.get());
            expectGeometry(centred.get(), g.centerX, g.centerY, 0, s);
        }

    // A centred read stores the centre of the window read from its rounded
    // corner in the file-backed image: x = 100 of a 5-pixel window reads from
    // 98 and is centred on 100.5.
    ImagePtr file = openImage(fileBackedClass, "texture.tif", 1.0);
    LocalPtr centred(file->getLocalImageAt(100, 50, 5, 5));
    expectGeometry(centred.get(), 100.5, 50.5, 0, 1);
    EXPECT_EQ(pixel(centred->getImage(), 0, 0), fineTexture(98, 48));
    // The in-memory image copies from working pixel (45, 45) for the centre
    // (100, 100) of a 10 x 10 window at s = 2, and keeps the pixels it does
    // not reach, left of working column 0 at the corner -17 at s = 10.
    ImagePtr memory = openImage(inMemoryClass, "texture.tif", 2.0);
    LocalPtr at(memory->getLocalImageAt(100, 100, 10, 10));
    expectGeometry(at.get(), 100, 100, 0, 2);
    EXPECT_EQ(pixel(at->getImage(), 0, 0), pixel(workingImage(memory.get())->getImage(), 45, 45));
    ASSERT_TRUE(memory->open(imageRaster("texture.tif").c_str(), 10.0));
    LocalPtr kept = makeLocal(4, 3);
    fill(kept->getImage(), 0x77);
    memory->readLocalImage(kept.get(), -17, 0);
    LocalPtr whole = workingImage(memory.get());
    EXPECT_EQ(pixel(kept->getImage(), 0, 0), 0x77);
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(pixel(kept->getImage(), i, 0), pixel(whole->getImage(), i - 1, 0)) << i;
}

// Not a hook of the base but the consequence of what each class reads: the
// 16-bit stretch maps the minimum and maximum of the samples read, which for
// the file-backed image are the window's (the zeros of a part off the raster
// included) and for the in-memory image those of the whole working image it
// read at open.
TEST(ImageClassReads, SixteenBitStretchRangeIsThatOfTheRead)
{
    // u16.tif: 100 + (x % 11) * 100.
    struct Case {
        int left, width;
        std::vector<std::pair<int, int>> fileBacked, inMemory;  // (column, grey)
    };
    const Case cases[] = {
        // Columns 2..5 (300..600): the file-backed window stretches 300..600.
        {2, 4, {{0, 0}, {1, 85}, {2, 170}, {3, 255}}, {{0, 51}, {1, 76}, {2, 102}, {3, 127}}},
        // Past the edge the file-backed read's zeros are the minimum: 100 -> 23.
        {290, 12,
         {{0, 116}, {1, 139}, {5, 232}, {6, 255}, {7, 23}, {9, 70}, {10, 0}, {11, 0}},
         {{0, 102}, {1, 127}, {5, 230}, {6, 255}, {7, 0}, {9, 51}, {10, 0}, {11, 0}}},
    };
    for (const char* className : bothClasses)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << className << " at " << c.left);
            ImagePtr image = openImage(className, "u16.tif", 1.0);
            LocalPtr local(image->getLocalImage(c.left, 0, c.width, 2));
            for (const auto& [column, grey] : isFileBacked(className) ? c.fileBacked : c.inMemory)
                EXPECT_NEAR(pixel(local->getImage(), column, 0), grey, 1) << "column " << column;
        }
}

// Not a hook of the base either: the in-memory image holds its working image
// as one IplImage, and refuses at open what it could not hold; the
// file-backed image opens the raster and reads nothing where no working
// pixel lies.
TEST(ImageClassReads, WorkingImagesTooLargeOrEmptyToHold)
{
    struct Case {
        const char* what;
        const char* raster;
        double factor;
        bool inMemoryOpens;
    };
    const Case cases[] = {
        {"vanishing factor", "texture.tif", 1e-300, false},
        {"huge factor", "texture.tif", 1e300, false},
        // 768 / 1700 rounds to 0 rows, 1024 / 1700 to 1 column.
        {"one side rounds to 0", "texture.tif", 1700.0, false},
        {"row stride beyond int", "stride.vrt", 1.0, false},
        {"byte size beyond int", "bytes.vrt", 1.0, false},
        {"row bits beyond int", "bits.vrt", 1.0, false},
        {"huge header, small working image", "bytes.vrt", 1000.0, true},
    };
    for (const char* className : bothClasses)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << className << " " << c.what);
            ImagePtr image = makeImage(className);
            const bool opens = isFileBacked(className) || c.inMemoryOpens;
            ASSERT_EQ(image->open(imageRaster(c.raster).c_str(), c.factor), opens);
            if (!opens) {
                expectImageHoldsNothing(image.get());
                continue;
            }
            // Whatever the factor, every window reads as zeros: the reads
            // of the file-backed image write them, the gets of both.
            for (double at : {5.5, 1e9, -7.25}) {
                SCOPED_TRACE(at);
                const int whole = int(at);
                if (isFileBacked(className)) {
                    LocalPtr local = makeLocal(16, 8);
                    for (const auto& read : std::vector<std::function<void()>>{
                             [&] { image->readLocalImage(local.get(), at, 5.5); },
                             [&] { image->readLocalImage(local.get(), whole, 5); },
                             [&] { image->readLocalImageAt(local.get(), at, 5.5); },
                             [&] { image->readLocalImageAt(local.get(), whole, 5); },
                             [&] { image->readRotatedLocalImage(local.get(), at, 5.5, 0.5); }}) {
                        fill(local->getImage(), 0x77);
                        read();
                        EXPECT_TRUE(allEqual(local->getImage(), 0));
                    }
                }
                dirtyTheHeap(16, 8);
                CFZLocalImage* const gets[] = {
                    image->getLocalImage(at, 5.5, 16, 8), image->getLocalImage(whole, 5, 16, 8),
                    image->getLocalImageAt(at, 5.5, 16, 8), image->getLocalImageAt(whole, 5, 16, 8),
                    image->getRotatedLocalImage(at, 5.5, 0.5, 16, 8)};
                for (CFZLocalImage* got : gets) {
                    LocalPtr local(got);
                    EXPECT_TRUE(local && allEqual(local->getImage(), 0));
                }
            }
        }
}

}  // namespace
