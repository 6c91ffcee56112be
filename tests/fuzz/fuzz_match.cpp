// Fuzz target: the block matchers on template and search windows whose
// sizes, pixels, layouts and thresholds come from the input.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include <opencv2/core/core_c.h>

#include "CFZImageBlockMatch.h"
#include "FZMatchPrecision.h"
#include "FuzzInput.h"
#include "FuzzWindows.h"

using namespace fz::fuzz;

namespace fz::fuzz {
namespace {

/// What match must leave as it was.
struct WindowState {
    IplImage* image;
    std::uint64_t pixels;
    int width;
    int height;
    // Where localToGlobal sends the local point (0.5, 0.5), not the middle of the window. The
    // geometry is recorded through this converted point instead of field by field.
    double centreX;
    double centreY;
    bool hasRoi;
    CvRect roi;
};

// A null window gives an all-zero state. The result holds a digest, not a copy of the pixels, so
// it stays cheap for large windows, but it can only tell that pixels changed, not which ones.
WindowState stateOf(CFZLocalImage* window)
{
    WindowState s{};
    if (window == nullptr)
        return s;
    s.image = window->getImage();
    s.pixels = digest(s.image);
    window->getSize(s.width, s.height);
    s.centreX = 0.5;
    s.centreY = 0.5;
    window->localToGlobal(s.centreX, s.centreY);
    // Kept apart from the rectangle because cvGetImageROI returns the full image when no region is
    // set; the rectangle alone could not tell "none" from a region covering everything.
    s.hasRoi = s.image != nullptr && s.image->roi != nullptr;
    if (s.hasRoi)
        s.roi = cvGetImageROI(s.image);
    return s;
}

// Coordinates from the input can become NaN, and NaN == NaN is false, so without the second half
// an untouched window would be reported as changed.
bool sameReal(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Takes a second state of the same window and compares it with the one taken before the call. Pass
// the pointer that `before` came from; null has nothing to compare.
void requireUnchanged(CFZLocalImage* window, const WindowState& before)
{
    if (window == nullptr)
        return;
    const WindowState after = stateOf(window);
    // The pointer shows an image that was exchanged, even for one with equal pixels; the digest on
    // the next line shows writes made in place.
    require(after.image == before.image, "match replaced a window's image");
    require(after.pixels == before.pixels, "match changed a window's pixels");
    require(after.width == before.width && after.height == before.height,
            "match changed a window's size");
    require(sameReal(after.centreX, before.centreX) && sameReal(after.centreY, before.centreY),
            "match changed a window's geometry");
    require(after.hasRoi == before.hasRoi, "match changed a region of interest");
    if (after.hasRoi)
        require(std::memcmp(&after.roi, &before.roi, sizeof after.roi) == 0,
                "match changed a region of interest");
}

/// Now and then swaps the window's pixels for another layout (more channels,
/// another depth) or sets a region of interest on them.
void varyLayout(CFZLocalImage& window, FuzzInput& in, int channels)
{
    int width, height;
    window.getSize(width, height);
    // Bounds the memory of a swapped image: 512 x 512 with four 16-bit channels is 2 MB. Empty
    // windows are left alone because cvCreateImage needs positive sides.
    if (width <= 0 || height <= 0 || width > 512 || height > 512)
        return;
    switch (in.choice(10)) {
    case 0: {
        const int depth = in.choice(4) == 0 ? IPL_DEPTH_16U : IPL_DEPTH_8U;
        IplImage* image = cvCreateImage(cvSize(width, height), depth, channels);
        fillPixels(image, in);
        // The new image is handed over to the window, so it is not released here.
        window.setImage(image);
        break;
    }
    case 1: {
        IplImage* image = window.getImage();
        if (image != nullptr)
            cvSetImageROI(image, cvRect(in.intIn(0, width - 1), in.intIn(0, height - 1),
                                        1, 1));
        break;
    }
    default:
        break;
    }
}

/// The template: its own pixels, or a block cut from the search window so that
/// there is a true match to find.
Window makeTemplate(FuzzInput& in, CFZLocalImage& search)
{
    // Two of the three choices build an independent template; the third cuts one from the search
    // window.
    if (in.choice(3) != 0)
        return makeWindow(in, 48, false);
    Window templ = newWindow();
    int sw, sh;
    search.getSize(sw, sh);
    IplImage* source = search.getImage();
    const int width = in.intIn(1, 80), height = in.intIn(1, 80);
    templ->setSize(sw, sh, width, height);
    setGeometryFrom(*templ, in);
    IplImage* pixels = templ->getImage();
    // Without pixels on both sides, or with a template larger than the search window, there is no
    // block to cut and the template goes back as it is. For a search window 40 wide and a template
    // 60 wide, the range for `left` below would otherwise end at -20.
    if (source == nullptr || pixels == nullptr || sw < width || sh < height)
        return templ;
    const int left = in.intIn(0, sw - width), top = in.intIn(0, sh - height);
    // Rows are copied one by one because the two images can have different widthStep. Copying
    // `width` bytes assumes one byte per pixel, so the cut has to come before varyLayout changes
    // depths or channels.
    for (int y = 0; y < height; ++y)
        std::memcpy(pixels->imageData + y * pixels->widthStep,
                    source->imageData + (top + y) * source->widthStep + left, width);
    return templ;
}

}  // namespace
}  // namespace fz::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    // The order matters: `which` indexes this table, and the checks below know the least-squares
    // matchers as entries 3 and 4. A name must fit in 31 characters plus the terminator.
    static char names[][32] = {"CFZImageBlockMatch_template", "CFZImageBlockMatch_subPixel",
                               "CFZImageBlockMatch_pyramid", "CFZImageBlockMatch_lsm",
                               "CFZImageBlockMatch_orientation"};
    const int which = in.choice(5);
    std::unique_ptr<CFZImageBlockMatch> matcher(CFZImageBlockMatch::createObject(names[which]));
    require(matcher != nullptr, "the matcher factory refused its own class name");
    // The range reaches past [-1, 1], so it includes thresholds that no coefficient can reach,
    // such as 1.5, and ones that any coefficient passes, such as -1.5.
    if (in.flag())
        matcher->setThreshold(in.flag() ? in.realIn(-1.5, 1.5) : in.coordinate(-1, 1));
    const bool leastSquares = which >= 3;
    // Only the least-squares matcher has an affine fit to switch.
    if (leastSquares && in.flag())
        require(fz::setAffineFit(*matcher, in.flag()) == (which == 3),
                "the affine switch was refused by the matcher that has one, or taken by another");

