// The parabola peak fit: the offset from nine values, and refinement on a
// float surface.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include <opencv2/core/core_c.h>
#include <gtest/gtest.h>

#include "CFZParabolaPeak.h"

namespace {

// Feeds the fit nine hand-picked values, then whole synthetic surfaces, and compares the offset
// with the vertex worked out by hand. calOffset is checked alone first; run is then checked on
// paraboloids whose vertex sits a known fraction of a pixel from the pixel read. Rejected input
// must leave the caller's numbers as they were, so the tests preload outputs with recognisable
// values. The NaN constant here serves both as a bad surface value and as a bad position.
const double nan = std::numeric_limits<double>::quiet_NaN();

TEST(ParabolaPeak, OffsetOfNineValues)
{
    // The nine values are row by row. The expected dx follows from the column sums L, C, R as (L -
    // R) / (2 (L - 2C + R)), and dy likewise from the row sums. For the skewed peak the columns
    // give 1.5, 2.6, 2.0, so dx = -0.5 / -3.4 = 0.147059; the rows give 2.1, 2.4, 1.6, so dy = 0.5
    // / -2.2 = -0.227273.
    struct Case {
        const char* what;
        double values[9];
        bool accepted;
        double dx, dy;
    };
    // Rejection on one axis is enough. Identical rows have no curvature along y though x peaks
    // well, and the ramp has none along x. Column means 1, 0.9, 0 put the vertex at 1 / -1.6 =
    // -0.625, beyond 0.6, even when the rows are curved.
    const Case cases[] = {
        {"symmetric peak", {1, 2, 1, 2, 4, 2, 1, 2, 1}, true, 0, 0},
        {"skewed peak", {0.5, 0.9, 0.7, 0.6, 1.0, 0.8, 0.4, 0.7, 0.5}, true, 0.147059, -0.227273},
        {"valley within reach", {4, 3, 5, 3, 1, 4, 5, 4, 6}, true, -3 / 22.0, -3 / 22.0},
        // Columns 0, 1, 12 put the vertex exactly at -0.6, which is accepted.
        {"vertex at -0.6", {-1, 0, 11, 2, 3, 14, -1, 0, 11}, true, -0.6, 0},
        {"vertex just past -0.6", {-1, 0, 10.99, 2, 3, 13.99, -1, 0, 10.99}, false, 0, 0},
        {"uniform", {5, 5, 5, 5, 5, 5, 5, 5, 5}, false, 0, 0},
        {"identical rows", {1, 3, 2, 1, 3, 2, 1, 3, 2}, false, 0, 0},
        {"ramp along x", {0, 3, 6, 3, 6, 9, 0, 3, 6}, false, 0, 0},
        {"column means 1, 0.9, 0", {1, 0.9, 0, 1, 0.9, 0, 1, 0.9, 0}, false, 0, 0},
        {"column means 1, 0.9, 0 with curved rows", {1, 0.8, 0, 1.5, 1.6, 0.3, 0.5, 0.3, -0.3},
         false, 0, 0},
        {"not a number", {1, 2, 1, 2, nan, 2, 1, 2, 1}, false, 0, 0},
    };
    CFZParabolaPeak peak;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        double values[9];
        std::copy(c.values, c.values + 9, values);
        // Values no accepted case produces, so a write on rejection shows up.
        double dx = 42, dy = -42;
        ASSERT_EQ(peak.calOffset(values, dx, dy), c.accepted);
        if (c.accepted) {
            EXPECT_NEAR(dx, c.dx, 1e-5);
            EXPECT_NEAR(dy, c.dy, 1e-5);
        } else {
            EXPECT_EQ(dx, 42);
            EXPECT_EQ(dy, -42);
        }
    }
    double dx = 7, dy = 7;
    EXPECT_FALSE(peak.calOffset(nullptr, dx, dy));
    EXPECT_EQ(dx, 7);
}

