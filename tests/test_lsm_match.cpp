// The least-squares matcher and the two cross-band matchers (orientation
// and crossband): known sub-pixel shifts, hostile windows, bands with other
// contrast, unrelated textures, and the precision they report.
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core/core_c.h>
#include <gtest/gtest.h>

#include "FZMatchPrecision.h"
#include "MatchProbe.h"
#include "TestRasters.h"

using namespace fztest;

namespace {

const char* const lsmName = "CFZImageBlockMatch_lsm";
const char* const orientationName = "CFZImageBlockMatch_orientation";
const char* const crossBandName = "CFZImageBlockMatch_crossBand";
const char* const newNames[] = {lsmName, orientationName, crossBandName};

/// A scene that is exactly known between pixels: a few plane waves, 8-bit.
double planeWaves(double x, double y)
{
    return 128 + 40 * std::cos(0.61 * x + 0.23 * y + 0.4) + 30 * std::cos(-0.17 * x + 0.52 * y) +
           25 * std::cos(0.35 * x - 0.41 * y + 1.3) + 20 * std::cos(0.9 * x + 0.8 * y + 2.1);
}

/// The pixel of a window whose pixel (0, 0) is centred on scene point
/// (x0 + 0.5, y0 + 0.5).
PixelFunction sampled(double x0, double y0, double (*scene)(double, double))
{
    return [=](int x, int y) {
        return int(
            std::lround(std::fmin(255.0, std::fmax(0.0, scene(x0 + x + 0.5, y0 + y + 0.5)))));
    };
}

struct Shift {
    double dx, dy;
};

TEST(LeastSquaresMatch, FindsSubPixelShiftsOfPlaneWaves)
{
    // The template shows the scene from (left + dx, top + dy): its centre lies
    // there plus half its size in the search window.
    LocalPtr search = makeWindow(64, 64, sampled(0, 0, planeWaves), 500, 400, 0, 1);
    const Shift shifts[] = {{0, 0},      {0.25, 0},   {0.5, 0.5},  {1.0 / 3, 2.0 / 3},
                            {0.75, 0.1}, {-0.4, 0.3}, {0.9, -0.45}};
    for (bool affine : {false, true})
        for (const Shift& s : shifts) {
            SCOPED_TRACE(testing::Message()
                         << "affine " << affine << ", shift " << s.dx << ", " << s.dy);
            const int left = 20, top = 17;
            LocalPtr templ = makeWindow(25, 25, sampled(left + s.dx, top + s.dy, planeWaves));
            MatcherPtr matcher = makeMatcher(lsmName);
            EXPECT_TRUE(fz::setAffineFit(*matcher, affine));
            MATCH_POINT result = sentinelResult();
            matcher->match(templ.get(), search.get(), result, true);
            double x = left + 12.5 + s.dx, y = top + 12.5 + s.dy;
            search->localToGlobal(x, y);
            EXPECT_GT(result.coefficient, 0.99);
            EXPECT_NEAR(result.x, x, 0.01);
            EXPECT_NEAR(result.y, y, 0.01);
        }
}

class LeastSquaresOnRasters : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = new TempFolder();
        writeShiftedScenes(*folder);
    }
    static void TearDownTestSuite()
    {
        delete folder;
        folder = nullptr;
    }
    static TempFolder* folder;
};

TempFolder* LeastSquaresOnRasters::folder = nullptr;

