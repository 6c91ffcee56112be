// What both image classes do alike, stated once and run for each class
// through the exported interface, on rasters made here.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <future>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <gtest/gtest.h>

#include "ImageRasters.h"
#include "LocalImageProbe.h"
#include "StderrCapture.h"

using namespace fztest;

namespace {

// Declared inside the unnamed namespace, this constant is found before the math library's nan
// function, so an unqualified nan below means this value.
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();
const double pi = 3.14159265358979323846;

// The test parameter is a class name, and open builds an image of that class, so a TEST_P body
// never has to say which class it is testing. A test that needs a different result for each class
// compares className() with one of the two name constants.
class ImageClass : public testing::TestWithParam<const char*> {
protected:
    const char* className() const { return GetParam(); }
    ImagePtr open(const std::string& raster, double factor) const
    {
        return openImage(className(), raster, factor);
    }
};

// The class name becomes the suffix of the generated test name. GoogleTest accepts only letters,
// digits and underscores there and needs the suffixes to differ, so a further parameter has to be
// a plain identifier too.
INSTANTIATE_TEST_SUITE_P(BothClasses, ImageClass, testing::Values(fileBackedClass, inMemoryClass),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

// Returns the size of the image a window was taken from, not of the window itself. Both values
// start at 0, so a getImageSize that wrote nothing would show up as 0 x 0. The pointer is only
// borrowed, and a caller may pass one from a temporary LocalPtr, which lives to the end of the
// full expression.
std::pair<int, int> imageSizeOf(CFZLocalImage* local)
{
    int w = 0, h = 0;
    local->getImageSize(w, h);
    return {w, h};
}

TEST(ImageFactory, RefusesEveryOtherName)
{
    // The cast gives the braced list a single element type, const char*. A bare nullptr beside the
    // string literals would leave that type impossible to deduce.
    for (const char* name : {"CFZImage", "CFZImage_", "CFZLocalImageImpl", "", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(name == nullptr ? "(null)" : name);
        EXPECT_FALSE(makeImage(name));
    }
}

TEST_P(ImageClass, IsMadeByItsExactNameOnlyAndStartsEmpty)
{
    const std::string name = className();
    std::string lower = name, upper = name;
    // The cast to unsigned char is needed because tolower and toupper are undefined for negative
    // char values other than EOF.
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    // Near misses of the exact name: other case, a space at either end, one character too many and
    // one too few. A lookup that ignored case, trimmed the name or matched on a prefix would
    // accept at least one of them.
    for (const std::string& other :
         {lower, upper, name + " ", " " + name, name + "x", name.substr(0, name.size() - 1)}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(makeImage(other.c_str()));
    }
    // Two separate instances, because the assignment below needs a source and a target that do not
    // share state.
    ImagePtr image = makeImage(name.c_str()), other = makeImage(name.c_str());
    ASSERT_TRUE(image && other);
    EXPECT_EQ(image->index, -1);
    EXPECT_EQ(image->getWidth(), 0);
    EXPECT_EQ(image->getHeight(), 0);
    expectImageHoldsNothing(image.get());
    image->index = 7;
    // The assignment goes through CFZImage references, as a host that knows only the interface
    // would write it. The target started at -1, so reading 7 afterwards shows that index was
    // carried over.
    CFZImage& base = *other;
    base = *image;
    EXPECT_EQ(other->index, 7);
}

TEST_P(ImageClass, WorkingSizeIsTheRoundedQuotient)
{
    struct Case {
        double factor;
        int width, height;
    };
    // The raster is 1024 x 768, as the row for factor 1 states. 1024 / 3 = 341.33 gives 341 and
    // 1024 / 2.5 = 409.6 gives 410, so the table tells rounding from cutting off in both
    // directions. Factors below 1 enlarge: 0.5 doubles both sides.
    const Case cases[] = {{1.0, 1024, 768}, {2.0, 512, 384}, {4.0, 256, 192}, {3.0, 341, 256},
                          {0.5, 2048, 1536}, {2.5, 410, 307}, {7.0, 146, 110}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.factor);
        ImagePtr image = open("texture.tif", c.factor);
        EXPECT_EQ(image->getWidth(), c.width);
        EXPECT_EQ(image->getHeight(), c.height);
        // The straight gets' windows report the working size as their image's.
        const std::pair working{c.width, c.height};
        EXPECT_EQ(imageSizeOf(LocalPtr(image->getLocalImage(3, 4, 8, 6)).get()), working);
        // Integer positions select the whole-pixel overload and fractional ones the bilinear
        // overload, so these four calls take the corner and the centre through both. The literals'
        // types matter: 3.5 written as 3 would repeat the call above.
        EXPECT_EQ(imageSizeOf(LocalPtr(image->getLocalImage(3.5, 4.5, 8, 6)).get()), working);
        EXPECT_EQ(imageSizeOf(LocalPtr(image->getLocalImageAt(30, 40, 8, 6)).get()), working);
        EXPECT_EQ(imageSizeOf(LocalPtr(image->getLocalImageAt(30.5, 4.5, 8, 6)).get()), working);
    }
}

// The size outlives close and a later failed open; only a successful open changes it. The loop
// runs twice with different factors, so that a size kept from the first round cannot pass in the
// second.
TEST_P(ImageClass, SizeIsThatOfTheLastSuccessfulOpen)
{
    ImagePtr image = makeImage(className());
    const std::string good = imageRaster("texture.tif");
    EXPECT_FALSE(image->open(imageRaster("notraster.txt").c_str(), 1.0));
    EXPECT_EQ(image->getWidth(), 0);
    EXPECT_EQ(image->getHeight(), 0);
    for (const auto& [factor, width, height] : {std::tuple{4.0, 256, 192}, {2.0, 512, 384}}) {
        SCOPED_TRACE(factor);
        ASSERT_TRUE(image->open(good.c_str(), factor));
        image->close();
        EXPECT_EQ(image->getWidth(), width);
        EXPECT_EQ(image->getHeight(), height);
        // A second close in a row must be harmless and leave the size as it was.
        image->close();
        EXPECT_FALSE(image->open(imageRaster("notraster.txt").c_str(), 1.0));
        // This open fails on its factor and the one before on its file, so neither way of failing
        // may overwrite the stored size, although the good raster's dimensions are there to be
        // read.
        EXPECT_FALSE(image->open(good.c_str(), nan));
        EXPECT_EQ(image->getWidth(), width);
        EXPECT_EQ(image->getHeight(), height);
        expectImageHoldsNothing(image.get());
    }
}

TEST_P(ImageClass, FailedOpenHoldsNothingAndPrintsNothing)
{
    struct Case {
        std::string what;
        std::string file;
        double factor;
    };
    const std::string good = imageRaster("texture.tif");
    // The raw memory name is a form in which GDAL's MEM driver takes the address of pixels in the
    // process. Opening it would mean reading from address 1, so the image classes have to refuse
    // the name before any pixel is read.
    const std::vector<Case> cases = {
        {"empty path", "", 1.0},
        {"missing file", good + ".missing", 1.0},
        {"not a raster", imageRaster("notraster.txt"), 1.0},
        {"raw memory name", "MEM:::DATAPOINTER=0x1,PIXELS=8,LINES=8", 1.0},
        {"factor zero", good, 0.0},
        {"negative factor", good, -2.0},
        {"NaN factor", good, nan},
        {"infinite factor", good, inf},
        {"negative infinite factor", good, -inf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case runs on a fresh image and on one already open at factor 2. In the second run
        // the failed open must also let go of the raster that was open before.
        for (bool openBefore : {false, true}) {
            ImagePtr image = makeImage(className());
            if (openBefore) {
                ASSERT_TRUE(image->open(good.c_str(), 2.0));
            }
            // The capture starts after the preparing open, so the text compared below comes from
            // the failing open.
            StderrCapture capture;
            EXPECT_FALSE(image->open(c.file.c_str(), c.factor));
            EXPECT_EQ(capture.text(), "");
            expectImageHoldsNothing(image.get());
        }
    }
    // A null path stands apart from the table because the table keeps its paths in std::string,
    // which cannot be made from a null pointer.
    EXPECT_FALSE(makeImage(className())->open(nullptr, 1.0));
}

/// GDAL's open of a FIFO would wait for a writer for good: refused, and a
/// device too. Should the open wait after all, a writer that comes and goes
/// ends it, so that the test fails instead of hanging.
TEST_P(ImageClass, RefusesAFifoAndADeviceWithoutOpeningThem)
{
    TempFolder dir;
    const std::string fifo = dir.file("raster.tif");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        ImagePtr image = makeImage(className());
        // The open runs on its own thread so that this one can time it. The lambda holds
        // references to path and image, which is sound because both outlive the future: it is
        // declared after them, and get() below waits for the thread.
        auto opened = std::async(std::launch::async,
                                 [&] { return image->open(path.c_str(), 1.0); });
        if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Opening the write end without blocking succeeds only while a reader has the FIFO
            // open or is waiting in its own open; otherwise it returns -1, hence the test before
            // close. The leading :: is needed because a plain open here would name the fixture's
            // member.
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
            ADD_FAILURE() << "the open waited on " << path;
        }
        EXPECT_FALSE(opened.get());
        expectImageHoldsNothing(image.get());
    }
}

TEST_P(ImageClass, FailedOpenLeavesTheHostsGdalErrorHandlerInPlace)
{
    // GDAL takes a plain function pointer as handler, so the lambda cannot capture, and the
    // counter has to be static. Being static it also survives from one class's run to the next,
    // which is why it is set to 0 again.
    static int hostCalls = 0;
    hostCalls = 0;
    CPLPushErrorHandler([](CPLErr, CPLErrorNum, const char*) { ++hostCalls; });
    EXPECT_FALSE(makeImage(className())->open(imageRaster("notraster.txt").c_str(), 1.0));
    // The failed open must keep GDAL's messages from the host's handler as well as from stderr.
    EXPECT_EQ(hostCalls, 0);
    // A message sent after the open has to reach the host's handler exactly once. If the open had
    // left a handler of its own on GDAL's stack, the count would stay at 0.
    CPLError(CE_Warning, CPLE_AppDefined, "host's own message");
    EXPECT_EQ(hostCalls, 1);
    CPLPopErrorHandler();
}

TEST_P(ImageClass, OpenOnAnOpenImageReplacesIt)
{
    ImagePtr image = open("texture.tif", 1.0);
    ASSERT_TRUE(image->open(imageRaster("smooth.tif").c_str(), 2.0));
    EXPECT_EQ(image->getWidth(), 512);
    EXPECT_EQ(image->getHeight(), 384);
    // The reopened image is compared with one that never held another raster, so pixels, a size or
    // a factor left over from texture.tif would show as a difference.
    ImagePtr fresh = open("smooth.tif", 2.0);
    EXPECT_EQ(maxDifference(workingImage(image.get())->getImage(),
                            workingImage(fresh.get())->getImage()),
              0);
    image->close();
    ASSERT_TRUE(image->open(imageRaster("texture.tif").c_str(), 1.0));
    // At factor 1 a working pixel is a raster pixel, so the expected value comes straight from the
    // function that describes the texture, without a second read to compare with.
    EXPECT_EQ(pixel(LocalPtr(image->getLocalImage(5, 7, 1, 1))->getImage(), 0, 0),
              fineTexture(5, 7));
}

TEST_P(ImageClass, ImageThatIsNotOpenTouchesNoLocalImage)
{
    // Two ways of not being open: never opened, and opened and then closed. The second still
    // reports its old size, so a read that took a nonzero width to mean open would go wrong there.
    ImagePtr never = makeImage(className());
    ImagePtr closed = open("texture.tif", 1.0);
    closed->close();
    for (CFZImage* image : {never.get(), closed.get()})
        expectImageHoldsNothing(image);
}

TEST_P(ImageClass, LeavesLocalImagesWithoutUsablePixelsAlone)
{
    ImagePtr image = open("texture.tif", 1.0);
    // One call of each read: by corner and by centre, each with whole and with fractional
    // positions, and the rotated one. The positions lie on the raster, so what stops a read from
    // writing is the local image and not where it points.
    const auto everyRead = [&](CFZLocalImage* local) {
        image->readLocalImage(local, 10, 10);
        image->readLocalImage(local, 10.5, 10.5);
        image->readLocalImageAt(local, 50, 50);
        image->readLocalImageAt(local, 50.5, 50.5);
        image->readRotatedLocalImage(local, 50, 50, 0.3);
    };
    // Besides empty and negative sizes, the extremes try the size arithmetic: INT_MAX x 1 is
    // positive on both sides yet overflows an int as soon as the row is padded, and INT_MIN cannot
    // be negated.
    const int sizes[][2] = {{0, 0},       {0, 5},       {5, 0},          {-5, 10},
                            {10, -5},     {INT_MAX, 1}, {1, INT_MAX},    {INT_MIN, INT_MIN}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message() << size[0] << " x " << size[1]);
        LocalPtr local = makeLocal(size[0], size[1]);
        // The four geometry values are all different and unlike what a read would store, so even a
        // read that refused the pixels but updated the geometry first would be noticed.
        local->setGeometry(1, 2, 0.5, 3);
        everyRead(local.get());
        EXPECT_EQ(local->getImage(), nullptr);
        expectGeometry(local.get(), 1, 2, 0.5, 3);
        // A get with an unusable size still returns an object. It is the pixels that are missing,
        // so callers have to test getImage() as well as the pointer.
        LocalPtr got(image->getLocalImage(0, 0, size[0], size[1]));
        ASSERT_TRUE(got);
        EXPECT_EQ(got->getImage(), nullptr);
    }

