// The matchers on windows cut from rasters written here, where the true
// offset of the template is known: whole pixels at angles and factors, and
// sub-pixel shifts from whole-pixel offsets at s = 4.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "MatchProbe.h"
#include "TestRasters.h"

using namespace fztest;

namespace {

const double pi = 3.14159265358979323846;

class MatchOnRasters : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = new TempFolder();
        writeRaster(folder->file("noise.tif"), RasterLayout{640, 640},
                    [](int, int x, int y) { return texture(x, y); });
        writeShiftedScenes(*folder);
    }
    static void TearDownTestSuite()
    {
        delete folder;
        folder = nullptr;
    }

    static ImagePtr open(const std::string& name, double factor)
    {
        ImagePtr image = makeImage();
        EXPECT_TRUE(image->open(folder->file(name).c_str(), factor));
        return image;
    }

    static TempFolder* folder;
};

TempFolder* MatchOnRasters::folder = nullptr;

struct Offset {
    int column, row;
};
const Offset wholeOffsets[] = {{0, 0}, {64, 64}, {17, 41}, {40, 3}, {5, 60}, {33, 32}};

TEST_F(MatchOnRasters, WholePixelOffsetsAreFoundExactly)
{
    for (double s : {1.0, 2.0}) {
        ImagePtr image = open("noise.tif", s);
        const int left = 100, top = 80;
        LocalPtr search(image->getLocalImage(left, top, 128, 128));
        for (const Offset& o : wholeOffsets) {
            // At s = 2 a corner an even number of pixels on reads the same
            // working pixels.
            LocalPtr templ(image->getLocalImage(int(left + s * o.column), int(top + s * o.row),
                                                64, 64));
            const double x = left + s * (o.column + 32), y = top + s * (o.row + 32);
            for (const char* name : {templateName, pyramidName}) {
                SCOPED_TRACE(testing::Message() << name << ", s " << s << ", offset "
                                                << o.column << ", " << o.row);
                MATCH_POINT result = sentinelResult();
                makeMatcher(name)->match(templ.get(), search.get(), result, false);
                EXPECT_GT(result.coefficient, 0.999);
                EXPECT_NEAR(result.x, x, 1e-9);
                EXPECT_NEAR(result.y, y, 1e-9);

                // Refined, the exact placement moves by little; a placement on
                // the border of the template matcher's surface is rejected,
                // while the pyramid's last surface is centred on it.
                result = sentinelResult();
                makeMatcher(name)->match(templ.get(), search.get(), result, true);
                const bool onBorder = o.column % 64 == 0 || o.row % 64 == 0;
                if (name == templateName && onBorder) {
                    EXPECT_EQ(result.coefficient, 0.0);
                } else {
                    EXPECT_GT(result.coefficient, 0.999);
                    EXPECT_NEAR(result.x, x, 0.2 * s);
                    EXPECT_NEAR(result.y, y, 0.2 * s);
                }
            }
        }
    }
}

TEST_F(MatchOnRasters, RotatedWindowsAreFoundAtTheirCentres)
{
    // Both windows turned by the same angle, the template centred on the
    // point that a whole-pixel placement in the search window has.
    ImagePtr image = open("noise.tif", 1.0);
    for (double angle : {0.3, -1.1, 2.5, pi / 2}) {
        LocalPtr search(image->getRotatedLocalImage(320, 310, angle, 128, 128));
        for (const Offset& o : wholeOffsets) {
            double x = o.column + 32, y = o.row + 32;
            expectedGlobal(128, 128, 320, 310, angle, 1, x, y);
            LocalPtr templ(image->getRotatedLocalImage(x, y, angle, 64, 64));
            for (const char* name : {templateName, pyramidName}) {
                SCOPED_TRACE(testing::Message() << name << ", angle " << angle << ", offset "
                                                << o.column << ", " << o.row);
                MATCH_POINT result = sentinelResult();
                makeMatcher(name)->match(templ.get(), search.get(), result, false);
                EXPECT_GT(result.coefficient, 0.99);
                EXPECT_NEAR(result.x, x, 1e-6);
                EXPECT_NEAR(result.y, y, 1e-6);
            }
        }
    }
}

