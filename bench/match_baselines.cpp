/*
 * Finds a template in a search image with bare OpenCV calls, either over every placement at full
 * resolution or coarse to fine through halved levels. Both entry points score through one helper
 * that honours the regions of interest set on its images, and the pyramid search steers that
 * helper by setting regions and resetting them afterwards.
 */
#include "match_baselines.h"

#include <opencv2/core/core_c.h>
#include <opencv2/imgproc/imgproc_c.h>

namespace fz::bench {

namespace {

constexpr int pyramidLevels = 4;

/// The best placement of the template (or of its region of interest) in
/// the search image's region of interest, in the coordinates of that region.
Peak bestPlacement(IplImage* search, IplImage* templ)
{
    // With no region set this is the whole image. The template must fit: a 14 x 10 region searched
    // with 8 x 8 gives 7 x 3 placements.
    const CvRect s = cvGetImageROI(search), t = cvGetImageROI(templ);
    IplImage* surface =
        cvCreateImage(cvSize(s.width - t.width + 1, s.height - t.height + 1), IPL_DEPTH_32F, 1);
    cvMatchTemplate(search, templ, surface, CV_TM_CCOEFF_NORMED);
    double best = 0;
    CvPoint at;
    cvMinMaxLoc(surface, nullptr, &best, nullptr, &at);
    cvReleaseImage(&surface);
    return {at.x + 0.5 * t.width, at.y + 0.5 * t.height, best};
}

void buildLevels(IplImage* finest, IplImage* levels[pyramidLevels])
{
    // Level 0 is the caller's own image, so releaseLevels starts at 1.
    levels[0] = finest;
    for (int k = 1; k < pyramidLevels; ++k) {
        levels[k] = cvCreateImage(cvSize(levels[k - 1]->width / 2, levels[k - 1]->height / 2),
                                  finest->depth, finest->nChannels);
        cvPyrDown(levels[k - 1], levels[k], CV_GAUSSIAN_5x5);
    }
}

void releaseLevels(IplImage* levels[pyramidLevels])
{
    for (int k = 1; k < pyramidLevels; ++k)
        cvReleaseImage(&levels[k]);
}

bool inside(const IplImage* level, CvRect r)
{
    return r.x >= 0 && r.y >= 0 && r.x + r.width <= level->width &&
           r.y + r.height <= level->height;
}

}  // namespace

Peak rawTemplateMatch(IplImage* search, IplImage* templ) { return bestPlacement(search, templ); }

bool plainPyramidMatch(IplImage* search, IplImage* templ, double threshold, Peak& result)
{
    IplImage* s[pyramidLevels];
    IplImage* t[pyramidLevels];
    buildLevels(search, s);
    buildLevels(templ, t);
    const int wc = t[pyramidLevels - 1]->width, hc = t[pyramidLevels - 1]->height;

    bool cutInside = true;
    result = bestPlacement(s[pyramidLevels - 1], t[pyramidLevels - 1]);
    for (int k = pyramidLevels - 2; k >= 0 && !(threshold > result.coefficient); --k) {
        const int sw = wc + (k == 0 ? 10 : 6), sh = hc + (k == 0 ? 6 : 2);
        // For a 64-pixel template wc is 8; x = 20 doubles to 40, and 40 - 14 / 2 puts the corner
        // at 33.
        const CvRect window =
            cvRect(int(2 * result.x - sw / 2), int(2 * result.y - sh / 2), sw, sh);
        if (!inside(s[k], window)) {
            cutInside = false;
            break;
        }
        cvSetImageROI(s[k], window);
        cvSetImageROI(t[k], cvRect((t[k]->width - wc) / 2, (t[k]->height - hc) / 2, wc, hc));
        const Peak found = bestPlacement(s[k], t[k]);
        cvResetImageROI(s[k]);
        cvResetImageROI(t[k]);
        // The peak is relative to the window, and adding the corner gives the level coordinates
        // that the next doubling needs.
        result = {found.x + window.x, found.y + window.y, found.coefficient};
    }
    // Zero marks a rejected match, whose position stays in the pixels of the level where the
    // search stopped.
    if (threshold > result.coefficient)
        result.coefficient = 0;

    releaseLevels(s);
    releaseLevels(t);
    return cutInside;
}

}  // namespace fz::bench