    // A held image of another depth is never written.
    LocalPtr words = makeLocal(8, 8);
    IplImage* wordImage = cvCreateImage(cvSize(8, 8), IPL_DEPTH_16U, 1);
    fill(wordImage, 0x77);
    words->setImage(wordImage);
    everyRead(words.get());
    EXPECT_TRUE(allEqual(wordImage, 0x77));

    // Size fields larger than the held image: reads stay inside the image.
    LocalPtr grown = makeLocal(8, 8);
    // Asking for the pixels now makes the local image hold an 8 x 8 one before its size fields are
    // raised to 300 x 200 below. A read that trusted those fields would write past the 8 x 8
    // buffer.
    grown->getImage();
    grown->setSize(0, 0, 300, 200);
    everyRead(grown.get());
    EXPECT_EQ(grown->getImage()->width, 8);

    // A null local image must be ignored by every read in the list.
    everyRead(nullptr);
}

/// The rows of a window's pixels, without the alignment bytes.
std::vector<std::uint8_t> pixelRows(CFZLocalImage* local)
{
    std::vector<std::uint8_t> rows;
    const IplImage* image = local == nullptr ? nullptr : local->getImage();
    // Both a null window and one without pixels give an empty vector. Two such results compare
    // equal, so a caller has to check separately that there is something in them.
    if (image == nullptr)
        return rows;
    for (int y = 0; y < image->height; ++y) {
        // Rows start widthStep bytes apart, which may be more than the width. The bytes in between
        // are unspecified, and comparing them could make equal windows look different.
        const auto* row = reinterpret_cast<const std::uint8_t*>(image->imageData) +
                          std::size_t(y) * std::size_t(image->widthStep);
        rows.insert(rows.end(), row, row + image->width);
    }
    return rows;
}

