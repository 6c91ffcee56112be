#include "match/CFZImageBlockMatch_pyramid.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <opencv2/imgproc/imgproc_c.h>

#include "match/ImageViews.h"
#include "match/MatchImages.h"
#include "platform/IplImageUtils.h"

namespace fz {
namespace {

const int levelCount = 4;
const int coarsest = levelCount - 1;
/// Smallest template side whose level 3 has a pixel.
const int minTemplateSide = 1 << coarsest;

/// Levels 0 to 3 of a window's pixels, finest first.
struct Pyramid {
    IplImage finest;
    std::array<ScopedIplImage, coarsest> coarser;

    IplImage* level(int k) { return k == 0 ? &finest : coarser[size_t(k - 1)].get(); }
};

/// Fills `pyramid` from `pixels`; false when a level cannot be allocated.
bool buildPyramid(const IplImage& pixels, Pyramid& pyramid)
{
    pyramid.finest = wholeView(pixels);
    for (int k = 1; k < levelCount; ++k) {
        const IplImage* finer = pyramid.level(k - 1);
        pyramid.coarser[size_t(k - 1)].reset(
            createImage(finer->width / 2, finer->height / 2, finer->depth, finer->nChannels));
        if (!pyramid.coarser[size_t(k - 1)])
            return false;
        cvPyrDown(finer, pyramid.level(k), CV_GAUSSIAN_5x5);
    }
    return true;
}

/// The central part of `level` of width x height pixels.
IplImage centralPart(const IplImage& level, int width, int height)
{
    return subView(level, cvRect((level.width - width) / 2, (level.height - height) / 2, width,
                                 height));
}

/// From the centre of the central `part` pixels of `side` to the centre of
/// all `side`: 0, or 0.5 when side - part is odd.
double centreOffset(int side, int part) { return side * 0.5 - ((side - part) / 2 + part * 0.5); }

}  // namespace

CvRect pyramidSubWindow(int levelWidth, int levelHeight, double x, double y, int width,
                        int height)
{
    const double left = std::trunc(x - width / 2), top = std::trunc(y - height / 2);
    const double right = std::min(left + width, double(levelWidth));
    const double bottom = std::min(top + height, double(levelHeight));
    const int x0 = int(std::max(left, 0.0)), y0 = int(std::max(top, 0.0));
    return cvRect(x0, y0, std::max(0, int(right) - x0), std::max(0, int(bottom) - y0));
}

}  // namespace fz

void CFZImageBlockMatch_pyramid::match(CFZLocalImage* templ, CFZLocalImage* search,
                                       MATCH_POINT& result, bool refine)
{
    fz::matchWindows(templ, search, result, [&](IplImage* searchPixels, IplImage* templPixels,
                                                MATCH_POINT& found) {
        return locate(searchPixels, templPixels, found, refine);
    });
}

bool CFZImageBlockMatch_pyramid::rejectsBelowThreshold(MATCH_POINT& found) const
{
    if (!(threshold > found.coefficient))
        return false;
    found.coefficient = 0;
    return true;
}

bool CFZImageBlockMatch_pyramid::locate(IplImage* search, IplImage* templ, MATCH_POINT& found,
                                        bool refine) const
{
    found.coefficient = 0;
    if (!fz::haveSameLayout(search, templ) || templ->width < fz::minTemplateSide ||
        templ->height < fz::minTemplateSide || templ->width > search->width ||
        templ->height > search->height)
        return false;
    fz::Pyramid searchLevels, templLevels;
    if (!fz::buildPyramid(*search, searchLevels) || !fz::buildPyramid(*templ, templLevels))
        return false;

    const int wc = templLevels.level(fz::coarsest)->width;
    const int hc = templLevels.level(fz::coarsest)->height;
    IplImage central = *templLevels.level(fz::coarsest);
    if (!fz::matchImages(searchLevels.level(fz::coarsest), &central, found, false))
        return false;
    if (rejectsBelowThreshold(found))
        return true;

    for (int k = fz::coarsest - 1; k >= 0; --k) {
        found.x *= 2;
        found.y *= 2;
        // The search reaches further along the rows than down the columns.
        const int sw = wc + (k == 0 ? 10 : 6);
        const int sh = hc + (k == 0 ? 6 : 2);
        const IplImage& level = *searchLevels.level(k);
        const CvRect window =
            fz::pyramidSubWindow(level.width, level.height, found.x, found.y, sw, sh);
        if (window.width < wc || window.height < hc) {
            found.coefficient = 0;
            return true;
        }
        IplImage part = fz::subView(level, window);
        central = fz::centralPart(*templLevels.level(k), wc, hc);
        if (!fz::matchImages(&part, &central, found, refine && k == 0))
            return false;
        found.x += window.x;
        found.y += window.y;
        if (k == 0) {
            // Level 0 placed the central part, whose centre lies half a pixel
            // before the template's own when the part leaves an odd margin.
            found.x += fz::centreOffset(templ->width, wc);
            found.y += fz::centreOffset(templ->height, hc);
        }
        if (rejectsBelowThreshold(found))
            return true;
    }
    return true;
}
