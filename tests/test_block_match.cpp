// The matcher factory and the three matchers on windows made in memory.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include <opencv2/core/core_c.h>
#include <gtest/gtest.h>

#include "MatchProbe.h"

using namespace fztest;

namespace {

// Only the seed varies between calls, which gives tests a texture of the same kind that does not
// belong to the search window.
int seeded(int x, int y, std::uint32_t seed) { return texture(x, y, 2, 32, seed); }

// Pixels depend only on their coordinates, so two calls with equal arguments give equal windows.
// With the default geometry the window is centred on the origin, and results read as offsets from
// its middle.
LocalPtr noiseWindow(int w, int h, double cx = 0, double cy = 0, double angle = 0,
                     double scale = 1)
{
    return makeWindow(w, h, [](int x, int y) { return texture(x, y); }, cx, cy, angle, scale);
}

/// A window that adopts a new w x h image of the given layout, all zero.
LocalPtr windowOfLayout(int w, int h, int depth, int channels)
{
    LocalPtr local = makeLocal(w, h);
    IplImage* image = cvCreateImage(cvSize(w, h), depth, channels);
    // cvCreateImage leaves pixels uninitialised; zeroing them makes the runs repeatable.
    cvZero(image);
    local->setImage(image);
    return local;
}

/// The full-resolution point of window point (x, y) of `window`, by the
/// geometry formula.
void globalOf(CFZLocalImage* window, double& x, double& y)
{
    // Takes the geometry from the window but does the conversion with the test's own formula, so
    // that expected positions do not come from the code under test. The point is overwritten with
    // its global position.
    int w = 0, h = 0;
    window->getSize(w, h);
    const Geometry g = geometryOf(window);
    expectedGlobal(w, h, g.centerX, g.centerY, g.angle, g.scale, x, y);
}

TEST(BlockMatchFactory, MakesEachMatcherByItsExactNameOnly)
{
    // The near misses are a wrong capital, a trailing space, the bare prefix, an empty name, a
    // missing last letter, all lower case and null. The cast gives null the same type as the
    // literals, without which the list has no common type.
    for (const char* name : {"CFZImageBlockMatch_Template", "CFZImageBlockMatch_pyramid ",
                             "CFZImageBlockMatch", "", "CFZImageBlockMatch_subPixe",
                             "cfzimageblockmatch_pyramid", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(name != nullptr ? name : "null");
        EXPECT_EQ(createMatcher(name), nullptr);
    }

    // The three are told apart by behaviour: only the pyramid keeps a
    // threshold, and on windows of equal size (a one-pixel surface, which
    // rejects refinement) the sub-pixel matcher ignores the flag and the
    // template matcher does not.
    LocalPtr search = noiseWindow(40, 40);
    // Equal sizes leave one placement: 40 - 40 + 1 = 1 in each direction.
    LocalPtr templ = cutWindow(search.get(), 0, 0, 40, 40);
    for (const char* name : matcherNames) {
        SCOPED_TRACE(name);
        MatcherPtr matcher = makeMatcher(name);
        ASSERT_TRUE(matcher);
        const double threshold = name == pyramidName ? 0.6 : 0.0;
        EXPECT_EQ(matcher->getThreshold(), threshold);
        matcher->setThreshold(0.75);
        // The matchers that start at 0 must ignore the new value, so the getter still returns 0
        // for them.
        EXPECT_EQ(matcher->getThreshold(), threshold == 0.0 ? 0.0 : 0.75);
        if (name == pyramidName)
            continue;
        MATCH_POINT result = sentinelResult();
        matcher->match(templ.get(), search.get(), result, true);
        // True must hold for the sub-pixel matcher and false for the template matcher, whose
        // refinement fails on a single placement and sets the coefficient to 0. The position stays
        // at the window centre, (0, 0), for both.
        EXPECT_EQ(result.coefficient > 0.99, name == subPixelName) << result.coefficient;
        EXPECT_DOUBLE_EQ(result.x, 0.0);
        EXPECT_DOUBLE_EQ(result.y, 0.0);
    }
    static_assert(sizeof(MATCH_POINT) == 32 && offsetof(MATCH_POINT, x) == 8,
                  "MATCH_POINT carries 8 reserved bytes before x");
}

// With no pixels to work on, match must write nothing at all. That differs from windows that have
// pixels but cannot be matched, which get coefficient 0 in the next test.
TEST(BlockMatch, WindowsWithoutPixelsLeaveTheResultUntouched)
{
    LocalPtr textured = noiseWindow(64, 64);
    LocalPtr empty = makeLocal(0, 0);
    LocalPtr bare = makeLocal(64, 64);
    // A header has a size and a layout but no pixel data, so checking for a null image alone would
    // not catch it.
    bare->setImage(cvCreateImageHeader(cvSize(64, 64), IPL_DEPTH_8U, 1));
    struct Case {
        const char* what;
        CFZLocalImage* templ;
        CFZLocalImage* search;
    };
    const Case cases[] = {
        {"template without pixels", empty.get(), textured.get()},
        {"search without pixels", textured.get(), empty.get()},
        {"null template", nullptr, textured.get()},
        {"null search", textured.get(), nullptr},
        {"template header without data", bare.get(), textured.get()},
        {"search header without data", textured.get(), bare.get()},
    };
    for (const char* name : matcherNames) {
        MatcherPtr matcher = makeMatcher(name);
        for (const Case& c : cases) {
            for (bool refine : {false, true}) {
                SCOPED_TRACE(testing::Message() << name << ", " << c.what << ", " << refine);
                MATCH_POINT result = sentinelResult();
                matcher->match(c.templ, c.search, result, refine);
                // Compared bit by bit, so the coefficient and the reserved bytes have to be
                // untouched as well, not only the position.
                EXPECT_TRUE(sameBits(result, sentinelResult()));
            }
        }
    }
}

TEST(BlockMatch, WindowsThatCannotBeMatchedGiveCoefficientZeroAndKeepThePosition)
{
    struct Case {
        const char* what;
        // One pixel too many is enough to leave no placement: 64 - 65 + 1 = 0. The remaining cases
        // fit in size and fail on depth or channels alone.
        int templWidth, templHeight, templDepth, templChannels;
        int searchDepth, searchChannels;
    };
    // Every search window is 64 x 64.
    const Case cases[] = {
        {"template one wider", 65, 64, IPL_DEPTH_8U, 1, IPL_DEPTH_8U, 1},
        {"template one higher", 64, 65, IPL_DEPTH_8U, 1, IPL_DEPTH_8U, 1},
        {"three-channel search", 32, 32, IPL_DEPTH_8U, 1, IPL_DEPTH_8U, 3},
        {"16-bit search", 32, 32, IPL_DEPTH_8U, 1, IPL_DEPTH_16U, 1},
        {"both 16-bit", 32, 32, IPL_DEPTH_16U, 1, IPL_DEPTH_16U, 1},
        {"both float", 32, 32, IPL_DEPTH_32F, 1, IPL_DEPTH_32F, 1},
    };
    for (const Case& c : cases) {
        LocalPtr search = windowOfLayout(64, 64, c.searchDepth, c.searchChannels);
        LocalPtr templ = windowOfLayout(c.templWidth, c.templHeight, c.templDepth,
                                        c.templChannels);
        for (const char* name : matcherNames) {
            SCOPED_TRACE(testing::Message() << name << ", " << c.what);
            MATCH_POINT result = sentinelResult();
            makeMatcher(name)->match(templ.get(), search.get(), result, false);
            EXPECT_EQ(result.reserved, sentinelResult().reserved);
            // The untouched position is what shows the refusal. These all-zero images are flat as
            // well, and a flat template that does get matched also gives coefficient 0 but moves
            // the position to the first placement.
            EXPECT_EQ(result.x, sentinelResult().x);
            EXPECT_EQ(result.y, sentinelResult().y);
            EXPECT_EQ(result.coefficient, 0.0);
        }
    }
}

// The templates are cut from the bottom right corner of the search window. One short side is
// enough for the pyramid to refuse, which is why each side is tried alone and then both together.
TEST(BlockMatch, PyramidRefusesTemplatesBelowEightPixelsThatTheOthersFind)
{
    LocalPtr search = noiseWindow(64, 64, 100, 100);
    for (auto size : {std::pair{7, 64}, std::pair{64, 7}, std::pair{7, 7}}) {
        LocalPtr templ = cutWindow(search.get(), 64 - size.first, 64 - size.second, size.first,
                                   size.second);
        for (const char* name : matcherNames) {
            SCOPED_TRACE(testing::Message() << name << ", " << size.first << " x " << size.second);
            MATCH_POINT result = sentinelResult();
            makeMatcher(name)->match(templ.get(), search.get(), result, false);
            if (name == pyramidName) {
                EXPECT_EQ(result.coefficient, 0.0);
                EXPECT_EQ(result.x, sentinelResult().x);
                EXPECT_EQ(result.y, sentinelResult().y);
            } else {
                EXPECT_GT(result.coefficient, 0.99);
                // The search window ends at 100 + 32 and so does the template, whose centre lies
                // half its size before that. For 7 x 64 this gives x = 132 - 3.5 = 128.5 and y =
                // 132 - 32 = 100.
                EXPECT_DOUBLE_EQ(result.x, 100 + 32 - size.first * 0.5);
                EXPECT_DOUBLE_EQ(result.y, 100 + 32 - size.second * 0.5);
            }
        }
    }
}

TEST(BlockMatch, TemplateWithoutVarianceHasNoMatch)
{
    // Normalized matching would score a flat template 1 at every placement.
    LocalPtr search = noiseWindow(128, 96, 300, 200, 0.3, 2);
    // The value 90 itself does not matter, only that every pixel is equal, so that the template's
    // variance is zero.
    LocalPtr flat = makeWindow(64, 64, [](int, int) { return 90; });
    for (const char* name : matcherNames) {
        for (bool refine : {false, true}) {
            SCOPED_TRACE(testing::Message() << name << ", refine " << refine);
            MATCH_POINT result = sentinelResult();
            makeMatcher(name)->match(flat.get(), search.get(), result, refine);
            // Unlike windows that are refused outright, these are placed: the coefficient is 0,
            // yet the position is written and is checked below.
            EXPECT_EQ(result.coefficient, 0.0);
            EXPECT_EQ(result.reserved, sentinelResult().reserved);
            // The first placement; the pyramid stops at level 3, in its units
            // (an 8 x 8 template there).
            double x = name == pyramidName ? 4 : 32, y = x;
            // The placement is a point of the search window, so it goes through that window's
            // centre, angle and scale. The template's own geometry plays no part.
            globalOf(search.get(), x, y);
            EXPECT_NEAR(result.x, x, 1e-9);
            EXPECT_NEAR(result.y, y, 1e-9);
        }
    }
}

TEST(BlockMatch, PyramidNeedsTextureInThePartOfTheTemplateEachLevelSees)
{
    // Level 0 correlates only the central 8 x 8 pixels of a 64 x 64
    // template; here they are flat, the rest is textured.
    auto patched = [](int x, int y) {
        // The template is cut at (32, 24) and its central 8 x 8 pixels start at 28, so in the
        // search window they cover columns 60 to 67 and rows 52 to 59, just the flat patch.
        return x >= 60 && x < 68 && y >= 52 && y < 60 ? 77 : texture(x, y);
    };
    LocalPtr search = makeWindow(128, 128, patched);
    LocalPtr templ = cutWindow(search.get(), 32, 24, 64, 64);
    MATCH_POINT result = sentinelResult();
    // The control: the whole template still has texture, so a matcher that looks at all of it
    // finds the right place.
    makeMatcher(templateName)->match(templ.get(), search.get(), result, false);
    EXPECT_GT(result.coefficient, 0.99);
    // The template's centre is at (32 + 32, 24 + 32) = (64, 56) in the search window; taking off
    // half of 128 gives (0, -8) around the origin.
    EXPECT_DOUBLE_EQ(result.x, 64 - 64);
    EXPECT_DOUBLE_EQ(result.y, 56 - 64);
    // Every coefficient reaches -1, so the zero in that run comes from the missing variance at
    // level 0 and not from the threshold.
    for (double threshold : {0.6, -1.0}) {
        MatcherPtr pyramid = makeMatcher(pyramidName);
        pyramid->setThreshold(threshold);
        result = sentinelResult();
        pyramid->match(templ.get(), search.get(), result, false);
        EXPECT_EQ(result.coefficient, 0.0) << threshold;
    }
}

TEST(BlockMatch, FlatPartsOfTheSearchWindowNeverScore)
{
    // Black, mid-grey and white, because the brightness of a flat area must not change the
    // outcome.
    for (int flat : {0, 128, 255}) {
        // The left half is flat; the template comes from the right half.
        LocalPtr search = makeWindow(
            256, 128, [flat](int x, int y) { return x < 128 ? flat : texture(x, y); }, 128, 64);
        // Taken wholly from the textured half, since column 150 is past 128. The window is 256 x
        // 128 and centred on (128, 64), so global and local positions are equal and the expected
        // centre is (150 + 32, 40 + 32) = (182, 72).
        LocalPtr templ = cutWindow(search.get(), 150, 40, 64, 64);
        LocalPtr allFlat = makeWindow(256, 128, [flat](int, int) { return flat; }, 128, 64);
        for (const char* name : matcherNames) {
            SCOPED_TRACE(testing::Message() << name << ", flat " << flat);
            MatcherPtr matcher = makeMatcher(name);
            MATCH_POINT result = sentinelResult();
            matcher->match(templ.get(), search.get(), result, false);
            EXPECT_GT(result.coefficient, 0.99);
            EXPECT_DOUBLE_EQ(result.x, 182);
            EXPECT_DOUBLE_EQ(result.y, 72);

            // Lets any coefficient pass the pyramid's threshold; the other two matchers ignore it.
            // The zero for the all-flat window therefore has to come from its lack of variance.
            matcher->setThreshold(-1);
            result = sentinelResult();
            matcher->match(templ.get(), allFlat.get(), result, false);
            EXPECT_EQ(result.coefficient, 0.0);
        }
    }
}

TEST(BlockMatch, MatchLeavesBothWindowsAsTheyWere)
{
    LocalPtr search = noiseWindow(128, 128, 1000, 2000, 0.4, 3);
    LocalPtr templ = cutWindow(search.get(), 30, 41, 64, 64);
    // The template gets a geometry that the plain copy lacks. Equal results for both pairs then
    // show that the template's geometry does not enter the result.
    templ->setGeometry(5, 6, -0.2, 1.5);
    // The same pixels and geometry as the first pair, but without regions of interest, to give the
    // result to compare with.
    LocalPtr plainSearch = noiseWindow(128, 128, 1000, 2000, 0.4, 3);
    LocalPtr plainTempl = cutWindow(search.get(), 30, 41, 64, 64);
    // Regions of interest on the callers' images are kept and not used.
    cvSetImageROI(search->getImage(), cvRect(5, 6, 70, 80));
    cvSetImageROI(templ->getImage(), cvRect(1, 2, 3, 4));

    struct Snapshot {
        IplImage* image;
        std::vector<char> bytes;
        CvRect roi;
        int width, height;
        Geometry geometry;
    };
    auto snapshot = [](CFZLocalImage* local) {
        IplImage* image = local->getImage();
        // Copies the whole buffer by imageSize, row padding included and whatever the region of
        // interest, so that a write outside the region is seen too.
        Snapshot s{image, std::vector<char>(image->imageData, image->imageData + image->imageSize),
                   cvGetImageROI(image), 0, 0, geometryOf(local)};
        local->getSize(s.width, s.height);
        return s;
    };
    auto expectSame = [](const Snapshot& a, const Snapshot& b) {
        EXPECT_EQ(a.image, b.image);
        EXPECT_EQ(a.bytes, b.bytes);
        EXPECT_EQ(std::memcmp(&a.roi, &b.roi, sizeof a.roi), 0);
        EXPECT_EQ(a.width, b.width);
        EXPECT_EQ(a.height, b.height);
        EXPECT_DOUBLE_EQ(a.geometry.centerX, b.geometry.centerX);
        EXPECT_DOUBLE_EQ(a.geometry.angle, b.geometry.angle);
        EXPECT_DOUBLE_EQ(a.geometry.scale, b.geometry.scale);
    };
    const Snapshot searchBefore = snapshot(search.get()), templBefore = snapshot(templ.get());
    // One matcher runs both pairs in turn, so equal results also need the second run to be free of
    // traces of the first.
    for (const char* name : matcherNames) {
        for (bool refine : {false, true}) {
            SCOPED_TRACE(testing::Message() << name << ", refine " << refine);
            MatcherPtr matcher = makeMatcher(name);
            MATCH_POINT result = sentinelResult(), plain = sentinelResult();
            matcher->match(templ.get(), search.get(), result, refine);
            matcher->match(plainTempl.get(), plainSearch.get(), plain, refine);
            // Bitwise, not approximate: the same pixels have to lead to the same arithmetic, with
            // or without a region of interest.
            EXPECT_TRUE(sameBits(result, plain));
            EXPECT_GT(result.coefficient, 0.99);
            expectSame(snapshot(search.get()), searchBefore);
            expectSame(snapshot(templ.get()), templBefore);
        }
    }
}

TEST(TemplateMatcher, FindsACutTemplateAndRefinesOnlyOffTheSurfaceBorder)
{
    // 100 x 100 centred on (500, 400) at scale 1: global = local + (450, 350).
    LocalPtr search = noiseWindow(100, 100, 500, 400);
    struct Case {
        int column, row;
        bool onBorder;
    };
    // A 21-pixel template in a 100-pixel window has 100 - 21 + 1 = 80 placements each way,
    // numbered 0 to 79. Columns or rows 0 and 79 are therefore on the border, where the best
    // placement lacks a neighbour on one side for the refinement.
    const Case cases[] = {{30, 40, false}, {0, 40, true}, {79, 40, true}, {30, 0, true},
                          {30, 79, true},  {79, 79, true}};
    MatcherPtr matcher = makeMatcher(templateName);
    for (const Case& c : cases) {
        LocalPtr templ = cutWindow(search.get(), c.column, c.row, 21, 21);
        // Half of 21 is 10.5, so the template cut at (30, 40) is expected at (490.5, 400.5).
        const double x = 450 + c.column + 10.5, y = 350 + c.row + 10.5;
        for (bool refine : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.column << ", " << c.row << ", refine " << refine);
            MATCH_POINT result = sentinelResult();
            matcher->match(templ.get(), search.get(), result, refine);
            if (refine && c.onBorder) {
                // A failed refinement takes away the coefficient but leaves the whole-pixel
                // position in the result.
                EXPECT_EQ(result.coefficient, 0.0);
                EXPECT_DOUBLE_EQ(result.x, x);
                EXPECT_DOUBLE_EQ(result.y, y);
            } else {
                EXPECT_NEAR(result.coefficient, 1.0, 1e-5);
                // The unrefined position has to be exact. Refinement may move it a little even for
                // a perfect match, because the scores on the two sides of the peak are not equal.
                EXPECT_NEAR(result.x, x, refine ? 0.2 : 0.0);
                EXPECT_NEAR(result.y, y, refine ? 0.2 : 0.0);
            }
        }
    }
}

TEST(BlockMatch, TemplateAsLargeAsTheSearchWindow)
{
    // A one-pixel surface: the position is the window centre and the
    // coefficient that of the two whole images; refinement always fails.
    LocalPtr search = noiseWindow(40, 30, 10, 20);
    // The same pixels as the search window, so the coefficient of the only placement is 1.
    LocalPtr same = cutWindow(search.get(), 0, 0, 40, 30);
    // The mean of the search texture and a different one, so that it resembles the search window
    // only in part.
    LocalPtr related = makeWindow(40, 30, [](int x, int y) {
        return (texture(x, y) + seeded(x, y, 9)) / 2;
    });
    // Worked out without the matchers. The asserts keep it well away from 0 and 1, so that it
    // cannot be confused with a rejection or a perfect match.
    const double direct = directCorrelation(related->getImage(), search->getImage());
    ASSERT_GT(direct, 0.3);
    ASSERT_LT(direct, 0.9);
    struct Case {
        const char* name;
        bool refine;
        CFZLocalImage* templ;
        double coefficient;  // below 0: only between 0.3 and 1
    };
    const Case cases[] = {
        {templateName, false, same.get(), 1.0},    {templateName, true, same.get(), 0.0},
        {templateName, false, related.get(), direct},
        {pyramidName, false, same.get(), 1.0},
        {subPixelName, false, same.get(), 1.0},    {subPixelName, true, same.get(), 1.0},
        {subPixelName, false, related.get(), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << ", refine " << c.refine << ", "
                                        << (c.templ == same.get() ? "same" : "related"));
        MatcherPtr matcher = makeMatcher(c.name);
        // Keeps the pyramid from rejecting by threshold, so that the cases differ only in template
        // and refinement.
        matcher->setThreshold(-1);
        MATCH_POINT result = sentinelResult();
        matcher->match(c.templ, search.get(), result, c.refine);
        // Holds in every case, also when refinement fails: with a single placement the template's
        // centre is the window's centre.
        EXPECT_DOUBLE_EQ(result.x, 10);
        EXPECT_DOUBLE_EQ(result.y, 20);
        if (c.coefficient >= 0) {
            EXPECT_NEAR(result.coefficient, c.coefficient, 1e-5);
        } else {
            // For the partly related template, the sub-pixel matcher is held only to a range and
            // not to the direct correlation.
            EXPECT_GT(result.coefficient, 0.3);
            EXPECT_LT(result.coefficient, 1.0);
        }
    }
}

TEST(PyramidMatcher, EveryLevelMustReachTheThreshold)
{
    LocalPtr search = noiseWindow(128, 128, 640, 480, 0.25, 2);
    LocalPtr exact = cutWindow(search.get(), 32, 48, 64, 64);
    LocalPtr unrelated = makeWindow(64, 64, [](int x, int y) { return seeded(x, y, 7); });
    // The template cut at (32, 48) has its centre at (64, 80). Each level halves the size, so
    // level 3 sees it at an eighth of that, (8, 10). A match that stops there reports this point
    // without scaling it back up.
    double atLevel0X = 64, atLevel0Y = 80, atLevel3X = 8, atLevel3Y = 10;
    globalOf(search.get(), atLevel0X, atLevel0Y);
    // Stopped at level 3: that level's position, in its own pixel units.
    globalOf(search.get(), atLevel3X, atLevel3Y);
    struct Case {
        CFZLocalImage* templ;
        double threshold;
        bool matched;
    };
    // No coefficient reaches 1.5, so even the exact template stops at the coarsest level, while -1
    // lets any template through to level 0. The default 0.6 lies between them.
    const Case cases[] = {{exact.get(), -1, true},      {exact.get(), 0.6, true},
                          {exact.get(), 1.5, false},
                          {unrelated.get(), 1.5, false}, {unrelated.get(), -1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.templ == exact.get() ? "exact" : "unrelated")
                                        << ", threshold " << c.threshold);
        MatcherPtr pyramid = makeMatcher(pyramidName);
        pyramid->setThreshold(c.threshold);
        MATCH_POINT result = sentinelResult();
        pyramid->match(c.templ, search.get(), result, false);
        // Stated as "not zero" because the unrelated template can score anything once it is let
        // through. Its position is not checked either, as there is no right place for it.
        EXPECT_EQ(result.coefficient != 0.0, c.matched) << result.coefficient;
        if (c.templ == exact.get()) {
            EXPECT_NEAR(result.x, c.matched ? atLevel0X : atLevel3X, 1e-9);
            EXPECT_NEAR(result.y, c.matched ? atLevel0Y : atLevel3Y, 1e-9);
            if (c.matched) {
                EXPECT_GT(result.coefficient, 0.999);
            }
        }
    }
}