TEST_P(ImageClass, OpensRastersInGdalMemoryFiles)
{
    // The class name is part of the path because GDAL's memory files are shared by the whole
    // process, and the two runs of this test must not meet in one file.
    const std::string memoryPath = std::string("/vsimem/fztest_image/") + className() + ".tif";
    // The test calls GDAL itself before any image is opened, so it cannot count on the drivers
    // being registered yet. Calling this more than once does no harm.
    GDALAllRegister();
    GDALDataset* source =
        GDALDataset::FromHandle(GDALOpen(imageRaster("texture.tif").c_str(), GA_ReadOnly));
    ASSERT_NE(source, nullptr);
    GDALDataset* copy = GetGDALDriverManager()->GetDriverByName("GTiff")->CreateCopy(
        memoryPath.c_str(), source, FALSE, nullptr, nullptr, nullptr);
    ASSERT_NE(copy, nullptr);
    // Closing the copy writes out what GDAL still holds back, so the memory file is complete only
    // from here on. The source must stay open until CreateCopy has returned.
    GDALClose(GDALDataset::ToHandle(copy));
    GDALClose(GDALDataset::ToHandle(source));

    ImagePtr inMemory = makeImage(className());
    ASSERT_TRUE(inMemory->open(memoryPath.c_str(), 2.0));
    ImagePtr onDisk = open("texture.tif", 2.0);
    EXPECT_EQ(inMemory->getWidth(), 512);
    EXPECT_EQ(inMemory->getHeight(), 384);
    LocalPtr fromMemory(inMemory->getRotatedLocalImage(300.5, 200.25, 0.4, 40, 30));
    LocalPtr fromDisk(onDisk->getRotatedLocalImage(300.5, 200.25, 0.4, 40, 30));
    ASSERT_TRUE(fromMemory && fromDisk);
    // Without this check two windows lacking pixels would pass the comparison below.
    EXPECT_FALSE(pixelRows(fromMemory.get()).empty());
    EXPECT_EQ(pixelRows(fromMemory.get()), pixelRows(fromDisk.get()));
    // A memory file lives until it is unlinked or the process ends; closing the datasets does not
    // remove it.
    VSIUnlink(memoryPath.c_str());
}

// Without overviews, so that the reduction is the read's own.
TEST_P(ImageClass, DownScalingIsABoxMean)
{
    for (int s : {1, 2, 3, 4}) {
        SCOPED_TRACE(testing::Message() << "s=" << s);
        ImagePtr image = open("texture.tif", s);
        LocalPtr whole = workingImage(image.get());
        // Wrong pixels are counted and the count is checked once, so a broken read gives one
        // failure for each factor instead of hundreds of thousands. The tolerance of one grey
        // level leaves room for different rounding of the mean.
        int wrong = 0;
        for (int q = 0; q < image->getHeight(); ++q)
            for (int p = 0; p < image->getWidth(); ++p)
                wrong += std::abs(pixel(whole->getImage(), p, q) - blockMean(p, q, s)) > 1;
        EXPECT_EQ(wrong, 0);
    }
}