TEST_F(LeastSquaresOnRasters, ShiftsOfWholeFullResolutionPixelsAtFactorFour)
{
    // At s = 4 a copy whose scene lies d full-resolution pixels on gives the
    // scene shifted by d / 4 of a working pixel; the precision the matcher
    // reports is in full-resolution pixels too.
    ImagePtr image = makeImage();
    ASSERT_TRUE(image->open(folder->file("smooth.tif").c_str(), 4.0));
    const int left = 120, top = 96;
    LocalPtr search(image->getLocalImage(left, top, 96, 96));
    MatcherPtr matcher = makeMatcher(lsmName);
    double worst = 0;
    for (int dy = 0; dy < 4; ++dy)
        for (int dx = 0; dx < 4; ++dx) {
            SCOPED_TRACE(testing::Message() << "shift " << dx << "/4, " << dy << "/4");
            const int cornerX = left + 4 * 30, cornerY = top + 4 * 27;  // on the grid
            ImagePtr shifted = makeImage();
            ASSERT_TRUE(shifted->open(folder->file(shiftedScene(dx, dy)).c_str(), 4.0));
            LocalPtr templ(shifted->getLocalImage(cornerX, cornerY, 32, 32));
            MATCH_POINT result = sentinelResult();
            matcher->match(templ.get(), search.get(), result, true);
            ASSERT_GT(result.coefficient, 0.99);
            worst = std::fmax(worst, std::fmax(std::fabs(result.x - (cornerX + dx + 64)),
                                               std::fabs(result.y - (cornerY + dy + 64))));
            const std::optional<fz::MatchPrecision> precision = fz::lastMatchPrecision(*matcher);
            ASSERT_TRUE(precision.has_value());
            EXPECT_GT(precision->sigmaX, 0);
            EXPECT_NEAR(precision->sigmaX, 4 * precision->windowSigma, 4 * precision->windowSigma);
            EXPECT_LT(precision->windowSigma, matcher->getThreshold());
        }
    // A fortieth of a working pixel (0.1 full-resolution pixel), where the
    // parabola is allowed 0.2.
    EXPECT_LT(worst, 0.1);
}

/// Pixels of `scene` seen from (x0, y0) with seeded Gaussian noise of
/// `sigma` grey levels, rounded and clipped to 8 bits.
LocalPtr noisyWindow(int side, double x0, double y0, double sigma, std::mt19937& random)
{
    std::normal_distribution<double> noise(0.0, sigma);
    std::vector<int> pixels(size_t(side) * size_t(side));
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            pixels[size_t(y * side + x)] = int(std::lround(std::fmin(
                255.0, std::fmax(0.0, planeWaves(x0 + x + 0.5, y0 + y + 0.5) + noise(random)))));
    return makeWindow(side, side, [&](int x, int y) { return pixels[size_t(y * side + x)]; });
}

TEST(LeastSquaresMatch, ReportedSigmaAgreesWithTheActualErrorUnderNoise)
{
    // Noise in both windows at random sub-pixel shifts: the actual RMS error
    // over the trials against the RMS of the reported sigma, both axes.
    struct Case {
        int side;
        double sigma;
    };
    const int trials = 120;
    for (const Case& c : {Case{21, 2}, Case{21, 8}, Case{31, 4}, Case{31, 8}, Case{45, 4}}) {
        SCOPED_TRACE(testing::Message() << c.side << " px, noise " << c.sigma);
        std::mt19937 random(unsigned(c.side * 100 + c.sigma));
        std::uniform_real_distribution<double> where(0, 200), fraction(-1, 1);
        MatcherPtr matcher = makeMatcher(lsmName);
        matcher->setThreshold(std::numeric_limits<double>::infinity());
        double errors = 0, reported = 0;
        int count = 0;
        for (int k = 0; k < trials; ++k) {
            const double x0 = where(random), y0 = where(random);
            const double dx = 10 + fraction(random), dy = 10 + fraction(random);
            LocalPtr search = noisyWindow(c.side + 20, x0, y0, c.sigma, random);
            LocalPtr templ = noisyWindow(c.side, x0 + dx, y0 + dy, c.sigma, random);
            MATCH_POINT result = sentinelResult();
            matcher->match(templ.get(), search.get(), result, true);
            const std::optional<fz::MatchPrecision> precision = fz::lastMatchPrecision(*matcher);
            if (result.coefficient == 0 || !precision)
                continue;
            double x = dx + 0.5 * c.side, y = dy + 0.5 * c.side;
            search->localToGlobal(x, y);
            errors += (result.x - x) * (result.x - x) + (result.y - y) * (result.y - y);
            reported += precision->sigmaX * precision->sigmaX + precision->sigmaY * precision->sigmaY;
            ++count;
        }
        ASSERT_GT(count, 0.95 * trials);
        const double ratio = std::sqrt(errors / reported);
        EXPECT_GT(ratio, 0.75);
        EXPECT_LT(ratio, 1.33);
    }
}

