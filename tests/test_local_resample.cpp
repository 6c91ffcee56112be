// Resampling one local image into another, and the correlation of two local
// images on their cached zero-mean patterns.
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

// Checks the two operations that work on a pair of windows: resample and rotate, which write one
// window's pixels and geometry into another, and correlate, which compares patterns built from the
// pixels. Small helpers make windows with known pixels, and independent versions of the
// correlation and of bilinear sampling supply the expected values. A pattern is built once, by
// prepareCorrelation or by correlate, and then outlives changes to the pixels, so the tests fill a
// window before its first use in a correlation. ForwardingLocal stands in as a target or partner
// that is not the library's own class.
const double pi = 3.14159265358979323846;
// Serves both as the expected value in the case table and as a non-finite input. Results are
// tested with std::isnan, since NaN compares unequal even to itself.
const double nan = std::nan("");

/// A window of w x h holding `values` in row-major order; the row alignment
/// bytes hold 0xEE, which no pattern may see.
LocalPtr windowOf(int w, int h, const std::vector<int>& values)
{
    LocalPtr local = makeLocal(w, h, 500, 400);
    IplImage* image = local->getImage();
    // The whole buffer is filled first and the pixels are written over it, which leaves 0xEE only
    // in the alignment bytes. The other order would wipe out the pixels.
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
    // The values are collected row by row, because windowOf reads pixel (x, y) from index y * w +
    // x.
    std::vector<int> values;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            values.push_back(value(x, y));
    return windowOf(w, h, values);
}

LocalPtr textured(int w, int h, int shift = 0)
{
    // A shift moves the scene by a different amount in each direction: 3 gives texture(x + 3, y +
    // 6).
    return windowBy(w, h, [&](int x, int y) { return texture(x + shift, y + 2 * shift); });
}

std::vector<int> patternOf(CFZLocalImage* local)
{
    const std::vector<char>& pattern = local->getPattern();
    std::vector<int> values;
    // Whether plain char is signed depends on the platform. Without the cast, -127 could come back
    // as 129.
    for (char v : pattern)
        values.push_back(static_cast<signed char>(v));
    return values;
}

/// The correlation coefficient written out directly, in doubles.
double directCorrelation(const std::vector<int>& p, const std::vector<int>& q)
{
    // If either pattern holds only zeros, or both are empty, this is 0 / 0 and the result is NaN.
    // The loop runs over the first pattern, so the second must be at least as long.
    double s = 0, a = 0, b = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        s += double(p[i]) * q[i];
        a += double(p[i]) * p[i];
        b += double(q[i]) * q[i];
    }
    return s / std::sqrt(a * b);
}

/// Bilinear value of a window's pixels at a pixel-index position, border
/// pixels repeated.
double bilinear(const IplImage* image, double px, double py)
{
    // Clamping the indices repeats the border pixels, so positions outside the image still have a
    // value.
    const auto at = [&](int x, int y) {
        return double(pixel(image, std::clamp(x, 0, image->width - 1),
                            std::clamp(y, 0, image->height - 1)));
    };
    // The floor matters for negative positions: -0.25 gives index -1 and weight 0.75, while a
    // plain cast to int would give index 0 and a weight of -0.25.
    const double fx = std::floor(px), fy = std::floor(py);
    const double ax = px - fx, ay = py - fy;
    const int x = int(fx), y = int(fy);
    // For example, px = 2.25 takes three quarters of column 2 and one quarter of column 3, and the
    // two rows are then mixed in the same way by ay.
    return (1 - ay) * ((1 - ax) * at(x, y) + ax * at(x + 1, y)) +
           ay * ((1 - ax) * at(x, y + 1) + ax * at(x + 1, y + 1));
}

/// Largest difference between the target's pixels and the source's bilinear
/// values at the points the two geometries put under each target pixel.
double worstAgainstGeometry(CFZLocalImage* source, CFZLocalImage* target)
{
    const IplImage* from = source->getImage();
    const IplImage* to = target->getImage();
    double worst = 0;
    for (int j = 0; j < to->height; ++j)
        for (int i = 0; i < to->width; ++i) {
            // Window coordinates put the centre of pixel (i, j) at (i + 0.5, j + 0.5), while
            // bilinear counts from pixel centres. The half is therefore added before the
            // transforms and taken off again after them.
            double x = i + 0.5, y = j + 0.5;
            target->localToGlobal(x, y);
            source->globalToLocal(x, y);
            worst = std::max(worst, std::abs(pixel(to, i, j) - bilinear(from, x - 0.5, y - 0.5)));
        }
    return worst;
}

