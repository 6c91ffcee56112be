#include "match/CFZImageBlockMatch_template.h"

#include "match/MatchImages.h"

void CFZImageBlockMatch_template::match(CFZLocalImage* templ, CFZLocalImage* search,
                                        MATCH_POINT& result, bool refine)
{
    fz::matchWindows(templ, search, result, [&](IplImage* searchPixels, IplImage* templPixels,
                                                MATCH_POINT& found) {
        if (validity_ != nullptr && !validity_->everyPixel())
            return fz::matchValidPixels(searchPixels, templPixels, *validity_, fz::kLeastValidShare,
                                        found, refine);
        return fz::matchImages(searchPixels, templPixels, found, refine);
    });
}