TEST_F(MatchOnRasters, PositionsFollowTheSearchWindowsAngleAndFactor)
{
    // A rotated window read at s = 2; the template is a block of its pixels.
    ImagePtr image = open("noise.tif", 2.0);
    const double angle = 0.7;
    LocalPtr search(image->getRotatedLocalImage(330, 290, angle, 128, 128));
    for (const Offset& o : wholeOffsets) {
        LocalPtr templ = cutWindow(search.get(), o.column, o.row, 64, 64);
        double x = o.column + 32, y = o.row + 32;
        expectedGlobal(128, 128, 330, 290, angle, 2, x, y);
        for (const char* name : matcherNames) {
            SCOPED_TRACE(testing::Message() << name << ", offset " << o.column << ", " << o.row);
            MATCH_POINT result = sentinelResult();
            makeMatcher(name)->match(templ.get(), search.get(), result, false);
            EXPECT_GT(result.coefficient, 0.99);
            EXPECT_NEAR(result.x, x, 1e-9);
            EXPECT_NEAR(result.y, y, 1e-9);
        }
    }
}

TEST_F(MatchOnRasters, SubPixelShiftsAtFactorFour)
{
    // At s = 4 a raster whose scene lies d full-resolution pixels on gives
    // the scene shifted by d / 4 of a working pixel.
    ImagePtr image = open("smooth.tif", 4.0);
    const int left = 120, top = 96;  // on the working grid
    LocalPtr search(image->getLocalImage(left, top, 128, 128));
    struct Shift {
        int column, row, dx, dy;
    };
    const Shift shifts[] = {{20, 30, 0, 0}, {20, 30, 1, 0}, {20, 30, 2, 3}, {33, 17, 3, 1},
                            {41, 40, 1, 2}, {27, 22, 3, 3}, {30, 35, 0, 2}};
    for (const Shift& c : shifts) {
        ImagePtr shifted = open(shiftedScene(c.dx, c.dy), 4.0);
        LocalPtr templ(
            shifted->getLocalImage(left + 4 * c.column, top + 4 * c.row, 64, 64));
        const double x = left + 4 * c.column + c.dx + 128;
        const double y = top + 4 * c.row + c.dy + 128;
        struct Run {
            const char* name;
            bool refine;
            double tolerance;
        };
        // Quarter pixels exactly; the parabola fit within 0.05 working pixel.
        for (const Run& run : {Run{subPixelName, false, 1e-9}, Run{subPixelName, true, 1e-9},
                               Run{templateName, true, 0.2}}) {
            SCOPED_TRACE(testing::Message() << run.name << ", refine " << run.refine << ", "
                                            << c.column << "+" << c.dx << "/4, " << c.row
                                            << "+" << c.dy << "/4");
            MATCH_POINT result = sentinelResult();
            makeMatcher(run.name)->match(templ.get(), search.get(), result, run.refine);
            EXPECT_GT(result.coefficient, 0.95);
            EXPECT_NEAR(result.x, x, run.tolerance);
            EXPECT_NEAR(result.y, y, run.tolerance);
        }
    }
}

TEST_F(MatchOnRasters, SubPixelShiftsOfTurnedWindows)
{
    // Both windows turned by the same angle at s = 4, the template centred a
    // whole number of quarter pixels along the search window's own axes from
    // a pixel centre of it: the shift lies in window coordinates, and the
    // result comes back through the search window's geometry.
    ImagePtr image = open("smooth.tif", 4.0);
    const double angle = 0.4, cx = 400, cy = 390;
    LocalPtr search(image->getRotatedLocalImage(cx, cy, angle, 128, 128));
    struct Shift {
        int column, row, dx, dy;
    };
    const Shift shifts[] = {{20, 30, 0, 0}, {20, 30, 1, 0}, {33, 17, 3, 1}, {27, 22, 2, 3}};
    for (const Shift& c : shifts) {
        double x = c.column + 32 + c.dx * 0.25, y = c.row + 32 + c.dy * 0.25;
        expectedGlobal(128, 128, cx, cy, angle, 4, x, y);
        LocalPtr templ(image->getRotatedLocalImage(x, y, angle, 64, 64));
        struct Run {
            const char* name;
            bool refine;
            double tolerance;  // full-resolution pixels
        };
        for (const Run& run : {Run{subPixelName, false, 1e-6}, Run{templateName, true, 0.2}}) {
            SCOPED_TRACE(testing::Message() << run.name << ", " << c.column << "+" << c.dx
                                            << "/4, " << c.row << "+" << c.dy << "/4");
            MATCH_POINT result = sentinelResult();
            makeMatcher(run.name)->match(templ.get(), search.get(), result, run.refine);
            EXPECT_GT(result.coefficient, 0.95);
            EXPECT_NEAR(result.x, x, run.tolerance);
            EXPECT_NEAR(result.y, y, run.tolerance);
        }
    }
}