/// A textured window whose template would be `templ`, for the hostile cases.
struct Hostile {
    const char* what;
    LocalPtr templ;
    LocalPtr search;
};

LocalPtr imageWindow(int w, int h, int depth)
{
    LocalPtr local = makeLocal(w, h);
    IplImage* image = cvCreateImage(cvSize(w, h), depth, 1);
    cvSet(image, cvScalar(7));
    local->setImage(image);
    return local;
}

std::vector<Hostile> hostileCases()
{
    const PixelFunction textured = [](int x, int y) { return texture(x, y); };
    std::vector<Hostile> cases;
    cases.push_back({"flat template", makeWindow(24, 24, [](int, int) { return 90; }),
                     makeWindow(64, 64, textured)});
    std::mt19937 random(3);
    std::vector<int> faint(24 * 24);
    for (int& v : faint)
        v = 90 + int(random() % 2);
    cases.push_back({"near-flat template",
                     makeWindow(24, 24, [&](int x, int y) { return faint[size_t(y * 24 + x)]; }),
                     makeWindow(64, 64, textured)});
    cases.push_back({"template larger than search", makeWindow(40, 40, textured),
                     makeWindow(39, 64, textured)});
    cases.push_back({"one-pixel windows", makeWindow(1, 1, textured), makeWindow(1, 1, textured)});
    cases.push_back(
        {"one-pixel template", makeWindow(1, 1, textured), makeWindow(64, 64, textured)});
    cases.push_back(
        {"16-bit windows", imageWindow(24, 24, IPL_DEPTH_16U), imageWindow(64, 64, IPL_DEPTH_16U)});
    cases.push_back(
        {"float windows", imageWindow(24, 24, IPL_DEPTH_32F), imageWindow(64, 64, IPL_DEPTH_32F)});
    return cases;
}

TEST(LeastSquaresMatch, HostileWindowsAreRejectedWithCoefficientZero)
{
    for (const char* name : newNames) {
        MatcherPtr matcher = makeMatcher(name);
        const double threshold = matcher->getThreshold();
        matcher->setThreshold(std::numeric_limits<double>::quiet_NaN());
        EXPECT_EQ(matcher->getThreshold(), threshold) << name << ": NaN kept the threshold";
        for (const Hostile& c : hostileCases())
            for (bool refine : {false, true}) {
                SCOPED_TRACE(testing::Message() << name << ", " << c.what << ", " << refine);
                MATCH_POINT result = sentinelResult();
                matcher->match(c.templ.get(), c.search.get(), result, refine);
                EXPECT_EQ(result.coefficient, 0.0);
                EXPECT_EQ(result.x, sentinelResult().x);
                EXPECT_EQ(result.y, sentinelResult().y);
                EXPECT_EQ(result.reserved, sentinelResult().reserved);
                EXPECT_FALSE(fz::lastMatchPrecision(*matcher).has_value());
            }
    }
}

TEST(LeastSquaresMatch, ThresholdsAndTheirLimits)
{
    // A fine match that a threshold of 0 rejects (the least-squares threshold
    // is a largest standard deviation) or that no placement of the
    // orientation surface reaches above 1 (the crossband coefficient stays
    // below 1). A texture, not plane waves: their repeats make every peak
    // insignificant to crossband.
    const PixelFunction scene = [](int x, int y) { return texture(x, y, 2, 16, 5); };
    LocalPtr search = makeWindow(64, 64, scene);
    LocalPtr templ = makeWindow(25, 25, [&](int x, int y) { return scene(x + 20, y + 17); });
    struct Case {
        const char* name;
        double initial, rejecting, found;
    };
    for (const Case& c : {Case{lsmName, 0.25, 0.0, 0.9}, Case{orientationName, 0.5, 1.5, 0.9},
                          Case{crossBandName, 0.6, 1.0, 0.8}}) {
        SCOPED_TRACE(c.name);
        MatcherPtr matcher = makeMatcher(c.name);
        EXPECT_EQ(matcher->getThreshold(), c.initial);
        matcher->setThreshold(c.rejecting);
        EXPECT_EQ(matcher->getThreshold(), c.rejecting);
        MATCH_POINT result = sentinelResult();
        matcher->match(templ.get(), search.get(), result, true);
        EXPECT_EQ(result.coefficient, 0.0);
        matcher->setThreshold(std::numeric_limits<double>::infinity());
        matcher->setThreshold(c.initial);
        matcher->match(templ.get(), search.get(), result, true);
        EXPECT_GT(result.coefficient, c.found);
    }
    // Only the two least-squares matchers report a precision.
    for (const char* name : matcherNames) {
        MatcherPtr matcher = makeMatcher(name);
        MATCH_POINT result = sentinelResult();
        matcher->match(templ.get(), search.get(), result, true);
        EXPECT_FALSE(fz::lastMatchPrecision(*matcher).has_value()) << name;
        EXPECT_FALSE(fz::setAffineFit(*matcher, true)) << name;
    }
}