/// A local image of its own kind that hands every call on to a library
/// window: the library may use targets and partners only through the
/// interface.
class ForwardingLocal final : public CFZLocalImage {
public:
    // Takes over the window. Inside the initializer, std::move(inner) refers to the parameter,
    // which hides the member of the same name.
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
        // The target is passed on as it is, so a ForwardingLocal given here still reaches the
        // library as a foreign class.
        inner->resample(t, x, y, a);
    }
    void rotate(CFZLocalImage* t, double a) override { inner->rotate(t, a); }
    CFZLocalImage* createRotated(int w, int h, double a) override
    {
        // The caller receives the window made by the inner object, not wrapped in a
        // ForwardingLocal.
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
    // The mean is subtracted, the fraction dropped towards zero and the result limited. For 1 to 6
    // the mean is 3.5, so -2.5 becomes -2 and -0.5 becomes 0, and the squares add up to 4 + 1 + 1
    // + 4 = 10. For 200, 0, 0, 0 the mean is 50, and the deviation 150 is held to 127.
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
    // With the right mean of 255 each deviation is zero, so a wrong sum shows in the whole
    // pattern.
    EXPECT_TRUE(std::all_of(pattern.begin(), pattern.end(), [](char v) { return v == 0; }));
    EXPECT_EQ(local->getSumOfSquares(), 0.0);
}

TEST(LocalPattern, GettersPrepareNothingAndOnlyGreyImagesArePrepared)
{
    // This window has pixels but was not prepared, so the getters must report zero and an empty
    // pattern instead of building one.
    LocalPtr fresh = textured(8, 8);
    EXPECT_EQ(fresh->getSumOfSquares(), 0.0);
    EXPECT_TRUE(fresh->getPattern().empty());

    // getImage was not called here, and prepareCorrelation does not make the missing pixels.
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

    // The new pixels have the opposite contrast. A rebuilt pattern would correlate with the twin
    // at about -1 instead of 1.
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
    // Patterns of different length give 0, while equal lengths with a zero sum of squares on
    // either side give 0 / 0, that is NaN. This is why two windows without pixels yield NaN, but
    // one without pixels against 16 values yields 0. In the 2 x 4 window, pixel (1, 2) has index 5
    // and so takes texture(1, 1), which is also the sixth value of the 4 x 2 window.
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
        // Nothing was prepared beforehand, so correlate has to build both patterns itself.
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
    // A single pixel equals its own mean, so 1 x 1 covers the NaN branch below. At 640 x 480 the
    // checkerboard's squares add up to 307200 * 16129 = 4954828800, which is more than 32 bits can
    // hold.
    for (Case c : {Case{1, 1}, Case{7, 9}, Case{37, 23}, Case{640, 480}}) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        // A checkerboard of 0 and 255 gives values at or near the limits, which makes the products
        // as large as they can get. The second board flips only the lowest bit of some pixels, so
        // its products with the first are large and of one sign.
        LocalPtr a = windowBy(c.width, c.height, [](int x, int y) { return (x + y) % 2 * 255; });
        LocalPtr b = windowBy(c.width, c.height,
                              [](int x, int y) { return ((x + y) % 2 * 255) ^ (texture(x, y) & 1); });
        LocalPtr t = textured(c.width, c.height, 3);
        LocalPtr u = textured(c.width, c.height, 11);
        // The getters build nothing, so without this step patternOf would return empty lists.
        for (CFZLocalImage* p : {a.get(), b.get(), t.get(), u.get()})
            p->prepareCorrelation();
        // The last pair passes the same object on both sides.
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
    // getPattern prepares nothing, so a filled pattern shows that correlate called
    // prepareCorrelation on its partner.
    EXPECT_FALSE(partner.getPattern().empty());
    EXPECT_NEAR(partner.correlate(local.get()), 1.0, 1e-12);
    EXPECT_EQ(local->correlate(nullptr), 0.0);
}

TEST(LocalResample, AtTheOwnCentreWithoutTurnCopies)
{
    LocalPtr source = textured(33, 21);
    source->setGeometry(100, 200, 0.3, 2);
    LocalPtr target = makeLocal(33, 21);
    source->resample(target.get(), 100, 200, 0);
    EXPECT_EQ(maxDifference(target->getImage(), source->getImage()), 0);
    // The target takes the centre passed in, the source's scale, and the sum of the source's angle
    // and the turn, here 0.3 + 0 = 0.3.
    expectGeometry(target.get(), 100, 200, 0.3, 2);
}