// Needs the search window to be cut at the level's edge without losing the match or shifting its
// position.
TEST(PyramidMatcher, SubWindowsNearTheBorderAreCutToTheLevel)
{
    // A template matched as 3 pixels wide at every level, near the left or
    // right border, makes the level-2 sub-window reach past the level; one
    // matched as 1 pixel high does so near the bottom border.
    LocalPtr search = noiseWindow(96, 96, 48, 48);
    MatcherPtr pyramid = makeMatcher(pyramidName);
    struct Case {
        int width, height, column, row;
    };
    // 24 and 8 pixels shrink to 3 and 1 at an eighth. Columns 0 and 72 touch the left and right
    // borders (72 + 24 = 96), and row 88 the bottom (88 + 8 = 96). Offsets such as 1, 70 and 87
    // are not multiples of 8, so they do not fall on a whole pixel of the coarsest level.
    const Case cases[] = {{24, 64, 0, 10}, {24, 64, 72, 20}, {24, 64, 1, 0}, {24, 64, 70, 32},
                          {24, 64, 0, 32}, {64, 8, 10, 88},  {64, 8, 32, 87}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " at " << c.column
                                        << ", " << c.row);
        LocalPtr templ = cutWindow(search.get(), c.column, c.row, c.width, c.height);
        MATCH_POINT result = sentinelResult();
        pyramid->match(templ.get(), search.get(), result, false);
        EXPECT_GT(result.coefficient, 0.99);
        // A 96-pixel window centred on 48 makes global and local positions equal, so the expected
        // point is just the centre of the cut: for 24 x 64 at (72, 20) it is (84, 52).
        EXPECT_DOUBLE_EQ(result.x, c.column + c.width * 0.5);
        EXPECT_DOUBLE_EQ(result.y, c.row + c.height * 0.5);
    }
}

