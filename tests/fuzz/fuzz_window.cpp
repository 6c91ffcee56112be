// Fuzz target: local images of sizes, geometry and pixels from the input
// through the coordinate conversions, resampling, rotation, correlation and
// the pixel hand-over calls.
#include <cmath>
#include <cstdint>
#include <vector>

#include <opencv2/core/core_c.h>

#include "CFZLocalImage.h"
#include "FuzzInput.h"
#include "FuzzWindows.h"

using namespace fz::fuzz;

namespace fz::fuzz {
namespace {

const int saneSide = 64;
// Few windows, so that steps often meet one already altered by earlier steps, or the same window
// as both source and target.
const int windowCount = 3;

// False for NaN and infinity too. Below 1e6 a double still resolves about 1e-10, far finer than
// the 1e-6 tolerance of the round trip.
bool moderate(double v) { return std::isfinite(v) && std::abs(v) < 1e6; }

/// Scale and angle within the range where a round trip keeps its precision.
bool wellConditioned(CFZLocalImage& window)
{
    // Converts the local origin and the point one unit along x. Their distance is the scale,
    // whatever the angle and centre: if the second lands 2 below the first, hypot(0, 2) gives 2.
    double x = 0, y = 0, x1 = 1, y1 = 0;
    window.localToGlobal(x, y);
    window.localToGlobal(x1, y1);
    const double scale = std::hypot(x1 - x, y1 - y);
    return moderate(x) && moderate(y) && scale > 1e-2 && scale < 1e2;
}

// Both conversions run for any input, wild values included; the result is checked only where
// rounding cannot spoil it. The tolerance grows with the coordinate, so x0 = 100 may come back off
// by about 1e-4.
void roundTrip(CFZLocalImage& window, FuzzInput& in)
{
    const double x0 = in.coordinate(-100, 100), y0 = in.coordinate(-100, 100);
    double x = x0, y = y0;
    window.localToGlobal(x, y);
    window.globalToLocal(x, y);
    if (moderate(x0) && moderate(y0) && wellConditioned(window))
        require(std::abs(x - x0) < 1e-6 * (1 + std::abs(x0)) &&
                    std::abs(y - y0) < 1e-6 * (1 + std::abs(y0)),
                "globalToLocal does not undo localToGlobal");
}

void convertList(CFZLocalImage& window, FuzzInput& in)
{
    // Zero to four points, so the empty list is tried as well.
    std::vector<POINT_ITEM> points(std::size_t(in.choice(5)));
    for (POINT_ITEM& point : points) {
        point.reserved = in.anyInt();
        point.x = in.coordinate(-100, 100);
        point.y = in.coordinate(-100, 100);
    }
    // The list is converted in place, so the originals are needed to feed the single-point
    // conversion and to compare `reserved`.
    const std::vector<POINT_ITEM> before = points;
    window.localToGlobal(points);
    require(points.size() == before.size(), "localToGlobal changed the list's length");
    for (std::size_t i = 0; i < points.size(); ++i) {
        // Each original goes through the single-point overload. The two results must be equal
        // exactly, not just close, and a NaN has to appear in both.
        double x = before[i].x, y = before[i].y;
        window.localToGlobal(x, y);
        require(points[i].reserved == before[i].reserved, "localToGlobal wrote reserved");
        require((std::isnan(x) && std::isnan(points[i].x)) || x == points[i].x,
                "the list and the single point conversions differ");
    }
}

/// A pixel image of a kind from the input, for setImage and copyImage; null
/// now and then.
IplImage* foreignImage(FuzzInput& in, CFZLocalImage& like)
{
    int width, height;
    like.getSize(width, height);
    // One choice in three keeps the window's own size, so that images of equal size are tried too.
    // Empty sizes and sides over 1024 are replaced by 1 to 80, which also bounds the allocation.
    if (in.choice(3) != 0 || width <= 0 || height <= 0 || width > 1024 || height > 1024) {
        width = in.intIn(1, 80);
        height = in.intIn(1, 80);
    }
    // IPL_DEPTH_8U stands twice to make it twice as likely as the others. The cast is needed
    // because IPL_DEPTH_8S has the sign bit set as an unsigned value, which braces would refuse to
    // narrow to int.
    static const int depths[] = {IPL_DEPTH_8U, IPL_DEPTH_8U, IPL_DEPTH_16U, IPL_DEPTH_32F,
                                 static_cast<int>(IPL_DEPTH_8S)};
    const int depth = depths[in.choice(5)];
    const int channels = in.choice(4) == 0 ? 1 + in.choice(4) : 1;
    // Decided before the allocation, so a null result leaves nothing to release.
    if (in.choice(16) == 0)
        return nullptr;
    IplImage* image = cvCreateImage(cvSize(width, height), depth, channels);
    fillPixels(image, in);
    return image;
}

// Call this after something that has prepared the pattern, such as correlate or
// prepareCorrelation.
void checkPattern(CFZLocalImage& window)
{
    std::vector<char>& pattern = window.getPattern();
    const double sum = window.getSumOfSquares();
    double recomputed = 0;
    // The sum can be compared exactly: every square is a whole number of at most 127 x 127 =
    // 16129, and a double adds such numbers without rounding up to 2^53. A pattern of 3 and -4
    // must give 25.
    for (const int v : pattern) {
        require(v >= -127 && v <= 127, "pattern value beyond [-127, 127]");
        recomputed += double(v) * double(v);
    }
    require(recomputed == sum, "sum of squares does not match the pattern");
}

void step(Window (&windows)[windowCount], FuzzInput& in)
{
    // The two draws are independent, so `a` and `b` can be the same window and calls that take a
    // source also run on themselves.
    CFZLocalImage& a = *windows[in.choice(windowCount)];
    CFZLocalImage* b = windows[in.choice(windowCount)].get();
    switch (in.choice(12)) {
    case 0:
        roundTrip(a, in);
        break;
    case 1:
        convertList(a, in);
        break;
    case 2:
        a.resample(in.choice(8) == 0 ? nullptr : b, in.coordinate(-100, 1000),
                   in.coordinate(-100, 1000), in.angle());
        break;
    case 3:
        a.rotate(in.choice(8) == 0 ? nullptr : b, in.angle());
        break;
    case 4: {
        const int width = in.side(saneSide), height = in.side(saneSide);
        // The returned window is the caller's; wrapping it at once frees it on leaving the case.
        Window rotated(a.createRotated(width, height, in.angle()));
        require(rotated != nullptr, "createRotated gave no window");
        int w, h;
        rotated->getSize(w, h);
        require(w == width && h == height, "createRotated made another size");
        checkWindowImage(rotated.get());
        break;
    }
    case 5: {
        // NaN is accepted as a result; a number may pass 1 only by rounding.
        const double c = a.correlate(in.choice(8) == 0 ? nullptr : b);
        require(std::isnan(c) || std::abs(c) <= 1 + 1e-9, "coefficient beyond [-1, 1]");
        checkPattern(a);
        break;
    }
    case 6: {
        IplImage* image = foreignImage(in, a);
        // copyImage leaves the image with the caller, so it is released here, unlike in the
        // setImage case below, where it is handed over. cvReleaseImage accepts a null image.
        a.copyImage(image);
        cvReleaseImage(&image);
        break;
    }
    case 7:
        // One choice in four gives the window the image it already holds, which must survive being
        // set again.
        a.setImage(in.choice(4) == 0 ? a.getImage() : foreignImage(in, a));
        break;
    case 8:
        a.prepareCorrelation();
        checkPattern(a);
        break;
    case 9:
        setSizeFrom(a, in, saneSide);
        break;
    case 10:
        setGeometryFrom(a, in);
        break;
    default:
        fillPixels(a.getImage(), in);
        break;
    }
    // Reads the pixels after every step, so that a buffer left freed or too short shows up at the
    // step that caused it.
    digest(a.getImage());
}

}  // namespace
}  // namespace fz::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    // Braces evaluate their elements from left to right, so the windows take their bytes from the
    // input in a fixed order and a saved input replays the same way.
    Window windows[windowCount] = {makeWindow(in, saneSide), makeWindow(in, saneSide),
                                   makeWindow(in, saneSide)};
    // Ends when the input is used up, or after 32 steps to bound the run time. The windows live
    // through all steps, so each one starts from what the earlier ones left.
    for (int i = 0; i < 32 && !in.empty(); ++i)
        step(windows, in);
    return 0;
}
