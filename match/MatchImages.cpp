/*
 * Scores each placement of a template in a search image and turns the best one into a template
 * centre. matchImages checks both headers first, looks at the images through whole views and
 * leaves out the correlation when the template has no variance. Otherwise the maximum is read from
 * a temporary float surface, and CFZParabolaPeak can refine it.
 */
#include "match/MatchImages.h"

#include <cfloat>
#include <cstdint>

#include <opencv2/core/core_c.h>
#include <opencv2/imgproc/imgproc_c.h>

#include "CFZParabolaPeak.h"
#include "match/ImageViews.h"
#include "platform/IplImageUtils.h"

namespace fz {
namespace {

/// OpenCV's own test for a template it cannot normalize: the sum of the
/// channels' variances below DBL_EPSILON (NaN counts as none).
bool hasVariance(const IplImage* templ)
{
    CvScalar mean, deviation;
    cvAvgSdv(templ, &mean, &deviation);
    double variance = 0;
    for (int c = 0; c < templ->nChannels; ++c)
        variance += deviation.val[c] * deviation.val[c];
    return variance >= DBL_EPSILON;
}

}  // namespace

bool isMatchableImage(const IplImage* image)
{
    // The row length is computed in 64 bits, so a huge width cannot wrap to a small number and
    // pass the stride check.
    return image != nullptr && image->nSize == int(sizeof(IplImage)) &&
           image->imageData != nullptr && image->depth == IPL_DEPTH_8U &&
           image->nChannels >= 1 && image->nChannels <= 4 &&
           image->dataOrder == IPL_DATA_ORDER_PIXEL && image->width > 0 && image->height > 0 &&
           std::int64_t(image->width) * image->nChannels <= image->widthStep;
}

bool haveSameLayout(const IplImage* a, const IplImage* b)
{
    return isMatchableImage(a) && isMatchableImage(b) && a->depth == b->depth &&
           a->nChannels == b->nChannels;
}

bool matchImages(IplImage* search, IplImage* templ, MATCH_POINT& result, bool refine)
{
    if (!haveSameLayout(search, templ) || templ->width > search->width ||
        templ->height > search->height) {
        result.coefficient = 0;
        return false;
    }
    IplImage searchView = wholeView(*search);
    IplImage templView = wholeView(*templ);

    DPOINT2D peak{};
    double coefficient = 0;
    if (hasVariance(&templView)) {
        // One cell per placement: a 100 x 80 search image and a 20 x 10 template give an 81 x 71
        // surface.
        ScopedIplImage surface(createImage(search->width - templ->width + 1,
                                           search->height - templ->height + 1, IPL_DEPTH_32F,
                                           1));
        if (!surface) {
            result.coefficient = 0;
            return false;
        }
        cvMatchTemplate(&searchView, &templView, surface.get(), CV_TM_CCOEFF_NORMED);
        CvPoint best;
        cvMinMaxLoc(surface.get(), nullptr, &coefficient, nullptr, &best);
        peak.x = best.x;
        peak.y = best.y;
        if (refine && !CFZParabolaPeak().run(surface.get(), peak))
            coefficient = 0;
    }
    // The peak is the template's upper left corner, and half its size leads to the centre: corner
    // 30 and width 21 give 40.5.
    result.x = peak.x + 0.5 * templ->width;
    result.y = peak.y + 0.5 * templ->height;
    result.coefficient = coefficient;
    return true;
}

}  // namespace fz