// The samples lie where the target's geometry says: the window centre in
// pixel-index coordinates is (w / 2 - 0.5, h / 2 - 0.5).
TEST(LocalResample, RotateByZeroCopies)
{
    // An even width has its middle between two pixels, 3.5 for 8, and an odd one on a pixel, 16
    // for 33. An offset of half a pixel would blend neighbours and break the exact copy.
    for (auto [w, h] : {std::pair{8, 6}, std::pair{33, 21}, std::pair{1, 1}}) {
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        LocalPtr source = textured(w, h);
        source->setGeometry(-40, 7.5, -1.2, 0.5);
        LocalPtr target = makeLocal(w, h);
        source->rotate(target.get(), 0);
        EXPECT_EQ(maxDifference(target->getImage(), source->getImage()), 0);
        expectGeometry(target.get(), -40, 7.5, -1.2, 0.5);
    }
}

TEST(LocalResample, CreateRotatedMakesAWindowFilledByRotate)
{
    LocalPtr source = textured(20, 16);
    source->setGeometry(100, 200, 0.3, 2);
    // The caller owns the new window, so it goes straight into a LocalPtr.
    LocalPtr rotated(source->createRotated(8, 6, 0));
    ASSERT_TRUE(rotated);
    int w = 0, h = 0, iw = 0, ih = 0;
    rotated->getSize(w, h);
    rotated->getImageSize(iw, ih);
    EXPECT_EQ(std::pair(w, h), std::pair(8, 6));
    EXPECT_EQ(std::pair(iw, ih), std::pair(500, 400));
    expectGeometry(rotated.get(), 100, 200, 0.3, 2);
    // The middle 8 x 6 of the source: columns 6 to 13, rows 5 to 10.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(pixel(rotated->getImage(), x, y), pixel(source->getImage(), x + 6, y + 5));

    // A size without pixels still gives an object. It keeps the width and height as passed and has
    // the full geometry, with the angle 0.3 + 0.5 = 0.8.
    for (auto [cw, ch] : {std::pair{0, 5}, std::pair{-3, 4}}) {
        LocalPtr empty(source->createRotated(cw, ch, 0.5));
        ASSERT_TRUE(empty);
        EXPECT_EQ(empty->getImage(), nullptr);
        empty->getSize(w, h);
        EXPECT_EQ(std::pair(w, h), std::pair(cw, ch));
        expectGeometry(empty.get(), 100, 200, 0.8, 2);
    }
}

TEST(LocalResample, PixelsAgreeWithTheGeometryAtAnyTurn)
{
    struct Case {
        bool rotate;
        int width, height;
        double x, y, angle;
    };
    const Case cases[] = {
        {false, 17, 13, 1010, 490, 0.7},  {false, 16, 16, 1000, 500, pi / 2},
        {false, 9, 30, 987.25, 512.5, -2.5},
        {false, 25, 25, 1040, 530, 0.2},  // reaches past the source's corner
        {true, 17, 13, 0, 0, 0.7},        {true, 40, 30, 0, 0, -pi},
        {true, 12, 20, 0, 0, 1.0},
    };
    LocalPtr source = textured(40, 30);
    source->setGeometry(1000, 500, 0.4, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.rotate ? "rotate " : "resample ") << c.width << " x "
                                        << c.height << " angle " << c.angle);
        LocalPtr target = makeLocal(c.width, c.height);
        if (c.rotate)
            source->rotate(target.get(), c.angle);
        else
            source->resample(target.get(), c.x, c.y, c.angle);
        // rotate keeps the source's centre, while resample moves the target to the point passed
        // in. Both add the turn to the source's 0.4, so 0.7 gives 1.1.
        expectGeometry(target.get(), c.rotate ? 1000 : c.x, c.rotate ? 500 : c.y, c.angle + 0.4, 3);
        // Bilinear weights are quantised to 1/32 of a pixel.
        EXPECT_LE(worstAgainstGeometry(source.get(), target.get()), 2.0);
    }
}