// A plain TEST, since it needs both classes at once. The other tests check each class against
// expected values with some tolerance; this one asks for identical pixels, also at the uneven
// factor 2.5 and with overviews present.
TEST(ImageClasses, HoldTheSameWorkingImage)
{
    for (const char* raster : {"texture.tif", "overviews.tif"})
        for (double s : {1.0, 2.0, 3.0, 4.0, 2.5}) {
            SCOPED_TRACE(testing::Message() << raster << " s=" << s);
            ImagePtr file = openImage(fileBackedClass, raster, s);
            ImagePtr memory = openImage(inMemoryClass, raster, s);
            EXPECT_EQ(maxDifference(workingImage(file.get())->getImage(),
                                    workingImage(memory.get())->getImage()),
                      0);
        }
}

// The corner is in full-resolution pixels but the size is in window pixels, each of which covers
// factor raster pixels along a side. A width of 50 at factor 3 therefore spans 150 raster columns.
struct WholePixelCase {
    double factor;
    int left, top, width, height;
};

/// Both whole-pixel gets, by corner and by a whole centre, copy working
/// pixel (x0 + i, y0 + j) into window pixel (i, j), with the corner
/// x0 = left / s for a corner on the factor's multiples (where the two
/// classes' corners meet), 0 off the raster; the window's geometry puts
/// each pixel on the full-resolution block it was read from.
void expectWholePixelWindows(const char* className, const WholePixelCase& c)
{
    const double s = c.factor;
    ImagePtr image = openImage(className, "texture.tif", s);
    LocalPtr whole = workingImage(image.get());
    // The centre that leads back to the same corner. For the case at 99 with width 50 and factor 3
    // it is 99 + 75 = 174; the centred get then starts at trunc(174 - 75 + 0.5) = 99, and x0
    // becomes trunc(33 + 0.5) = 33.
    const int centreX = int(std::trunc(c.left + c.width * s / 2));
    const int centreY = int(std::trunc(c.top + c.height * s / 2));
    for (bool byCentre : {false, true}) {
        SCOPED_TRACE(byCentre ? "centred get" : "corner get");
        const double left = byCentre ? std::trunc(centreX - c.width * s / 2 + 0.5) : c.left;
        const double top = byCentre ? std::trunc(centreY - c.height * s / 2 + 0.5) : c.top;
        const double x0 = std::trunc(left / s + 0.5), y0 = std::trunc(top / s + 0.5);
        dirtyTheHeap(c.width, c.height);
        LocalPtr local(byCentre ? image->getLocalImageAt(centreX, centreY, c.width, c.height)
                                : image->getLocalImage(c.left, c.top, c.width, c.height));
        ASSERT_TRUE(local);
        int w = 0, h = 0;
        local->getSize(w, h);
        EXPECT_EQ(std::pair(w, h), std::pair(c.width, c.height));
        EXPECT_EQ(imageSizeOf(local.get()), (std::pair{image->getWidth(), image->getHeight()}));
        // The centre is computed from the working corner x0 and not from the corner asked for,
        // since the pixels really start at x0. With x0 = 33, factor 3 and width 50 it is 99 + 75 =
        // 174.
        expectGeometry(local.get(), x0 * s + c.width * s / 2, y0 * s + c.height * s / 2, 0, s);
        int wrongPixels = 0, wrongBlocks = 0;
        for (int j = 0; j < c.height; ++j)
            for (int i = 0; i < c.width; ++i) {
                const double wx = x0 + i, wy = y0 + j;
                // The half puts the point in the middle of the window pixel, so the floor below
                // does not hang on rounding at a block's edge. With x0 = 33 and factor 3, pixel 0
                // maps to 100.5, and 100.5 / 3 = 33.5 falls in block 33. localToGlobal changes
                // both values in place.
                double gx = i + 0.5, gy = j + 0.5;
                local->localToGlobal(gx, gy);
                wrongBlocks += std::floor(gx / s) != wx || std::floor(gy / s) != wy;
                // This matters for the 40 x 30 window at 1000, 750: on the 1024 x 768 raster its
                // first 24 columns and 18 rows are on the image, and the rest must be 0.
                const bool on = wx >= 0 && wy >= 0 && wx < image->getWidth() &&
                                wy < image->getHeight();
                const int expected = on ? pixel(whole->getImage(), int(wx), int(wy)) : 0;
                wrongPixels += pixel(local->getImage(), i, j) != expected;
            }
        EXPECT_EQ(wrongPixels, 0);
        EXPECT_EQ(wrongBlocks, 0);
    }
}

// Corners on multiples of s: the copy starts at left / s.
TEST_P(ImageClass, WholePixelWindowsOnTheFactorsGrid)
{
    const WholePixelCase cases[] = {
        {1.0, 100, 200, 64, 32}, {1.0, 0, 0, 1024, 768},  {1.0, 1000, 750, 40, 30},
        {2.0, 300, 100, 64, 48}, {3.0, 99, 12, 50, 40},   {4.0, 400, 12, 50, 40},
        {4.0, 0, 0, 256, 192},
    };
    for (const WholePixelCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "s=" << c.factor << " at " << c.left << "," << c.top);
        expectWholePixelWindows(className(), c);
    }

    // On the raster, the bilinear read at a whole working pixel is the copy.
    for (const WholePixelCase& c : {WholePixelCase{1.0, 100, 200, 64, 32},
                                    WholePixelCase{2.0, 100, 200, 40, 30},
                                    WholePixelCase{4.0, 400, 12, 50, 40}}) {
        SCOPED_TRACE(testing::Message() << "bilinear at s=" << c.factor);
        ImagePtr image = open("texture.tif", c.factor);
        LocalPtr copied(image->getLocalImage(c.left, c.top, c.width, c.height));
        // The conversion to double picks the bilinear overload for the same corner. The three
        // cases lie wholly on the raster; past its edge the in-memory class's bilinear read
        // repeats the border, while the copy gives 0.
        LocalPtr sampled(image->getLocalImage(double(c.left), double(c.top), c.width, c.height));
        EXPECT_EQ(maxDifference(copied->getImage(), sampled->getImage()), 0);
        expectGeometry(sampled.get(), c.left + c.width * c.factor / 2,
                       c.top + c.height * c.factor / 2, 0, c.factor);
    }
}