TEST(PyramidMatcher, RefinementOnTheBorderOfTheFinestSurfaceGivesNoMatch)
{
    // The template's central 8 x 8 pixels, all that level 0 correlates, are
    // taken from 5 pixels further right than the rest: the coarse levels
    // place the template where it was cut, and level 0 finds its part on the
    // right border of its 11 x 7 surface, where the parabola fit refuses.
    LocalPtr search = noiseWindow(128, 128, 64, 64);
    const IplImage* pixels = search->getImage();
    const int left = 32, top = 48;
    // Only the central block is displaced. Its furthest read is column 32 + 35 + 5 = 72, still
    // well inside the search window.
    LocalPtr templ = makeWindow(64, 64, [&](int x, int y) {
        const bool central = x >= 28 && x < 36 && y >= 28 && y < 36;
        return pixel(pixels, left + x + (central ? 5 : 0), top + y);
    });
    MatcherPtr pyramid = makeMatcher(pyramidName);
    // The unrefined run shows that level 0 does find the displaced block with a high score, so the
    // zero of the refined run can only come from the refinement.
    for (bool refine : {false, true}) {
        SCOPED_TRACE(refine ? "refined" : "not refined");
        MATCH_POINT result = sentinelResult();
        pyramid->match(templ.get(), search.get(), result, refine);
        // The coarse levels put the centre at (64, 80), in the middle column of the 11-wide
        // surface, column 5. Five pixels further right is column 10, the last one, which gives x =
        // 69. The refined run keeps this position too, although its coefficient is 0.
        EXPECT_DOUBLE_EQ(result.x, left + 32 + 5);
        EXPECT_DOUBLE_EQ(result.y, top + 32);
        if (refine) {
            EXPECT_EQ(result.coefficient, 0.0);
        } else {
            EXPECT_GT(result.coefficient, 0.99);
        }
    }
}

}  // namespace
