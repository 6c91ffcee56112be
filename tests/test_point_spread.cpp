// The judgement of a tie-point set's spread: which models it can carry, and
// that its threshold holds an order-1 fit to a pixel at the reach.
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "engine/PointSpread.h"

namespace {

using Points = std::vector<std::array<double, 2>>;

/// columns x rows points from (x0, y0), `dx` and `dy` apart.
Points grid(int columns, int rows, double x0, double y0, double dx, double dy)
{
    Points out;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            out.push_back({x0 + c * dx, y0 + r * dy});
    return out;
}

Points joined(Points a, const Points& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct SpreadCase {
    const char* name;
    Points points;
    double reach;
    bool shift, affine, projective;
    /// Part of the reason; empty when the set carries every model.
    const char* reason;
};

class SpreadJudgement : public ::testing::TestWithParam<SpreadCase> {};

TEST_P(SpreadJudgement, CarriesWhatItsGeometryFixes)
{
    const SpreadCase& c = GetParam();
    const fz::Spread s = fz::PointSpread::judge(c.points, c.reach);
    EXPECT_EQ(s.shift, c.shift);
    EXPECT_EQ(s.affine, c.affine);
    EXPECT_EQ(s.projective, c.projective);
    if (*c.reason == '\0')
        EXPECT_TRUE(s.reason.empty()) << s.reason;
    else
        EXPECT_NE(s.reason.find(c.reason), std::string::npos) << s.reason;
    // Never more than asked, and never a model the set does not carry.
    EXPECT_EQ(s.richest(fz::ModelKind::none), fz::ModelKind::none);
    EXPECT_EQ(s.richest(fz::ModelKind::affine),
              c.affine ? fz::ModelKind::affine : fz::ModelKind::none);
    EXPECT_EQ(s.richest(fz::ModelKind::projective),
              c.projective ? fz::ModelKind::projective
                           : (c.affine ? fz::ModelKind::affine : fz::ModelKind::none));
}

const double nan = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Cases, SpreadJudgement,
    ::testing::Values(
        SpreadCase{"well_spread", grid(10, 10, 20, 20, 40, 40), 283, true, true, true, ""},
        // A narrow overlap's one row, on raster coordinates far from 0.
        SpreadCase{"one_row", grid(70, 1, 5000.5, 3000.25, 5, 0), 400, true, false, false,
                   "lie on one line"},
        SpreadCase{"rows_8_by_1_px", grid(9, 2, 200, 200, 1, 1), 400, true, false, false,
                   "(rms) of one line"},
        SpreadCase{"rows_1_px_apart_across_the_raster", grid(35, 2, 10, 200, 11, 1), 400, true,
                   false, false, "(rms) of one line"},
        // Well spread at its own size, but 1300 px from the far corner.
        SpreadCase{"small_cluster_far_reach", grid(3, 3, 0, 0, 50, 50), 1300, true, false,
                   false, "(rms) of one line"},
        SpreadCase{"three_points", Points{{0, 0}, {100, 0}, {0, 100}}, 0, true, true, false,
                   "fewer than the 4"},
        SpreadCase{"four_with_three_on_a_line",
                   Points{{0, 0}, {50, 0}, {100, 0}, {50, 100}}, 0, true, true, false,
                   "all the points but one"},
        SpreadCase{"four_corners", Points{{0, 0}, {100, 0}, {0, 100}, {100, 100}}, 0, true, true,
                   true, ""},
        SpreadCase{"single_point", Points{{10, 10}}, 400, true, false, false,
                   "fewer than the 3"},
        SpreadCase{"one_point_many_times", Points(12, {{10, 10}}), 400, true, false, false,
                   "lie on one line"},
        SpreadCase{"triangle_twice",
                   joined(Points{{0, 0}, {100, 0}, {0, 100}}, Points{{0, 0}, {100, 0}, {0, 100}}),
                   0, true, true, false, "3 distinct points"},
        SpreadCase{"not_a_number", Points{{0, 0}, {100, 0}, {nan, 100}}, 0, false, false, false,
                   "not finite"},
        SpreadCase{"infinite", Points{{0, 0}, {100, 0}, {0, HUGE_VAL}}, 0, false, false, false,
                   "not finite"},
        SpreadCase{"none", Points{}, 0, false, false, false, "no points"}),
    [](const auto& info) { return std::string(info.param.name); });

/// The reach asked about is never shorter than the points' own extent.
TEST(SpreadThreshold, ReachIsAtLeastThePointsExtent)
{
    const Points points = grid(10, 10, 0, 0, 10, 10);
    const fz::Spread near = fz::PointSpread::judge(points, 0);
    const fz::Spread nan = fz::PointSpread::judge(points, std::nan(""));
    const fz::Spread own = fz::PointSpread::judge(points, std::hypot(45, 45));
    EXPECT_DOUBLE_EQ(near.needed, own.needed);
    EXPECT_DOUBLE_EQ(nan.needed, own.needed);
    EXPECT_GT(fz::PointSpread::judge(points, 1000).needed, own.needed);
}

/// Two rows of points `across` px either side of a line, fitted by least
/// squares with the stated point precision: the fit's error at the reach,
/// straight across the line, is the tolerance when the rows are exactly as
/// far apart as the judgement asks, and the judgement puts it on the right
/// side of its threshold.
TEST(SpreadThreshold, HoldsTheOrderOneFitToTheToleranceAtTheReach)
{
    const double reach = 400, sigma = fz::PointSpread::pointPrecision;
    Points points = joined(grid(10, 1, -200, -1, 40, 0), grid(10, 1, -200, 1, 40, 0));
    const double needed = fz::PointSpread::judge(points, reach).needed;
    for (auto& p : points)
        p[1] *= needed;  // rows at +-needed: rms distance from the line `needed`
    const fz::Spread at = fz::PointSpread::judge(points, reach);
    EXPECT_NEAR(at.across, needed, 1e-9 * needed);

    std::mt19937 random(1234u);
    std::normal_distribution<double> noise(0, sigma);
    double squares = 0;
    const int trials = 4000;
    for (int t = 0; t < trials; ++t) {
        // x' = a x + b y + c and likewise y', from points with noisy targets.
        cv::Mat design(int(points.size()), 3, CV_64F), targets(int(points.size()), 2, CV_64F);
        for (int i = 0; i < design.rows; ++i) {
            design.at<double>(i, 0) = points[std::size_t(i)][0];
            design.at<double>(i, 1) = points[std::size_t(i)][1];
            design.at<double>(i, 2) = 1;
            targets.at<double>(i, 0) = points[std::size_t(i)][0] + noise(random);
            targets.at<double>(i, 1) = points[std::size_t(i)][1] + noise(random);
        }
        cv::Mat fit;
        ASSERT_TRUE(cv::solve(design, targets, fit, cv::DECOMP_SVD));
        // The prediction at (0, reach) against the truth (0, reach).
        const double ex = fit.at<double>(1, 0) * reach + fit.at<double>(2, 0);
        const double ey = fit.at<double>(1, 1) * reach + fit.at<double>(2, 1) - reach;
        squares += ex * ex + ey * ey;
    }
    const double rms = std::sqrt(squares / trials);
    EXPECT_NEAR(rms, fz::PointSpread::cornerTolerance, 0.05);
    for (auto& p : points)
        p[1] *= 1.001;
    EXPECT_TRUE(fz::PointSpread::judge(points, reach).affine);
    for (auto& p : points)
        p[1] *= 0.9;
    EXPECT_FALSE(fz::PointSpread::judge(points, reach).affine);
}

}  // namespace