// Two rasters of one scene, the second turned by theta about a known point:
// a template cut from the second at the opposite angle lines up with the
// first, and its centre's place in the first is known exactly. Down-scaled
// reads whose working pixels lie off the centres their geometry gives them
// shift the two images by different amounts in the scene (the second's
// shift is turned), which the match then carries as a bias.
TEST_F(MatchOnRasters, TurnedPairFromOneSceneMatchesWithoutBiasAtFactorFour)
{
    const double theta = 2.0, s = 4;
    const double cx = 400, cy = 400;  // the turn's centre, in both rasters
    // Scene point (u, v) has the texture's value at (u - 0.5, v - 0.5):
    // pixel (p, q) of the first raster holds the scene at its centre.
    const auto scene = [](double u, double v) { return textureAt(u - 0.5, v - 0.5, 16, 128); };
    // Where point (x, y) of the second raster lies in the first.
    const auto inFirst = [&](double x, double y, double& u, double& v) {
        const double dx = x - cx, dy = y - cy;
        u = cx + std::cos(theta) * dx - std::sin(theta) * dy;
        v = cy + std::sin(theta) * dx + std::cos(theta) * dy;
    };
    // The pair without overviews, and with average overviews, from which
    // GDAL serves the same box means.
    const auto writePair = [&](const std::string& suffix, bool overviews) {
        const std::string first = folder->file("scene" + suffix + ".tif");
        const std::string second = folder->file("turned" + suffix + ".tif");
        writeRaster(first, RasterLayout{800, 800},
                    [&](int, int x, int y) { return std::lround(scene(x + 0.5, y + 0.5)); });
        writeRaster(second, RasterLayout{800, 800}, [&](int, int x, int y) {
            double u = 0, v = 0;
            inFirst(x + 0.5, y + 0.5, u, v);
            return std::lround(scene(u, v));
        });
        if (overviews) {
            addAverageOverviews(first);
            addAverageOverviews(second);
        }
        return std::pair{first, second};
    };
    const std::pair<std::string, std::string> pairs[] = {writePair("", false),
                                                         writePair("_ov", true)};
    for (const char* className : {"CFZImage_GDAL", "CFZImage_Memory"})
        for (const auto& [first, second] : pairs) {
            SCOPED_TRACE(testing::Message() << className << " " << first);
            ImagePtr firstImage = makeImage(className), secondImage = makeImage(className);
            ASSERT_TRUE(firstImage->open(first.c_str(), s));
            ASSERT_TRUE(secondImage->open(second.c_str(), s));
            double sumX = 0, sumY = 0, worst = 0;
            int count = 0;
            // Template centres spread over the sub-pixel offsets.
            for (int i = 0; i < 7; ++i)
                for (int j = 0; j < 7; ++j) {
                    const double x = 330 + 21.37 * i, y = 335 + 19.71 * j;
                    double u = 0, v = 0;
                    inFirst(x, y, u, v);
                    LocalPtr templ(secondImage->getRotatedLocalImage(x, y, -theta, 24, 24));
                    // A search window on the working grid, 8 working pixels
                    // either way around the truth.
                    const int left = int(std::floor((u - 20 * s) / s)) * int(s);
                    const int top = int(std::floor((v - 20 * s) / s)) * int(s);
                    LocalPtr search(firstImage->getLocalImage(left, top, 40, 40));
                    MATCH_POINT result = sentinelResult();
                    makeMatcher(templateName)->match(templ.get(), search.get(), result, true);
                    ASSERT_GT(result.coefficient, 0.95) << "template at " << x << ", " << y;
                    const double errorX = (result.x - u) / s, errorY = (result.y - v) / s;
                    sumX += errorX;
                    sumY += errorY;
                    worst = std::max({worst, std::abs(errorX), std::abs(errorY)});
                    ++count;
                }
            // In working pixels: the mean error, and the largest.
            EXPECT_LT(worst, 0.2);
            EXPECT_LT(std::abs(sumX / count), 0.02);
            EXPECT_LT(std::abs(sumY / count), 0.02);
        }
}

}  // namespace