// Resampling a window into itself reads the pixels as they were.
TEST(LocalResample, IntoItselfSamplesThePixelsBeforeTheCall)
{
    for (bool rotate : {false, true}) {
        SCOPED_TRACE(rotate ? "rotate" : "resample");
        // The twin has the same pixels and geometry and writes into a separate window, which gives
        // the result that self has to match.
        LocalPtr self = textured(24, 18), twin = textured(24, 18);
        self->setGeometry(50, 60, 0.1, 1.5);
        twin->setGeometry(50, 60, 0.1, 1.5);
        LocalPtr expected = makeLocal(24, 18);
        if (rotate) {
            twin->rotate(expected.get(), 0.6);
            self->rotate(self.get(), 0.6);
        } else {
            // Right of and above the centre: a sampler working in place
            // would read rows it has already written.
            double x = 18, y = 5;
            // The point (18, 5) lies 6 right of and 4 above the middle (12, 9). The twin's
            // geometry equals self's, so the global point holds for both calls.
            twin->localToGlobal(x, y);
            twin->resample(expected.get(), x, y, 0.2);
            self->resample(self.get(), x, y, 0.2);
        }
        EXPECT_EQ(maxDifference(self->getImage(), expected->getImage()), 0);
        EXPECT_EQ(geometryOf(self.get()).angle, geometryOf(expected.get()).angle);
    }
}

// Nothing to sample from or into: the target's geometry is still set and its
// pixels stay as they were.
TEST(LocalResample, WithoutUsablePixelsOnlyTheGeometryIsSet)
{
    // The 16-bit image replaces the window's 8-bit one, and the window is handed back so that it
    // can be built inside the case table.
    const auto sixteenBit = [](LocalPtr local) {
        local->setImage(cvCreateImage(cvSize(10, 8), IPL_DEPTH_16U, 1));
        return local;
    };
    struct Case {
        const char* what;
        LocalPtr source, target;
    };
    Case cases[] = {
        {"source without pixels", makeLocal(10, 8), makeLocal(10, 8)},
        {"16-bit source", sixteenBit(makeLocal(10, 8)), makeLocal(10, 8)},
        {"16-bit target", textured(10, 8), sixteenBit(makeLocal(10, 8))},
        {"target without pixels", textured(10, 8), makeLocal(0, 8)},
    };
    for (Case& c : cases) {
        for (bool rotate : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.what << (rotate ? ", rotate" : ", resample"));
            c.source->setGeometry(10, 20, 0.5, 2);
            // This makes the target's pixels where its size allows. The later pointer comparison
            // then shows that the call neither replaced them nor made any for the 0 x 8 target.
            IplImage* before = c.target->getImage();
            if (before != nullptr)
                fill(before, 0x5A);
            if (rotate)
                c.source->rotate(c.target.get(), 0.25);
            else
                c.source->resample(c.target.get(), 10, 20, 0.25);
            EXPECT_EQ(c.target->getImage(), before);
            if (before != nullptr) {
                EXPECT_TRUE(allEqual(before, 0x5A));
            }
            expectGeometry(c.target.get(), 10, 20, 0.75, 2);
        }
    }

    // Source and target are the same window and hold no pixels, yet the angle still moves from 0
    // to 0.3.
    LocalPtr empty = makeLocal(6, 6);
    empty->rotate(empty.get(), 0.3);
    expectGeometry(empty.get(), 0, 0, 0.3, 1);

    LocalPtr source = textured(6, 6);
    // A null target has to be ignored; the test passes if both calls return.
    source->resample(nullptr, 1, 2, 0.1);
    source->rotate(nullptr, 0.1);
}

TEST(LocalResample, NonFinitePlacementGivesZerosAndOtherKindsOfTarget)
{
    LocalPtr source = textured(14, 10);
    source->setGeometry(30, 40, 0, 1);
    // INFINITY is a float, so the cast is needed to give both pairs the same type.
    for (auto [x, angle] : {std::pair{nan, 0.0}, std::pair{30.0, double(INFINITY)}}) {
        LocalPtr target = makeLocal(6, 6);
        // The marker value shows that the zeros were written by the call. Here the pixels are
        // cleared, unlike the cases without usable pixels, where they stay.
        fill(target->getImage(), 0x5A);
        source->resample(target.get(), x, 40, angle);
        EXPECT_TRUE(allEqual(target->getImage(), 0));
    }
    LocalPtr target = makeLocal(6, 6);
    fill(target->getImage(), 0x5A);
    source->rotate(target.get(), nan);
    EXPECT_TRUE(allEqual(target->getImage(), 0));

    // The target is not the library's own class, so its pixels and geometry can be reached only
    // through the virtual methods.
    ForwardingLocal other(makeLocal(14, 10));
    source->rotate(&other, 0);
    EXPECT_EQ(maxDifference(other.getImage(), source->getImage()), 0);
    expectGeometry(&other, 30, 40, 0, 1);
}

}  // namespace
