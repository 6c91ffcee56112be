// The normalized template match shared by the three block matchers.
#ifndef FZ_MATCH_IMAGES_H
#define FZ_MATCH_IMAGES_H

#include <opencv2/core/types_c.h>

#include "CFZImageBlockMatch.h"
#include "local/LocalImagePixels.h"
#include "platform/NoThrow.h"

namespace fz {

/// True for an image the matchers take: a well-formed header with pixel data,
/// positive size, 8-bit samples and one to four interleaved channels.
bool isMatchableImage(const IplImage* image);

/// True when both images are matchable and have the same channel count.
bool haveSameLayout(const IplImage* a, const IplImage* b);

/// Finds the best placement of `templ` in `search` by OpenCV's normalized
/// template match (CV_TM_CCOEFF_NORMED) over every placement; among equal
/// maxima the first in row order wins. With `refine`, the peak is refined by
/// CFZParabolaPeak; a refinement that fails sets the coefficient to 0 and
/// keeps the unrefined position. Writes the template centre, in the search
/// image's pixel coordinates, to `result.x`, `result.y`, and the maximum to
/// `result.coefficient`; `reserved` is not touched. Both images are used
/// whole, whatever their region of interest.
///
/// A template without variance (all pixels equal) gives coefficient 0 and
/// the first placement, where OpenCV would score every placement 1.
///
/// Returns true when it wrote the position. Returns false, having set only
/// the coefficient to 0, when the images are not both matchable with the
/// same layout, the template is wider or higher than the search image, or
/// the correlation surface cannot be allocated. May throw only what OpenCV
/// throws on running out of memory.
bool matchImages(IplImage* search, IplImage* templ, MATCH_POINT& result, bool refine);

/// The frame of every matcher's match. Returns with `result` untouched when
/// either window has no pixels. Otherwise `locate(searchPixels, templPixels,
/// found)` finds the template centre in the search window's pixels and
/// returns whether it wrote a position; that position is converted by the
/// search window's localToGlobal. Then x, y and coefficient go to `result`,
/// or the coefficient alone (0) when nothing was located, and when anything
/// threw. `reserved` is never written.
template <class Locate>
void matchWindows(CFZLocalImage* templ, CFZLocalImage* search, MATCH_POINT& result,
                  Locate&& locate)
{
    const bool finished = noThrow(false, [&] {
        IplImage* searchPixels = localPixels(search);
        IplImage* templPixels = localPixels(templ);
        if (searchPixels == nullptr || templPixels == nullptr)
            return true;
        MATCH_POINT found{};
        const bool located = locate(searchPixels, templPixels, found);
        if (located) {
            search->localToGlobal(found.x, found.y);
            result.x = found.x;
            result.y = found.y;
        }
        result.coefficient = located ? found.coefficient : 0.0;
        return true;
    });
    if (!finished)
        result.coefficient = 0;
}

}  // namespace fz

#endif
