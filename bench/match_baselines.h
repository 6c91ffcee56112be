// The plain OpenCV calls the matchers are measured against: the bare
// normalized template match, and the coarse-to-fine pyramid search written
// out call by call.
#ifndef FZ_BENCH_MATCH_BASELINES_H
#define FZ_BENCH_MATCH_BASELINES_H

#include <opencv2/core/types_c.h>

namespace fz::bench {

/// A template centre in the search image's pixels (top-left placement plus
/// half the template) and its coefficient.
struct Peak {
    double x = 0, y = 0, coefficient = 0;
};

/// cvMatchTemplate (CV_TM_CCOEFF_NORMED) over every placement into a surface
/// made and released here, and cvMinMaxLoc for its maximum.
Peak rawTemplateMatch(IplImage* search, IplImage* templ);

/// The four-level pyramid search with nothing around it: three cvPyrDown
/// per pyramid into images made for the call, the whole of search level 3,
/// then at levels 2, 1 and 0 the central Wc x Hc part of the template level
/// (a region of interest) in a Wc + 6 x Hc + 2 sub-window (Wc + 10 x Hc + 6
/// at level 0) whose corner is trunc(2x - sw / 2), trunc(2y - sh / 2), and
/// `threshold` tested after every level. Written for templates whose levels
/// leave even margins around their central parts, as 64 x 64 ones do, and
/// whose sub-windows stay inside the levels; returns false, with `result`
/// meaningless, when a sub-window would not.
bool plainPyramidMatch(IplImage* search, IplImage* templ, double threshold, Peak& result);

}  // namespace fz::bench

#endif