/// A surface of width x height floats, a paraboloid with its vertex at
/// (px, py).
IplImage* paraboloid(int width, int height, double px, double py)
{
    // The caller releases the surface. Being quadratic in x and y separately, it keeps its vertex
    // under the column and row sums, so the fit should return it up to float rounding.
    IplImage* surface = cvCreateImage(cvSize(width, height), IPL_DEPTH_32F, 1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            reinterpret_cast<float*>(surface->imageData + y * surface->widthStep)[x] =
                float(1 - 0.01 * ((x - px) * (x - px) + 2 * (y - py) * (y - py)));
    return surface;
}

TEST(ParabolaPeak, RunAcceptsPositionsOffTheBorderAndAddsTheOffset)
{
    struct Case {
        double x, y;
        bool accepted;
    };
    // A 20 x 10 surface: x from 1 to 18 and y from 1 to 8 are accepted.
    const Case cases[] = {
        {1, 4, true},      {18, 4, true},      {0.999, 4, false}, {18.001, 4, false},
        {19, 4, false},    {-3, 4, false},     {5, 1, true},      {5, 8, true},
        {5, 0.999, false}, {5, 8.001, false},  {nan, 4, false},   {5, nan, false},
        {5.7, 3.2, true},  {18.0, 8.0, true},
    };
    for (const Case& c : cases) {
        // An int conversion of NaN is undefined, so a NaN coordinate gets a surface built around
        // pixel 5 or 4 instead.
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        // The vertex lies 0.25 right of and 0.125 above the pixel read.
        const int ix = std::isfinite(c.x) ? int(c.x) : 5, iy = std::isfinite(c.y) ? int(c.y) : 4;
        IplImage* surface = paraboloid(20, 10, ix + 0.25, iy - 0.125);
        DPOINT2D point{0x0123456789ABCDEFLL, c.x, c.y};
        ASSERT_EQ(CFZParabolaPeak().run(surface, point), c.accepted);
        EXPECT_EQ(point.reserved, 0x0123456789ABCDEFLL);
        if (c.accepted) {
            // The offset is added to the position given, not to the pixel it truncates to: 5.7
            // reads pixel 5 and comes back as 5.95.
            EXPECT_NEAR(point.x, c.x + 0.25, 1e-4);
            EXPECT_NEAR(point.y, c.y - 0.125, 1e-4);
        } else if (!std::isnan(c.x) && !std::isnan(c.y)) {
            // NaN never equals itself, so the unchanged check is skipped for those cases.
            EXPECT_EQ(point.x, c.x);
            EXPECT_EQ(point.y, c.y);
        }
        cvReleaseImage(&surface);
    }
    static_assert(sizeof(DPOINT2D) == 24 && offsetof(DPOINT2D, x) == 8,
                  "DPOINT2D carries 8 reserved bytes before x");
}

TEST(ParabolaPeak, RunRefusesWhatIsNotAFloatSurface)
{
    IplImage* bytes = cvCreateImage(cvSize(20, 10), IPL_DEPTH_8U, 1);
    IplImage* twoChannels = cvCreateImage(cvSize(20, 10), IPL_DEPTH_32F, 2);
    // A header alone has no pixel buffer, so its imageData is null; it also needs its own release
    // call below.
    IplImage* header = cvCreateImageHeader(cvSize(20, 10), IPL_DEPTH_32F, 1);
    // Two pixels a side leave no room for the 3 x 3 neighbourhood.
    IplImage* tiny = paraboloid(2, 2, 0.5, 0.5);
    for (IplImage* surface : {bytes, twoChannels, header, tiny, static_cast<IplImage*>(nullptr)}) {
        // Position (1, 1) is acceptable on a 20 x 10 surface, so there the refusal must come from
        // the surface itself.
        DPOINT2D point{0, 1, 1};
        EXPECT_FALSE(CFZParabolaPeak().run(surface, point));
        EXPECT_EQ(point.x, 1);
        EXPECT_EQ(point.y, 1);
    }
    cvReleaseImage(&bytes);
    cvReleaseImage(&twoChannels);
    cvReleaseImageHeader(&header);
    cvReleaseImage(&tiny);
}

}  // namespace