    // The search window comes first because the template may be cut from it, and both layouts are
    // varied only after that cut.
    Window search = makeWindow(in, 160, false);
    Window templ = makeTemplate(in, *search);
    // One channel count serves both windows, so that two swapped images can still agree in layout.
    const int channels = 1 + in.choice(4);
    varyLayout(*search, in, channels);
    varyLayout(*templ, in, channels);

    CFZLocalImage* t = in.choice(16) == 0 ? nullptr : templ.get();
    CFZLocalImage* s = in.choice(16) == 0 ? nullptr : search.get();
    // Passes one window in both roles; if the search pointer is null, both are. The states are
    // taken after this so that they describe the windows really passed.
    if (in.choice(16) == 0)
        t = s;
    const WindowState templBefore = stateOf(t), searchBefore = stateOf(s);
    // The coefficient is non-zero on purpose: a 0 found afterwards must have been written by
    // match, which is how a rejection is recognised below.
    const MATCH_POINT sentinel{42, -12345.5, 6789.25, 0.75};
    MATCH_POINT result = sentinel;
    matcher->match(t, s, result, in.flag());

    requireUnchanged(t, templBefore);
    requireUnchanged(s, searchBefore);
    require(result.reserved == sentinel.reserved, "match wrote reserved");
    if (t == nullptr || s == nullptr)
        require(std::memcmp(&result, &sentinel, sizeof result) == 0,
                "match with a null window wrote its result");
    // NaN fails both comparisons, so this also catches it. The margin of 1e-6 is for rounding, and
    // an untouched 0.75 passes.
    require(result.coefficient >= -1 - 1e-6 && result.coefficient <= 1 + 1e-6,
            "coefficient beyond [-1, 1] or not a number");
    if (leastSquares) {
        // A rejection leaves the position as it was and reports no precision;
        // a precision reported is a pair of finite standard deviations.
        const std::optional<fz::MatchPrecision> precision = fz::lastMatchPrecision(*matcher);
        // Exactly 0 marks a rejection, so no tolerance is used here or for the position.
        if (result.coefficient == 0) {
            require(result.x == sentinel.x && result.y == sentinel.y,
                    "a rejected least-squares match moved the position");
            require(!precision.has_value(), "a rejected match reported a precision");
        }
        // A match that was not rejected may still report no precision; only a reported one is
        // checked.
        if (precision)
            require(std::isfinite(precision->sigmaX) && std::isfinite(precision->sigmaY) &&
                        precision->sigmaX >= 0 && precision->sigmaY >= 0,
                    "a precision that is not a finite standard deviation");
    }
    return 0;
}