// A straight bilinear read whose samples fall on working pixel centres gives
// window pixel (i, j) the working pixel (x0 + i, y0 + j), by corner and by
// centre; off the image, what each class's samples give there: the nearest
// border pixel in memory, 0 from the file. Windows on the image, across each
// edge and corner, wholly off it, and wider than a sampling tile; a raster
// with overviews at the factors GDAL reads them for.
TEST_P(ImageClass, StraightReadsOnWholePixelsAreTheWorkingPixels)
{
    // Compared as a std::string so that the characters count; comparing two const char pointers
    // would compare addresses.
    const bool repeatsBorder = className() == std::string(inMemoryClass);
    struct Raster {
        const char* name;
        double s;
    };
    const Raster rasters[] = {{"texture.tif", 1.0}, {"texture.tif", 2.0},
                              {"texture.tif", 3.0}, {"texture.tif", 2.5},
                              {"texture.tif", 0.5}, {"overviews.tif", 2.0},
                              {"overviews.tif", 4.0}};
    for (const Raster& r : rasters) {
        const double s = r.s;
        ImagePtr image = open(r.name, s);
        LocalPtr whole = workingImage(image.get());
        const int W = image->getWidth(), H = image->getHeight();
        struct Window {
            int x0, y0, width, height;
        };
        const Window windows[] = {{37, 21, 64, 48},     {0, 0, 96, 96},       {-5, 10, 40, 30},
                                  {10, -7, 40, 30},     {W - 20, H - 10, 40, 30},
                                  {-3000, 5, 16, 16},   {-500, H / 2, 2100, 3},
                                  {W - 64, H - 64, 64, 64}};
        for (const Window& w : windows) {
            SCOPED_TRACE(testing::Message() << r.name << " s=" << s << " window " << w.width << "x"
                                            << w.height << " from " << w.x0 << "," << w.y0);
            // Gives the pixel a window should show. For the window starting at column -5, pixel 2
            // falls on column -3: the in-memory class shows column 0 there, the file-backed one
            // shows 0.
            const auto expected = [&](int i, int j) {
                int x = w.x0 + i, y = w.y0 + j;
                if (repeatsBorder) {
                    x = std::clamp(x, 0, W - 1);
                    y = std::clamp(y, 0, H - 1);
                } else if (x < 0 || y < 0 || x >= W || y >= H) {
                    return 0;
                }
                return int(pixel(whole->getImage(), x, y));
            };
            // Multiplying the working corner by s makes left / s whole again, so no sample is a
            // blend of neighbours. The raster position itself may be fractional: column 37 at
            // factor 2.5 is 92.5.
            const double left = w.x0 * s, top = w.y0 * s;
            LocalPtr byCorner(image->getLocalImage(left, top, w.width, w.height));
            LocalPtr byCentre(image->getLocalImageAt(left + w.width * s / 2,
                                                     top + w.height * s / 2, w.width, w.height));
            for (CFZLocalImage* local : {byCorner.get(), byCentre.get()}) {
                ASSERT_TRUE(local && local->getImage());
                expectGeometry(local, left + w.width * s / 2, top + w.height * s / 2, 0, s);
                int wrong = 0;
                for (int j = 0; j < w.height; ++j)
                    for (int i = 0; i < w.width; ++i)
                        wrong += pixel(local->getImage(), i, j) != expected(i, j);
                EXPECT_EQ(wrong, 0) << (local == byCorner.get() ? "by corner" : "by centre");
            }
        }
    }
}

TEST_P(ImageClass, NonIntegerFactorsFillEveryWorkingPixel)
{
    // ones.tif holds no zero, so every zero is a pixel that was not read.
    for (double s : {1.1, 1.3, 1.7, 0.3, 0.5}) {
        SCOPED_TRACE(testing::Message() << "s=" << s);
        ImagePtr image = open("ones.tif", s);
        // Counts the zero pixels of a window. With a raster that holds none, a row or column
        // missed through rounding of the size or of the scaled position shows up as a count above
        // 0.
        const auto zeros = [](CFZLocalImage* local) {
            const IplImage* pixels = local->getImage();
            int count = 0;
            for (int y = 0; y < pixels->height; ++y)
                for (int x = 0; x < pixels->width; ++x)
                    count += pixel(pixels, x, y) == 0;
            return count;
        };
        EXPECT_EQ(zeros(workingImage(image.get()).get()), 0) << "working image";
        EXPECT_EQ(zeros(LocalPtr(image->getLocalImage(13.5, 17.25, 96, 96)).get()), 0)
            << "bilinear";
    }
}

