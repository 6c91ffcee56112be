// Mutual information between a template and every placement in a search
// window: a similarity that asks only that one band's grey levels predict
// the other's, whatever the mapping between them.
#ifndef FZ_MATCH_MUTUAL_INFORMATION_H
#define FZ_MATCH_MUTUAL_INFORMATION_H

#include <opencv2/core/mat.hpp>

namespace fz {

/// The mutual information (in nats) of the template's and the search
/// window's grey levels at every placement of the CV_32F `templ` in the
/// CV_32F `search` (a CV_32F surface of (search - templ + 1) placements per
/// axis). Each window's levels are first put into `bins` equally populated
/// bins, the search window's once for all placements: a joint histogram of
/// bins x bins cells stays filled on a few hundred pixels, where finer
/// levels would make every placement look informative.
cv::Mat mutualInformationSurface(const cv::Mat& search, const cv::Mat& templ, int bins);

}  // namespace fz

#endif
