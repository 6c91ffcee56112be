// The correlation of two local images on their cached zero-mean patterns.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include <opencv2/core/core_c.h>
#include <gtest/gtest.h>

#include "LocalImageProbe.h"
#include "TestRasters.h"

using namespace fztest;

namespace {

const double nan = std::nan("");

/// A window of w x h holding `values` in row-major order; the row alignment
/// bytes hold 0xEE, which no pattern may see.
LocalPtr windowOf(int w, int h, const std::vector<int>& values)
{
    LocalPtr local = makeLocal(w, h, 500, 400);
    IplImage* image = local->getImage();
    fill(image, 0xEE);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image->imageData[y * image->widthStep + x] = char(values[size_t(y * w + x)]);
    return local;
}

/// A window of w x h filled by `value(x, y)`.
template <class Value>
LocalPtr windowBy(int w, int h, Value value)
{
    std::vector<int> values;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            values.push_back(value(x, y));
    return windowOf(w, h, values);
}

LocalPtr textured(int w, int h, int shift = 0)
{
    return windowBy(w, h, [&](int x, int y) { return texture(x + shift, y + 2 * shift); });
}

std::vector<int> patternOf(CFZLocalImage* local)
{
    const std::vector<char>& pattern = local->getPattern();
    std::vector<int> values;
    for (char v : pattern)
        values.push_back(static_cast<signed char>(v));
    return values;
}

/// The correlation coefficient written out directly, in doubles.
double directCorrelation(const std::vector<int>& p, const std::vector<int>& q)
{
    double s = 0, a = 0, b = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        s += double(p[i]) * q[i];
        a += double(p[i]) * p[i];
        b += double(q[i]) * q[i];
    }
    return s / std::sqrt(a * b);
}

/// A local image of its own kind that hands every call on to a library
/// window: the library may use targets and partners only through the
/// interface.
class ForwardingLocal final : public CFZLocalImage {
public:
    explicit ForwardingLocal(LocalPtr inner) : inner(std::move(inner)) {}
    void setSize(int iw, int ih, int w, int h) override { inner->setSize(iw, ih, w, h); }
    void setGeometry(double x, double y, double a, double s) override
    {
        inner->setGeometry(x, y, a, s);
    }
    IplImage* getImage() override { return inner->getImage(); }
    void getSize(int& w, int& h) override { inner->getSize(w, h); }
    void getImageSize(int& w, int& h) override { inner->getImageSize(w, h); }
    void setImage(IplImage* image) override { inner->setImage(image); }
    void copyImage(IplImage* image) override { inner->copyImage(image); }
    void localToGlobal(std::vector<POINT_ITEM>& points) override { inner->localToGlobal(points); }
    void localToGlobal(double& x, double& y) override { inner->localToGlobal(x, y); }
    void globalToLocal(double& x, double& y) override { inner->globalToLocal(x, y); }
    void resample(CFZLocalImage* t, double x, double y, double a) override
    {
        inner->resample(t, x, y, a);
    }
    void rotate(CFZLocalImage* t, double a) override { inner->rotate(t, a); }
    CFZLocalImage* createRotated(int w, int h, double a) override
    {
        return inner->createRotated(w, h, a);
    }
    double correlate(CFZLocalImage* other) override { return inner->correlate(other); }
    void prepareCorrelation() override { inner->prepareCorrelation(); }
    double getSumOfSquares() override { return inner->getSumOfSquares(); }
    std::vector<char>& getPattern() override { return inner->getPattern(); }

private:
    LocalPtr inner;
};