// Window pixel (i, j) of a straight window at (left, top) is the working
// image's bilinear value at (left / s + i, top / s + j); centred and rotated
// windows sample about (x / s - 0.5, y / s - 0.5): each pixel shows the
// working image where the window's geometry puts its centre.
TEST_P(ImageClass, BilinearReadsShowWhatTheirGeometryDescribes)
{
    struct Raster {
        const char* name;
        std::vector<double> factors;
    };
    // With overviews at s = 3 GDAL reads from the overview at 2, whose grid
    // is not that of a factor of 3.
    const Raster rasters[] = {{"texture.tif", {1, 2, 3, 4}},
                              {"smooth.tif", {1, 2, 3, 4}},
                              {"overviews.tif", {2, 4}}};
    for (const Raster& r : rasters)
        for (double s : r.factors) {
            SCOPED_TRACE(testing::Message() << r.name << " s=" << s);
            ImagePtr image = open(r.name, s);
            LocalPtr whole = workingImage(image.get());
            const auto expectShows = [&](CFZLocalImage* local, double tolerance) {
                // An ASSERT inside a lambda leaves only the lambda, so the test goes on with the
                // next window after a failure here.
                ASSERT_TRUE(local && local->getImage());
                const Agreement a = agreementWithWorkingImage(local, whole->getImage(), s);
                // The number of compared pixels must be the whole window. Otherwise a window lying
                // mostly off the image would pass on the few pixels that could be compared.
                EXPECT_EQ(a.compared, long(local->getImage()->width) * local->getImage()->height);
                EXPECT_LE(a.worst, tolerance);
            };
            const double left = 301.3, top = 207.6, x = 401.3, y = 299.7;
            LocalPtr byCorner(image->getLocalImage(left, top, 40, 30));
            // The centre is half the window away from the corner, in raster pixels: 40 x 30 gives
            // 20 and 15 window pixels, so at s = 2 the corner (301.3, 207.6) has its centre at
            // (341.3, 237.6).
            expectGeometry(byCorner.get(), left + 20 * s, top + 15 * s, 0, s);
            expectShows(byCorner.get(), 1);

            LocalPtr centred(image->getLocalImageAt(x, y, 32, 24));
            expectGeometry(centred.get(), x, y, 0, s);
            expectShows(centred.get(), 1);
            // The same window asked for by its corner: half of 32 x 24 is 16 x 12 window pixels,
            // scaled by s. At s = 2 the column is 401.3 - 32 = 369.3.
            LocalPtr sameByCorner(image->getLocalImage(x - 16 * s, y - 12 * s, 32, 24));
            EXPECT_LE(maxDifference(centred->getImage(), sameByCorner->getImage()), 1);

            // The quadrangle sampler quantises its positions: a smooth raster.
            if (r.name == std::string("texture.tif"))
                continue;
            LocalPtr unturned(image->getRotatedLocalImage(x, y, 0.0, 32, 24));
            EXPECT_LE(maxDifference(unturned->getImage(), centred->getImage()), 1);
            for (double angle : {0.3, -1.2, pi / 2, pi, 2.5}) {
                SCOPED_TRACE(testing::Message() << "angle " << angle);
                // The centre is close to the middle of the raster so that no turned corner leaves
                // it. A 40 x 30 window reaches 25 working pixels from its centre, which fits at s
                // = 4 too, where the whole image is 256 x 192.
                LocalPtr turned(image->getRotatedLocalImage(512.25, 384.5, angle, 40, 30));
                expectGeometry(turned.get(), 512.25, 384.5, std::remainder(angle, 2 * pi), s);
                expectShows(turned.get(), 2);
            }
        }
}

struct Expectation {
    const char* raster;
    std::function<double(int x, int y)> grey;  // of the window's pixel (x, y)
};

/// Reads each raster whole as one window at s = 1 (so that both classes
/// stretch the same samples) and compares every pixel, within a grey level.
void expectGreys(const char* className, const std::vector<Expectation>& cases)
{
    for (const Expectation& c : cases) {
        SCOPED_TRACE(c.raster);
        ImagePtr image = openImage(className, c.raster, 1.0);
        const int w = image->getWidth(), h = image->getHeight();
        LocalPtr local(image->getLocalImage(0, 0, w, h));
        ASSERT_TRUE(local);
        expectGeometry(local.get(), w / 2.0, h / 2.0, 0, 1);
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                wrong += std::abs(pixel(local->getImage(), x, y) - c.grey(x, y)) > 1;
        EXPECT_EQ(wrong, 0);
    }
}

TEST_P(ImageClass, EightAndSixteenBitSamplesAndBandLayouts)
{
    expectGreys(className(),
                {
                    // The integer mean of bands 1 to 3: (10 + 20 + 31) / 3.
                    {"rgb.tif", [](int x, int) { return x < 32 ? 20 : 255; }},
                    {"two.tif", [](int, int) { return 0; }},
                    // 100..1100 stretched: 100 -> 0, 1100 -> 255.
                    {"u16.tif", [](int x, int) { return (x % 11) * 25.5; }},
                    // The sum of three 16-bit bands / 48: 125 beside 0 and 255.
                    {"u16rgb.tif", [](int x, int) { return x < 20 ? 125 : x < 40 ? 0 : 255; }},
                });
    // Gets reaching past the right edge: 0 there, the rest as above.
    for (const char* raster : {"rgb.tif", "u16rgb.tif"}) {
        SCOPED_TRACE(raster);
        ImagePtr image = open(raster, 1.0);
        // Four columns of the window lie on the raster and four past its right edge, so columns 0
        // to 3 show the raster's last ones and columns 4 to 7 must be 0.
        const int left = image->getWidth() - 4;
        dirtyTheHeap(8, 2);
        LocalPtr local(image->getLocalImage(left, 0, 8, 2));
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(pixel(local->getImage(), x, 1), x < 4 ? 255 : 0) << "column " << x;
    }
    // Signed and floating samples keep their order from 0 to 255.
    for (const char* raster : {"int16.tif", "float32.tif"}) {
        SCOPED_TRACE(raster);
        ImagePtr image = open(raster, 1.0);
        LocalPtr local(image->getLocalImage(0, 0, 100, 4));
        const IplImage* pixels = local->getImage();
        EXPECT_EQ(pixel(pixels, 0, 0), 0);
        EXPECT_EQ(pixel(pixels, 99, 0), 255);
        // Neighbours may be equal, since rounding to 256 levels can merge samples. The checks on
        // both ends above keep a window of one constant grey from passing.
        for (int x = 1; x < 100; ++x)
            EXPECT_GE(pixel(pixels, x, 0), pixel(pixels, x - 1, 0)) << x;
    }
}

