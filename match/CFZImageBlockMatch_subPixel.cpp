#include "match/CFZImageBlockMatch_subPixel.h"

#include <climits>

#include <opencv2/imgproc/imgproc_c.h>

#include "match/ImageViews.h"
#include "match/MatchImages.h"
#include "platform/IplImageUtils.h"

namespace fz {
namespace {

/// One Gaussian pyramid expansion: twice the width and height.
ScopedIplImage expand(const IplImage* source)
{
    ScopedIplImage target(
        createImage(source->width * 2, source->height * 2, source->depth, source->nChannels));
    if (target)
        cvPyrUp(source, target.get(), CV_GAUSSIAN_5x5);
    return target;
}

/// `pixels` up-sampled four times, or null when it cannot be made.
ScopedIplImage enlarge(const IplImage& pixels)
{
    if (pixels.width > INT_MAX / 4 || pixels.height > INT_MAX / 4)
        return nullptr;
    const IplImage whole = wholeView(pixels);
    ScopedIplImage twice = expand(&whole);
    return twice ? expand(twice.get()) : nullptr;
}

/// The template centre in the search window's pixels, found on the enlarged
/// windows; false (coefficient 0) when the match was refused.
bool matchEnlarged(IplImage* search, IplImage* templ, MATCH_POINT& found)
{
    found.coefficient = 0;
    if (!haveSameLayout(search, templ) || templ->width > search->width ||
        templ->height > search->height)
        return false;
    ScopedIplImage searchLarge = enlarge(*search);
    if (!searchLarge)
        return false;
    ScopedIplImage templLarge = enlarge(*templ);
    if (!templLarge || !matchImages(searchLarge.get(), templLarge.get(), found, false))
        return false;
    found.x *= 0.25;
    found.y *= 0.25;
    return true;
}

}  // namespace
}  // namespace fz

void CFZImageBlockMatch_subPixel::match(CFZLocalImage* templ, CFZLocalImage* search,
                                        MATCH_POINT& result, bool)
{
    fz::matchWindows(templ, search, result, fz::matchEnlarged);
}
