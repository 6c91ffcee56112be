// Which pixels of the windows a matcher is given hold data, and the
// normalized correlation over those pixels alone.
#ifndef FZ_MATCH_WINDOW_VALIDITY_H
#define FZ_MATCH_WINDOW_VALIDITY_H

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types_c.h>

#include "CFZImageBlockMatch.h"

namespace fz {

/// CV_8U planes of the template's and the search window's sizes, nonzero
/// where the pixel holds data; an empty plane: every pixel does.
struct WindowValidity {
    cv::Mat templ, search;

    bool everyPixel() const { return templ.empty() && search.empty(); }
};

/// A placement is judged on at least this share of the template's pixels.
constexpr double leastValidShare = 0.5;

/// A matcher that can leave out the pixels without data: reached by
/// dynamic_cast, so that the matcher interface keeps its slots.
class ValidityWeighted {
public:
    virtual ~ValidityWeighted() = default;
    /// The validity of the next matches' windows; null: every pixel. The
    /// planes must outlive those matches.
    virtual void weighBy(const WindowValidity* validity) = 0;
};

/// `valid` (CV_8U) with every pixel cleared that lies within `radius`
/// pixels (on either axis) of an invalid one; beyond the plane's border
/// counts as valid. Empty stays empty.
cv::Mat shrunkValidity(const cv::Mat& valid, int radius);

/// matchImages over the pixels valid in both windows: at each placement
/// the correlation of the template's valid pixels with the search pixels
/// under them that are valid too, 0 where fewer than `leastShare` of the
/// template's pixels are; the whole-pixel peak, refined by the parabola
/// when asked. False when the windows cannot be matched (as matchImages);
/// a result of coefficient 0 when no placement has enough valid pixels or
/// the refinement fails.
bool matchValidPixels(IplImage* search, IplImage* templ, const WindowValidity& validity,
                      double leastShare, MATCH_POINT& result, bool refine);

}  // namespace fz

#endif
