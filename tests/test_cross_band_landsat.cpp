// The crossband matcher on real band pairs: windows of the red and the
// near-infrared band of the Landsat 7 ETM+ scene that r-cran-stars ships,
// cut at whole full-resolution pixels and read at factors 1 and 2, so that
// the truth is exact to a half working pixel's step; and a dataset of two
// crops matched on those two bands, which the default chain gives to it.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gdal.h>
#include <gdal_utils.h>
#include <gtest/gtest.h>

#include "FZTiePointDataset.h"
#include "MatchProbe.h"
#include "TestRasters.h"
#include "testsupport/LandsatScene.h"

using namespace fztest;

namespace {

const char* const crossBandName = "CFZImageBlockMatch_crossBand";

/// Working pixels between the template's edge and the search window's, and
/// the largest offset of the truth from the search centre, on each axis.
constexpr int slack = 16, largestOffset = 12;

/// The `side` x `side` working-pixel window whose top-left full-resolution
/// pixel is (left, top), each pixel the rounded mean of a `factor` x
/// `factor` block, as GDAL's average read gives it.
LocalPtr windowOf(const fz::testing::SceneBand& band, int left, int top, int side, int factor)
{
    return makeWindow(side, side, [&](int x, int y) {
        double sum = 0;
        for (int v = 0; v < factor; ++v)
            for (int u = 0; u < factor; ++u)
                sum += band.at(left + x * factor + u, top + y * factor + v);
        return int(std::lround(sum / (factor * factor)));
    });
}

struct CrossBandCase {
    LocalPtr templ, search;
    double x = 0, y = 0;  // the template's centre in the search window's pixels
};

class CrossBandOnLandsat : public testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(fz::testing::landsatScenePath))
            GTEST_SKIP() << fz::testing::landsatScenePath << " is not installed (package r-cran-stars)";
        red = fz::testing::readSceneBand(3);
        nearInfrared = fz::testing::readSceneBand(4);
        ASSERT_FALSE(red.values.empty());
        ASSERT_FALSE(nearInfrared.values.empty());
    }

    /// A template of the red band on land and a search window of the
    /// near-infrared band around it, the truth up to largestOffset px off centre.
    CrossBandCase related(int side, int factor, std::mt19937& random) const
    {
        const int reach = (slack + largestOffset) * factor, full = side * factor;
        std::uniform_int_distribution<int> x0(reach, red.width - full - reach);
        std::uniform_int_distribution<int> y0(reach, red.height - full - reach);
        std::uniform_int_distribution<int> off(-largestOffset * factor, largestOffset * factor);
        int left = 0, top = 0;
        do {
            left = x0(random);
            top = y0(random);
        } while (!fz::testing::onLand(nearInfrared, left, top, full));
        const int searchLeft = left - slack * factor + off(random);
        const int searchTop = top - slack * factor + off(random);
        CrossBandCase c;
        c.templ = windowOf(red, left, top, side, factor);
        c.search = windowOf(nearInfrared, searchLeft, searchTop, side + 2 * slack, factor);
        c.x = double(left - searchLeft) / factor + 0.5 * side;
        c.y = double(top - searchTop) / factor + 0.5 * side;
        return c;
    }

    /// A red template and a near-infrared search window of places that do
    /// not overlap: any match accepted is wrong.
    CrossBandCase unrelated(int side, std::mt19937& random) const
    {
        const int searchSide = side + 2 * slack;
        std::uniform_int_distribution<int> x0(0, red.width - side), y0(0, red.height - side);
        std::uniform_int_distribution<int> sx(0, red.width - searchSide);
        std::uniform_int_distribution<int> sy(0, red.height - searchSide);
        for (;;) {
            const int left = x0(random), top = y0(random);
            const int searchLeft = sx(random), searchTop = sy(random);
            if (left + side <= searchLeft || left >= searchLeft + searchSide ||
                top + side <= searchTop || top >= searchTop + searchSide) {
                CrossBandCase c;
                c.templ = windowOf(red, left, top, side, 1);
                c.search = windowOf(nearInfrared, searchLeft, searchTop, searchSide, 1);
                return c;
            }
        }
    }

    fz::testing::SceneBand red, nearInfrared;
};

TEST_F(CrossBandOnLandsat, FindsRedTemplatesInNearInfraredWithinAPixel)
{
    // 31 px templates share fewer edges and grey levels than the larger
    // ones: the peak is right as often, its significance is not always
    // enough to tell it from an unrelated window's.
    struct Row {
        int factor, side;
        double leastShare;
    };
    const int count = 40;
    std::mt19937 random(20);
    for (const Row& row : {Row{1, 31, 0.7}, Row{2, 31, 0.8}, Row{1, 48, 0.95}, Row{1, 65, 0.95},
                           Row{2, 48, 0.95}, Row{2, 65, 0.95}}) {
        MatcherPtr matcher = makeMatcher(crossBandName);
        int within = 0, wrong = 0;
        for (int k = 0; k < count; ++k) {
            const CrossBandCase c = related(row.side, row.factor, random);
            MATCH_POINT result = sentinelResult();
            matcher->match(c.templ.get(), c.search.get(), result, true);
            double x = c.x, y = c.y;
            c.search->localToGlobal(x, y);
            const bool near = std::hypot(result.x - x, result.y - y) <= 1;
            within += result.coefficient != 0 && near;
            wrong += result.coefficient != 0 && !near;
        }
        SCOPED_TRACE(testing::Message() << "s " << row.factor << ", " << row.side << " px");
        EXPECT_GE(within, row.leastShare * count);
        EXPECT_LE(wrong, 0.025 * count);
    }
}