TEST_P(ImageClass, EveryOtherSampleTypeKeepsItsValues)
{
    // Builds the expected grey of a horizontal ramp whose column last is the brightest; with last
    // = 200, column 100 should be 127.5. The inner lambda copies last because it is still called
    // after ramp has returned.
    const auto ramp = [](int last) {
        return [last](int x, int) { return 255.0 * x / last; };
    };
    // The valid area of the two nodata rasters, columns and rows 4 to 59. The stretch has to run
    // over that area alone: x - 4 goes from 0 to 55, so column 4 is 0 and column 59 is 255, with 0
    // all around.
    const auto inside = [](int x, int y) { return x >= 4 && y >= 4 && x < 60 && y < 60; };
    expectGreys(className(),
                {
                    {"float01.tif", ramp(255)},
                    {"int16wide.tif", ramp(200)},
                    {"uint32.tif", ramp(255)},
                    {"int32.tif", ramp(255)},
                    {"float64.tif", ramp(255)},
                    // Unsigned 16-bit with a nodata value goes the same way.
                    {"nodatau16.tif",
                     [&](int x, int y) { return inside(x, y) ? 255.0 * (x - 4) / 55 : 0; }},
                    {"nodataf32.tif",
                     [&](int x, int y) { return inside(x, y) ? 255.0 * (x - 4) / 55 : 0; }},
                    {"nonfinite.tif",
                     [](int x, int) {
                         // In each group of eight columns, 3, 5 and 6 must read as 0. The others
                         // keep the greys of the plain ramp, so the odd samples must not shift the
                         // stretch. Columns 0 and 63 are outside the skipped ones and hold both
                         // ends of the ramp.
                         const int k = x % 8;
                         return k == 3 || k == 5 || k == 6 ? 0 : 255.0 * x / 63;
                     }},
                    {"allnodata.tif", [](int, int) { return 0; }},
                    {"flat.tif", [](int, int) { return 0; }},
                });

    // Off the raster the pixels are 0 and take no part in the stretch. The
    // file-backed image reads from the corner -10 itself; the in-memory one
    // copies from working column trunc(-10 + 0.5) = -9.
    ImagePtr image = open("float32.tif", 1.0);
    LocalPtr local(image->getLocalImage(-10, 0, 120, 4));
    // One column of difference shows in the greys: window pixel 60 is column 50 for the
    // file-backed class, 128.8, but column 51 for the in-memory one, 131.4. A tolerance of one
    // level tells them apart.
    const int first = std::string(className()) == fileBackedClass ? -10 : -9;
    int wrong = 0;
    for (int x = 0; x < 120; ++x) {
        const int column = x + first;
        const double expected = column < 0 || column > 99 ? 0 : 255.0 * column / 99;
        wrong += std::abs(pixel(local->getImage(), x, 1) - expected) > 1;
    }
    EXPECT_EQ(wrong, 0);

    // Complex samples are refused at open, so no later read has to deal with them.
    for (const char* complex : {"cint16.tif", "cfloat32.tif"}) {
        SCOPED_TRACE(complex);
        EXPECT_FALSE(makeImage(className())->open(imageRaster(complex).c_str(), 1.0));
    }
}

TEST_P(ImageClass, NonFinitePositionsAndAnglesReadAsOutside)
{
    struct Case {
        const char* what;
        std::function<void(CFZImage*, CFZLocalImage*)> read;
    };
    // Each entry makes one coordinate or the angle non-finite, or both coordinates in the infinite
    // corner case, so that a check left out for a single argument is noticed.
    const std::vector<Case> cases = {
        {"NaN corner", [](CFZImage* i, CFZLocalImage* l) { i->readLocalImage(l, nan, 5.0); }},
        {"infinite corner", [](CFZImage* i, CFZLocalImage* l) { i->readLocalImage(l, inf, -inf); }},
        {"NaN centre", [](CFZImage* i, CFZLocalImage* l) { i->readLocalImageAt(l, 5.0, nan); }},
        {"infinite centre", [](CFZImage* i, CFZLocalImage* l) { i->readLocalImageAt(l, -inf, 5.0); }},
        {"rotated NaN centre", [](CFZImage* i, CFZLocalImage* l) { i->readRotatedLocalImage(l, nan, 5, 0.1); }},
        {"rotated -inf centre", [](CFZImage* i, CFZLocalImage* l) { i->readRotatedLocalImage(l, -inf, 104, 0.0); }},
        {"rotated NaN angle", [](CFZImage* i, CFZLocalImage* l) { i->readRotatedLocalImage(l, 50, 50, nan); }},
        {"rotated infinite angle", [](CFZImage* i, CFZLocalImage* l) { i->readRotatedLocalImage(l, 50, 50, inf); }},
    };
    for (double s : {1.0, 4.0}) {
        ImagePtr image = open("texture.tif", s);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << ", s=" << s);
            LocalPtr local = makeLocal(16, 8);
            // The window is filled with a nonzero value first, because here the read has to write
            // zeros. That differs from an image that is not open, which leaves the window
            // untouched.
            fill(local->getImage(), 0x77);
            c.read(image.get(), local.get());
            // Both classes must give 0, also the in-memory one, whose straight reads repeat the
            // border for finite positions off the image.
            EXPECT_TRUE(allEqual(local->getImage(), 0));
        }
        LocalPtr got(image->getRotatedLocalImage(nan, 5, 0.2, 16, 8));
        ASSERT_TRUE(got);
        EXPECT_TRUE(allEqual(got->getImage(), 0));
    }
}

// Windows whose upright bounding box is beyond what one IplImage holds.
TEST_P(ImageClass, LargeRotatedWindowsAreFilled)
{
    struct Case {
        int width;
        double angle;
    };
    // An IplImage keeps its byte count in an int. A 70000 x 1 window turned by 0.785 has an
    // upright box of about 49500 x 49500, or 2.45 billion bytes, and 100000 x 1 at 0.3 gives about
    // 2.8 billion; both exceed 2147483647.
    ImagePtr image = open("smooth.tif", 1.0);
    LocalPtr whole = workingImage(image.get());
    for (const Case& c : {Case{70000, 0.785}, Case{100000, 0.3}}) {
        SCOPED_TRACE(testing::Message() << c.width << " x 1 at " << c.angle);
        LocalPtr local(image->getRotatedLocalImage(512.3, 384.6, c.angle, c.width, 1));
        ASSERT_TRUE(local && local->getImage());
        expectGeometry(local.get(), 512.3, 384.6, c.angle, 1);
        const Agreement a = agreementWithWorkingImage(local.get(), whole->getImage(), 1);
        // Only the stretch crossing the 1024 x 768 raster can be compared. It is about 768 /
        // sin(0.785) = 1086 pixels long in the first case and 1024 / cos(0.3) = 1072 in the
        // second, so 900 leaves some room.
        EXPECT_GT(a.compared, 900);
        EXPECT_LE(a.worst, 2);
    }
}