TEST(LocalPattern, ValuesAreTruncatedDeviationsHeldToPlusMinus127)
{
    struct Case {
        const char* what;
        int width, height;
        std::vector<int> pixels, pattern;
        double sumOfSquares;
    };
    const Case cases[] = {
        {"two rows", 2, 2, {0, 0, 255, 255}, {-127, -127, 127, 127}, 64516},
        {"truncated, not rounded", 3, 1, {10, 11, 11}, {0, 0, 0}, 0},
        {"alignment bytes skipped", 3, 2, {1, 2, 3, 4, 5, 6}, {-2, -1, 0, 0, 1, 2}, 10},
        {"held to 127", 4, 1, {200, 0, 0, 0}, {127, -50, -50, -50}, 16129 + 3 * 2500},
        {"held to -127", 5, 1, {0, 250, 250, 250, 250}, {-127, 50, 50, 50, 50}, 16129 + 4 * 2500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LocalPtr local = windowOf(c.width, c.height, c.pixels);
        local->prepareCorrelation();
        EXPECT_EQ(patternOf(local.get()), c.pattern);
        EXPECT_EQ(local->getSumOfSquares(), c.sumOfSquares);
    }
}

// 255 * 4096 * 2100 overflows a 32-bit sum, which would move the mean far
// below 255 and push every value to 127.
TEST(LocalPattern, MeanOfAWindowAboveEightMillionPixels)
{
    LocalPtr local = makeLocal(4096, 2100);
    fill(local->getImage(), 255);
    local->prepareCorrelation();
    const std::vector<char>& pattern = local->getPattern();
    ASSERT_EQ(pattern.size(), 4096u * 2100u);
    EXPECT_TRUE(std::all_of(pattern.begin(), pattern.end(), [](char v) { return v == 0; }));
    EXPECT_EQ(local->getSumOfSquares(), 0.0);
}

TEST(LocalPattern, GettersPrepareNothingAndOnlyGreyImagesArePrepared)
{
    LocalPtr fresh = textured(8, 8);
    EXPECT_EQ(fresh->getSumOfSquares(), 0.0);
    EXPECT_TRUE(fresh->getPattern().empty());

    LocalPtr none = makeLocal(8, 8);
    none->prepareCorrelation();
    EXPECT_TRUE(none->getPattern().empty());
    EXPECT_EQ(none->getSumOfSquares(), 0.0);

    LocalPtr wide = makeLocal(8, 8);
    wide->setImage(cvCreateImage(cvSize(8, 8), IPL_DEPTH_16U, 1));
    fill(wide->getImage(), 0x12);
    wide->prepareCorrelation();
    EXPECT_TRUE(wide->getPattern().empty());
}

// The pattern belongs to the pixels held when it was first built.
TEST(LocalPattern, BuiltOnceAndNeverRebuilt)
{
    LocalPtr local = textured(16, 12);
    LocalPtr same = textured(16, 12);
    LocalPtr inverted = windowBy(16, 12, [](int x, int y) { return 255 - texture(x, y); });
    local->prepareCorrelation();
    const std::vector<int> before = patternOf(local.get());
    const double squares = local->getSumOfSquares();

    local->copyImage(inverted->getImage());
    local->prepareCorrelation();
    EXPECT_EQ(patternOf(local.get()), before);
    EXPECT_NEAR(local->correlate(same.get()), 1.0, 1e-12);
    EXPECT_EQ(local->getSumOfSquares(), squares);
}

TEST(LocalCorrelation, CoefficientsOfKnownPairs)
{
    const std::vector<int> rising = {0, 0, 255, 255}, falling = {255, 255, 0, 0};
    struct Case {
        const char* what;
        LocalPtr first, second;
        double expected;  // NaN for NaN
    };
    Case cases[] = {
        {"anti-correlated", windowOf(2, 2, rising), windowOf(2, 2, falling), -1.0},
        {"shapes differ, values in row-major order", textured(4, 2),
         windowBy(2, 4, [](int x, int y) { return texture((y * 2 + x) % 4, (y * 2 + x) / 4); }),
         1.0},
        {"shorter against longer", textured(4, 4), textured(4, 5), 0.0},
        {"longer against shorter", textured(4, 5), textured(4, 4), 0.0},
        {"flat against textured", windowBy(6, 5, [](int, int) { return 77; }), textured(5, 6), nan},
        {"textured against flat", textured(5, 6), windowBy(6, 5, [](int, int) { return 0; }), nan},
        {"both without pixels", makeLocal(0, 0), makeLocal(3, 0), nan},
        {"without pixels against prepared", makeLocal(4, 4), textured(4, 4), 0.0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        const double r = c.first->correlate(c.second.get());
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(r)) << r;
        else
            EXPECT_NEAR(r, c.expected, 1e-12);
    }
}

// Lengths past one block of products and a tail, and totals beyond 32 bits,
// against the coefficient written out in doubles.
TEST(LocalCorrelation, EqualsTheDirectSumOfProducts)
{
    struct Case {
        int width, height;
    };
    for (Case c : {Case{1, 1}, Case{7, 9}, Case{37, 23}, Case{640, 480}}) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        LocalPtr a = windowBy(c.width, c.height, [](int x, int y) { return (x + y) % 2 * 255; });
        LocalPtr b = windowBy(c.width, c.height,
                              [](int x, int y) { return ((x + y) % 2 * 255) ^ (texture(x, y) & 1); });
        LocalPtr t = textured(c.width, c.height, 3);
        LocalPtr u = textured(c.width, c.height, 11);
        for (CFZLocalImage* p : {a.get(), b.get(), t.get(), u.get()})
            p->prepareCorrelation();
        for (auto [p, q] : {std::pair{a.get(), b.get()}, std::pair{t.get(), u.get()},
                            std::pair{t.get(), a.get()}, std::pair{u.get(), u.get()}}) {
            const double expected = directCorrelation(patternOf(p), patternOf(q));
            const double r = p->correlate(q);
            if (std::isnan(expected))
                EXPECT_TRUE(std::isnan(r));
            else
                EXPECT_DOUBLE_EQ(r, expected);
        }
    }
    LocalPtr board = windowBy(640, 480, [](int x, int y) { return (x + y) % 2 * 255; });
    EXPECT_NEAR(board->correlate(board.get()), 1.0, 1e-12);
    EXPECT_EQ(board->getSumOfSquares(), 640.0 * 480.0 * 127 * 127);
}

TEST(LocalCorrelation, PartnersAreUsedThroughTheInterface)
{
    LocalPtr local = textured(12, 10);
    ForwardingLocal partner(textured(12, 10));
    EXPECT_NEAR(local->correlate(&partner), 1.0, 1e-12);
    EXPECT_FALSE(partner.getPattern().empty());
    EXPECT_NEAR(partner.correlate(local.get()), 1.0, 1e-12);
    EXPECT_EQ(local->correlate(nullptr), 0.0);
}

}  // namespace
