// Windows of one raster cut in another's frame: a frame that only shifts is
// moved to whole pixels so that the window is the raster's pixels copied.
#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

#include "FZTiePoints.h"
#include "TestRasters.h"
#include "engine/WarpedWindow.h"

namespace {

TEST(WarpedWindow, WholePixelShiftOnlyForFramesThatShift)
{
    struct Case {
        const char* name;
        fz::PlaneMap frame;
        double factor;
        bool shifts;
        double dx, dy;
    };
    const double c = std::cos(0.01), s = std::sin(0.01);
    const Case cases[] = {
        {"whole already", fz::PlaneMap::scaleAndShift(1, 12, -7), 1, true, 0, 0},
        {"a fraction", fz::PlaneMap::scaleAndShift(1, 12.3, -7.8), 1, true, -0.3, -0.2},
        {"half way", fz::PlaneMap::scaleAndShift(1, 0.5, 0), 1, true, 0.5, 0},
        {"factor 2", fz::PlaneMap::scaleAndShift(2, 5.0, 3.2), 2, true, 1.0, 0.8},
        {"scaled unlike the factor", fz::PlaneMap::scaleAndShift(1.01, 12.3, 0), 1, false, 0, 0},
        {"turned", fz::PlaneMap({c, -s, 12.3, s, c, 4, 0, 0, 1}), 1, false, 0, 0},
        {"perspective", fz::PlaneMap({1, 0, 12.3, 0, 1, 4, 1e-4, 0, 1}), 1, false, 0, 0},
        {"not finite", fz::PlaneMap::scaleAndShift(1, NAN, 0), 1, false, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        double dx = 9, dy = 9;
        EXPECT_EQ(fz::WarpedWindow::wholePixelShift(k.frame, k.factor, dx, dy), k.shifts);
        EXPECT_NEAR(dx, k.dx, 1e-9);
        EXPECT_NEAR(dy, k.dy, 1e-9);
    }
}

// Both classes, on the raster and at its corner, where the straight window
// the cut is copied from reaches off the raster.
TEST(WarpedWindow, AShiftedFrameMovedToWholePixelsCopiesThePixels)
{
    fztest::TempFolder dir;
    const std::string path = dir.file("texture.tif");
    fztest::RasterLayout layout;
    layout.width = layout.height = 200;
    fztest::writeRaster(path, layout, [](int, int x, int y) { return fztest::texture(x, y); });
    struct Corner {
        double x, y;     // working pixels, before the move to whole ones
        int left, top;   // the whole working pixels moved to
    };
    const Corner corners[] = {{40.3, 31.6, 40, 32}, {0.2, 0.4, 0, 0}};
    for (const char* imageClass : {"CFZImage_Memory", "CFZImage_GDAL"})
        for (const double factor : {1.0, 2.0, 3.0})
            for (const Corner& at : corners) {
                SCOPED_TRACE(testing::Message() << imageClass << " s=" << factor << " at "
                                                << at.x << "," << at.y);
                fz::ImageHandle image = fz::openImage(imageClass, path, factor);
                ASSERT_TRUE(image);
                fz::PlaneMap frame =
                    fz::PlaneMap::scaleAndShift(factor, at.x * factor, at.y * factor);
                double dx = 0, dy = 0;
                ASSERT_TRUE(fz::WarpedWindow::wholePixelShift(frame, factor, dx, dy));
                frame = fz::PlaneMap::scaleAndShift(1, dx, dy).after(frame);
                fz::LocalImageHandle window = fz::makeLocalImage(24, 16);
                fz::LocalImageHandle straight = fz::makeLocalImage(24, 16);
                ASSERT_TRUE(window && straight);
                fz::WarpedWindow warped;
                ASSERT_TRUE(warped.cut(*image, factor, frame, *window));
                image->readLocalImage(straight.get(), at.left * factor, at.top * factor);
                const cv::Mat a = fz::pixelView(*window), b = fz::pixelView(*straight);
                EXPECT_EQ(cv::countNonZero(a != b), 0);
            }
}

}  // namespace