// A float holds x near 1.9e7 only to the nearest even number.
TEST_P(ImageClass, SubPixelReadsFarFromTheOriginAreExact)
{
    ImagePtr image = open("far.tif", 1.0);
    ASSERT_EQ(image->getWidth(), 20000000);
    // The expected bilinear value in double precision. At (19000001.5, 0.25) the weights are ax =
    // 0.5 and ay = 0.25, whereas a float would turn the column into 19000002 and lose the half.
    // The texture repeats every 4096 columns in this raster, hence the remainder.
    const auto rasterAt = [](double px, double py) {
        const int x = int(std::floor(px)), y = int(std::floor(py));
        const double ax = px - x, ay = py - y;
        const auto v = [](int i, int j) { return fineTexture(i % 4096, j); };
        return (1 - ay) * ((1 - ax) * v(x, y) + ax * v(x + 1, y)) +
               ay * ((1 - ax) * v(x, y + 1) + ax * v(x + 1, y + 1));
    };
    LocalPtr byCorner(image->getLocalImage(19000001.5, 0.25, 64, 1));
    LocalPtr centred(image->getLocalImageAt(19000101.75, 1.0, 64, 1));
    // A window so wide that its own centre lies far from its first pixels.
    LocalPtr wide(image->getLocalImage(1000.5, 0.25, 1 << 25, 1));
    for (CFZLocalImage* local : {byCorner.get(), centred.get(), wide.get()}) {
        double worst = 0;
        // The first 64 pixels are enough. In the wide window they sit near column 1000 while its
        // centre is at 1000.5 + 16777216, so positions worked out from the centre in float would
        // already be off there.
        for (int i = 0; i < 64; ++i) {
            double gx = i + 0.5, gy = 0.5;
            local->localToGlobal(gx, gy);
            worst = std::max(worst,
                             std::abs(pixel(local->getImage(), i, 0) - rasterAt(gx - 0.5, gy - 0.5)));
        }
        EXPECT_LE(worst, 1);
    }
}

// GDAL decodes the tiles of one read on its own threads when the host asks
// for it; its messages from there must not reach the host either.
TEST_P(ImageClass, PrintsNothingWhenGdalDecodesOnItsOwnThreads)
{
    const std::string corrupt = imageRaster("corrupt.tif");
    // The option holds for the whole process, so it is set back to unset below, before the check
    // that may fail.
    CPLSetConfigOption("GDAL_NUM_THREADS", "ALL_CPUS");
    std::string printed;
    {
        StderrCapture capture;
        for (double s : {1.0, 4.0}) {
            ImagePtr image = makeImage(className());
            // Either outcome of the open is accepted, since the damaged raster may be refused at
            // once or only fail in later reads. What counts is that neither way prints anything.
            if (!image->open(corrupt.c_str(), s))
                continue;
            const int w = image->getWidth(), h = image->getHeight();
            LocalPtr(image->getLocalImage(0, 0, w, h));
            LocalPtr(image->getLocalImage(0.5, 0.5, w / 2, h / 2));
            LocalPtr(image->getRotatedLocalImage(100, 100, 0.3, w / 2, h / 2));
        }
        // A message the host sends itself has to come through. It shows that the capture works and
        // that the reads left GDAL's default handler in place; an empty text alone would prove
        // neither.
        CPLError(CE_Warning, CPLE_AppDefined, "the host's own message");
        printed = capture.text();
    }
    CPLSetConfigOption("GDAL_NUM_THREADS", nullptr);
    EXPECT_EQ(printed, "Warning 1: the host's own message\n");
}

// OpenCV's quadrangle sampler refuses images of 32767 pixels or more in
// either direction; working images that long still read.
TEST_P(ImageClass, WorkingImagesBeyond32767PixelsRead)
{
    for (const char* raster : {"wide.tif", "tall.tif"}) {
        SCOPED_TRACE(raster);
        ImagePtr image = open(raster, 1.0);
        const int w = image->getWidth(), h = image->getHeight();
        ASSERT_EQ(std::max(w, h), 40000);
        LocalPtr straight = workingImage(image.get());
        // Centred on the raster, unturned and as large as the image, this window must be the
        // working image itself: its corner works out as w / 2 - w / 2 = 0. The same holds for the
        // bilinear read from 0, 0 below.
        LocalPtr unturned(image->getRotatedLocalImage(w / 2.0, h / 2.0, 0.0, w, h));
        LocalPtr sampled(image->getLocalImage(0.0, 0.0, w, h));
        EXPECT_EQ(maxDifference(unturned->getImage(), straight->getImage()), 0);
        EXPECT_EQ(maxDifference(sampled->getImage(), straight->getImage()), 0);

        // Turned windows far along the long side, and a long turned one.
        const double farX = w > h ? 39000.25 : 32.5, farY = w > h ? 32.5 : 39000.25;
        for (double angle : {0.3, -2.0}) {
            SCOPED_TRACE(angle);
            LocalPtr turned(image->getRotatedLocalImage(farX, farY, angle, 40, 30));
            const Agreement a = agreementWithWorkingImage(turned.get(), straight->getImage(), 1);
            // All 1200 pixels must be on the image. A 40 x 30 window reaches 25 pixels from its
            // centre, and the centre is 32.5 from the edge of the short side and about 1000 from
            // the far end of the long one.
            EXPECT_EQ(a.compared, 40 * 30);
            EXPECT_LE(a.worst, 2);
        }
        LocalPtr longTurned(image->getRotatedLocalImage(w / 2.0 + 0.5, h / 2.0, 0.001, w, h));
        const Agreement a = agreementWithWorkingImage(longTurned.get(), straight->getImage(), 1);
        // Turned by 0.001, the long axis drifts by about 20 pixels at each end, 20000 pixels from
        // the centre. Part of the window leaves the narrow image there, so more than half is asked
        // for and not the whole.
        EXPECT_GT(a.compared, 40000L * 64 / 2);
        EXPECT_LE(a.worst, 2);
    }
}

}  // namespace