TEST_F(CrossBandOnLandsat, UnrelatedPlacesAreAlmostNeverAccepted)
{
    const int perSide = 150;
    std::mt19937 random(21);
    MatcherPtr matcher = makeMatcher(crossBandName);
    int accepted = 0, total = 0;
    for (int side : {31, 48, 65})
        for (int k = 0; k < perSide; ++k, ++total) {
            const CrossBandCase c = unrelated(side, random);
            MATCH_POINT result = sentinelResult();
            matcher->match(c.templ.get(), c.search.get(), result, true);
            accepted += result.coefficient != 0;
        }
    EXPECT_LE(accepted, 0.01 * total);
}

TEST_F(CrossBandOnLandsat, TheDefaultCoefficientGivesTheVerdictOfAStricterThreshold)
{
    // The tool judges its --threshold on the coefficient of a matcher left
    // at its default: up to 0.7 that must be the verdict the matcher gives
    // when set to that threshold, including where the grey-level
    // information is what lifts a 31 px peak.
    const int count = 40;
    std::mt19937 random(22);
    MatcherPtr atDefault = makeMatcher(crossBandName);
    MatcherPtr stricter = makeMatcher(crossBandName);
    int acceptedAtDefault = 0;
    for (int k = 0; k < count; ++k) {
        const CrossBandCase c = related(31, 1, random);
        MATCH_POINT byDefault = sentinelResult();
        atDefault->match(c.templ.get(), c.search.get(), byDefault, true);
        acceptedAtDefault += byDefault.coefficient != 0;
        for (double threshold : {0.625, 0.65, 0.7}) {
            stricter->setThreshold(threshold);
            MATCH_POINT result = sentinelResult();
            stricter->match(c.templ.get(), c.search.get(), result, true);
            SCOPED_TRACE(testing::Message() << "case " << k << ", threshold " << threshold);
            EXPECT_EQ(result.coefficient != 0, byDefault.coefficient >= threshold);
        }
    }
    // Some of the cases lie between the thresholds.
    EXPECT_GT(acceptedAtDefault, count / 2);
}

/// Cuts the scene's side x side pixels at (x, y), every band, into `to`,
/// its georeferencing moved by (dx, dy) pixels.
bool cutScene(const std::string& to, int x, int y, int side, double dx, double dy)
{
    GDALAllRegister();
    GDALDatasetH scene = GDALOpen(fz::testing::landsatScenePath, GA_ReadOnly);
    if (scene == nullptr)
        return false;
    const std::string window[4] = {std::to_string(x), std::to_string(y), std::to_string(side),
                                   std::to_string(side)};
    const char* argv[] = {"-of", "GTiff", "-srcwin", window[0].c_str(), window[1].c_str(),
                          window[2].c_str(), window[3].c_str(), nullptr};
    GDALTranslateOptions* options = GDALTranslateOptionsNew(const_cast<char**>(argv), nullptr);
    GDALDatasetH made = GDALTranslate(to.c_str(), scene, options, nullptr);
    GDALTranslateOptionsFree(options);
    GDALClose(scene);
    if (made == nullptr)
        return false;
    double g[6];
    const bool moved = GDALGetGeoTransform(made, g) == CE_None;
    if (moved) {
        g[0] += dx * g[1] + dy * g[2];
        g[3] += dx * g[4] + dy * g[5];
        GDALSetGeoTransform(made, g);
    }
    GDALClose(made);
    return moved;
}

TEST_F(CrossBandOnLandsat, ADatasetOfTwoDifferentBandsIsMatchedByCrossband)
{
    // Crops at (20, 20) and (40, 35): the truth is x2 = x1 - 20, y2 = y1 - 15;
    // the second's georeferencing is off by (0.7, 0.4) px.
    TempFolder dir;
    const std::vector<std::string> paths = {dir.file("a.tif"), dir.file("b.tif")};
    ASSERT_TRUE(cutScene(paths[0], 20, 20, 300, 0, 0));
    ASSERT_TRUE(cutScene(paths[1], 40, 35, 300, 0.7, 0.4));
    fz::PlanOptions options;
    options.gridColumns = options.gridRows = 6;
    options.templateWidth = options.templateHeight = 64;
    options.searchWidth = options.searchHeight = 96;
    const fz::DatasetPlan plan = fz::planDataset(paths, options);
    ASSERT_TRUE(plan.status.ok()) << plan.status.message;
    ASSERT_EQ(plan.pairs.size(), 1u);
    struct Case {
        std::vector<fz::MatchStep> chain;
        double leastShare, mostShare;
    };
    // The default chain becomes crossband; a chain chosen stays.
    const Case cases[] = {{fz::defaultMatchChain(), 0.9, 1.0},
                          {fz::matchChainNamed({"pyramid", "lsm"}), 0.0, 0.1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chain.front().matcherClass);
        fz::DatasetJob job;
        job.settings.templateWidth = job.settings.templateHeight = 64;
        job.settings.searchWidth = job.settings.searchHeight = 96;
        job.settings.chain = c.chain;
        job.bands = {3, 4};
        const fz::DatasetResult result = fz::runDataset(plan, job);
        ASSERT_TRUE(result.status.ok()) << result.status.message;
        const std::vector<fz::TiePointRecord>& points = result.pairs[0].result.points;
        ASSERT_FALSE(points.empty());
        int right = 0;
        for (const fz::TiePointRecord& r : points)
            right += r.status == fz::PointStatus::accepted &&
                     std::hypot(r.x2 - (r.x1 - 20), r.y2 - (r.y1 - 15)) <= 1;
        EXPECT_GE(right, c.leastShare * double(points.size()));
        EXPECT_LE(right, c.mostShare * double(points.size()));
    }
}

}  // namespace
