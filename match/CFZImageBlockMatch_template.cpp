/*
 * Hands matchWindows a callback that matches one pair of pixel windows, weighing by validity only
 * when one is set and everyPixel() is false.
 */
#include "match/CFZImageBlockMatch_template.h"

#include "match/MatchImages.h"

void CFZImageBlockMatch_template::match(CFZLocalImage* templ, CFZLocalImage* search,
                                        MATCH_POINT& result, bool refine)
{
    fz::matchWindows(templ, search, result, [&](IplImage* searchPixels, IplImage* templPixels,
                                                MATCH_POINT& found) {
        // The validity is borrowed, not owned, so it must stay alive until this call returns.
        if (pixelValidity != nullptr && !pixelValidity->everyPixel())
            return fz::matchValidPixels(searchPixels, templPixels, *pixelValidity,
                                        fz::leastValidShare, found, refine);
        return fz::matchImages(searchPixels, templPixels, found, refine);
    });
}