/// The same scene as another band sees it: inverted where scene x + y is
/// past `split` (a part of every window it crosses), then a gamma of 0.5.
int otherBand(int value, double x, double y, double split)
{
    const double v = (x + y > split ? 255 - value : value) / 255.0;
    return int(std::lround(255 * std::sqrt(v)));
}

struct Placement {
    int left, top;
    double split;
};

std::vector<Placement> crossBandPlacements(int count, int searchSide, int side)
{
    std::mt19937 random(11);
    std::uniform_int_distribution<int> at(0, searchSide - side);
    std::uniform_real_distribution<double> cut(-0.5 * side, 0.5 * side);
    std::vector<Placement> placements;
    for (int k = 0; k < count; ++k) {
        Placement p{at(random), at(random), 0};
        p.split = p.left + p.top + side + cut(random);
        placements.push_back(p);
    }
    return placements;
}

TEST(CrossBandMatchers, FindBandsWhoseContrastInvertsOverPartOfTheScene)
{
    const int searchSide = 80, side = 33, count = 60;
    const PixelFunction scene = [](int x, int y) { return texture(x, y, 2, 16, 5); };
    LocalPtr search = makeWindow(searchSide, searchSide, scene);
    const char* names[] = {orientationName, crossBandName, templateName};
    int found[3] = {0, 0, 0};
    for (const Placement& p : crossBandPlacements(count, searchSide, side)) {
        LocalPtr templ = makeWindow(side, side, [&](int x, int y) {
            return otherBand(scene(p.left + x, p.top + y), p.left + x, p.top + y, p.split);
        });
        double x = p.left + 0.5 * side, y = p.top + 0.5 * side;
        search->localToGlobal(x, y);
        for (int m = 0; m < 3; ++m) {
            MATCH_POINT result = sentinelResult();
            makeMatcher(names[m])->match(templ.get(), search.get(), result, true);
            found[m] += result.coefficient != 0 && std::hypot(result.x - x, result.y - y) <= 1;
        }
    }
    EXPECT_GE(found[0], 0.95 * count) << "orientation";
    EXPECT_GE(found[1], 0.95 * count) << "crossband";
    EXPECT_LT(found[2], 0.5 * count) << "normalized correlation";
}

TEST(LeastSquaresMatch, UnrelatedTexturesAreAlmostNeverAccepted)
{
    // The template comes from another scene: every accepted match is wrong.
    const int count = 300;
    std::mt19937 random(17);
    std::uniform_int_distribution<int> at(0, 4000);
    for (const char* name : newNames) {
        MatcherPtr matcher = makeMatcher(name);
        int accepted = 0;
        for (int k = 0; k < count; ++k) {
            const int x0 = at(random), y0 = at(random);
            LocalPtr search =
                makeWindow(57, 57, [&](int x, int y) { return texture(x0 + x, y0 + y, 2, 32, 1); });
            LocalPtr templ =
                makeWindow(33, 33, [&](int x, int y) { return texture(x0 + x, y0 + y, 2, 32, 2); });
            MATCH_POINT result = sentinelResult();
            matcher->match(templ.get(), search.get(), result, true);
            accepted += result.coefficient != 0;
        }
        EXPECT_LT(accepted, 0.01 * count) << name;
    }
}

}  // namespace
