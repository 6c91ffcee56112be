// The coarse-to-fine block matcher over four-level image pyramids.
#ifndef FZ_CFZ_IMAGE_BLOCK_MATCH_PYRAMID_H
#define FZ_CFZ_IMAGE_BLOCK_MATCH_PYRAMID_H

#include <opencv2/core/types_c.h>

#include "CFZImageBlockMatch.h"

namespace fz {

/// The sub-window of a level of levelWidth x levelHeight pixels searched
/// around the predicted centre (x, y): width x height pixels from the corner
/// trunc(x - width / 2), trunc(y - height / 2) (integer halves), cut to the
/// level. Empty (zero width or height) when nothing of it lies on the level.
/// The predicted centre lies on the level, so no value overflows.
CvRect pyramidSubWindow(int levelWidth, int levelHeight, double x, double y, int width,
                        int height);

}  // namespace fz

/// Builds four levels of both windows with cvPyrDown (each level
/// floor(w / 2) x floor(h / 2) of the one before), searches template level 3
/// over the whole of search level 3, then at levels 2, 1 and 0 a sub-window
/// of Wc + 6 x Hc + 2 (level 0: Wc + 10 x Hc + 6) pixels around the doubled
/// position, where Wc x Hc is the size of template level 3 and each level
/// correlates the central Wc x Hc part of its template level. A level below
/// the threshold ends the search (see CFZImageBlockMatch for what is then
/// reported).
///
/// Choices of this implementation:
/// - The levels live in the call: level 0 of each pyramid is a header over
///   the window's own pixels (read, never written), the coarser levels are
///   made and released within the call, and the central template parts and
///   the sub-windows are headers over the levels, so nothing is copied and no
///   region of interest is ever set on a caller's image.
/// - A sub-window that would reach past its level is cut to the level; if
///   less than the template were left, the search would end with
///   coefficient 0 and the position carried down to that level, in its
///   units. (Level sizes never let that happen: the placement carried down
///   always lies inside the level.)
/// - Templates smaller than 8 x 8 pixels, whose level 3 would be empty, are
///   refused with coefficient 0. (Below 16 pixels in both directions the
///   template is 1 x 1 at every level, has no variance, and the match ends
///   with coefficient 0.)
/// - Once level 0 is searched the result is the centre of the whole template.
///   Level 0 places the central part, which starts at (tw - Wc) / 2 by integer
///   division; when tw - Wc is odd its centre lies half a pixel before the
///   template's, and that half pixel is added (likewise in y). For even
///   margins, as with templates of 64 x 64, nothing changes.
///
/// Holds only the threshold between calls.
class CFZImageBlockMatch_pyramid final : public CFZImageBlockMatch {
public:
    CFZImageBlockMatch_pyramid() = default;
    ~CFZImageBlockMatch_pyramid() override = default;

    void match(CFZLocalImage* templ, CFZLocalImage* search, MATCH_POINT& result,
               bool refine) override;
    double getThreshold() override { return threshold; }
    void setThreshold(double value) override { threshold = value; }

private:
    /// The coarse-to-fine search on both windows' pixels; false when the
    /// match was refused.
    bool locate(IplImage* search, IplImage* templ, MATCH_POINT& found, bool refine) const;
    /// True when the coefficient found is below the threshold, which ends
    /// the search; then also sets that coefficient to 0.
    bool rejectsBelowThreshold(MATCH_POINT& found) const;

    double threshold = 0.6;
};

#endif
