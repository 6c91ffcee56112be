// The grid rule the single job and the dataset's plan share, as a pure
// function of the pair's sizes, mapping, factor and windows.
#include <cmath>
#include <set>
#include <utility>

#include <gtest/gtest.h>

#include "engine/PointGrid.h"

namespace {

fz::GridFrame frameOf(double w1, double h1, double w2, double h2, double dx, double dy,
                      double factor, int tw, int th)
{
    fz::GridFrame f;
    f.firstWidth = w1;
    f.firstHeight = h1;
    f.secondWidth = w2;
    f.secondHeight = h2;
    f.mapping = fz::PlaneMap({1, 0, dx, 0, 1, dy, 0, 0, 1});
    f.factor = factor;
    f.templateWidth = tw;
    f.templateHeight = th;
    return f;
}

TEST(PointGrid, CountsOnFactorMultiplesInsideTheRegion)
{
    struct Case {
        const char* name;
        fz::GridFrame frame;
        fz::GridLayout layout;
        std::size_t points;
    };
    const Case cases[] = {
        // A 350 x 520 overlap: the second raster shifted by (-300, 0).
        {"350 x 520, 10 x 10", frameOf(650, 520, 650, 520, -300, 0, 1, 96, 96), {10, 10, 0}, 100},
        {"350 x 520, 20 x 20", frameOf(650, 520, 650, 520, -300, 0, 1, 96, 96), {20, 20, 0}, 400},
        {"350 x 520, factor 2", frameOf(650, 520, 650, 520, -300, 0, 2, 48, 48), {10, 10, 0}, 100},
        {"350 x 520, factor 3", frameOf(650, 520, 650, 520, -300.5, 0.25, 3, 32, 32), {7, 9, 0}, 63},
        // An odd template's centre lies half-way between multiples, so that
        // its edges still fall on working pixels' edges.
        {"odd 33 x 49, factor 2", frameOf(650, 520, 650, 520, -300, 0, 2, 33, 49), {6, 6, 0}, 36},
        // Just one template and its slacks (2 + 8) across: 2 x 2 points all
        // the same.
        {"106 across, 2 x 2", frameOf(400, 400, 400, 400, -294, 0, 1, 96, 96), {2, 2, 0}, 4},
        {"105 across", frameOf(400, 400, 400, 400, -295, 0, 1, 96, 96), {2, 2, 0}, 0},
        {"no overlap", frameOf(400, 400, 400, 400, -400, 0, 1, 96, 96), {2, 2, 0}, 0},
        // Every 50 px over a region 350 - 106 = 244 px across and 414 down.
        {"spacing 50", frameOf(650, 520, 650, 520, -300, 0, 1, 96, 96), {10, 10, 50}, 5 * 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fz::Grid grid = fz::layGrid(c.frame, c.layout, 1e6);
        ASSERT_EQ(grid.points.size(), c.points);
        double box[4];
        if (c.points == 0) {
            EXPECT_NE(grid.failure, fz::GridFailure::none);
            continue;
        }
        ASSERT_TRUE(fz::gridRegion(c.frame, box));
        std::set<double> columns;
        for (const auto& p : grid.points) {
            const double s = c.frame.factor;
            // The template's corner on a multiple of the factor.
            EXPECT_EQ(std::fmod(p[0] - s * c.frame.templateWidth / 2, s), 0) << p[0];
            EXPECT_EQ(std::fmod(p[1] - s * c.frame.templateHeight / 2, s), 0) << p[1];
            EXPECT_GE(p[0], box[0] - 1e-9);
            EXPECT_LE(p[0], box[2] + 1e-9);
            EXPECT_GE(p[1], box[1] - 1e-9);
            EXPECT_LE(p[1], box[3] + 1e-9);
            EXPECT_TRUE(fz::templateFits(c.frame, p[0], p[1]));
            columns.insert(p[0]);
        }
        // The grid reaches the region's edges, to the nearest multiple inside.
        if (c.layout.spacing == 0 && columns.size() > 1) {
            EXPECT_LT(*columns.begin() - box[0], c.frame.factor);
            EXPECT_LT(box[2] - *columns.rbegin(), c.frame.factor);
        }
    }
}

TEST(PointGrid, ATurnedOverlapKeepsEveryPointWhoseTemplateFits)
{
    // The second raster turned by 3 degrees about its centre.
    fz::GridFrame f = frameOf(512, 512, 512, 512, 0, 0, 1, 64, 64);
    const double a = 3 * std::acos(-1.0) / 180, c = std::cos(a), s = std::sin(a);
    f.mapping = fz::PlaneMap({c, -s, 256 - (c * 256 - s * 256), s, c, 256 - (s * 256 + c * 256),
                              0, 0, 1});
    const fz::Grid grid = fz::layGrid(f, {5, 5, 0}, 1e6);
    EXPECT_EQ(grid.points.size(), 25u);
    for (const auto& p : grid.points)
        EXPECT_TRUE(fz::templateFits(f, p[0], p[1]));
}

TEST(PointGrid, NarrowStripsShrinkTheWindowsAlongThemDownToTheLeast)
{
    struct Case {
        const char* name;
        double dx, dy;
        bool fits, shrunk;
        int templateWidth, templateHeight, searchWidth, searchHeight, wouldFit;
    };
    const Case cases[] = {
        {"wide enough", -250, 0, true, false, 96, 96, 160, 160, 0},
        // The template cut to the strip less both slacks (2 + 8) and a pixel.
        {"60 px tall strip", 0, -340, true, true, 96, 49, 160, 113, 0},
        {"40 px wide strip", -360, 10, true, true, 29, 96, 93, 160, 0},
        {"35 px: the least", -365, 0, true, true, 24, 96, 88, 160, 0},
        {"34 px", -366, 0, false, false, 96, 96, 160, 160, 23},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fz::GridFrame frame = frameOf(400, 400, 400, 400, c.dx, c.dy, 1, 96, 96);
        const fz::WindowFit fit = fz::fitWindows(frame, 160, 160);
        EXPECT_EQ(fit.fits, c.fits);
        EXPECT_EQ(fit.shrunk, c.shrunk);
        EXPECT_EQ(fit.templateWidth, c.templateWidth);
        EXPECT_EQ(fit.templateHeight, c.templateHeight);
        EXPECT_EQ(fit.searchWidth, c.searchWidth);
        EXPECT_EQ(fit.searchHeight, c.searchHeight);
        if (!c.fits) {
            EXPECT_EQ(fit.wouldFit, c.wouldFit);
        }
    }
}

}  // namespace
