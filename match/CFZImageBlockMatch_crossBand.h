// The matcher for pairs of different bands whose acceptance holds whatever
// the template size: the orientation correlation's peak judged by its
// significance against the rest of its own surface.
#ifndef FZ_CFZ_IMAGE_BLOCK_MATCH_CROSS_BAND_H
#define FZ_CFZ_IMAGE_BLOCK_MATCH_CROSS_BAND_H

#include <optional>

#include "CFZImageBlockMatch.h"
#include "match/PrecisionSource.h"

/// Both windows become fine double-angle fields (fineDoubleAngleField: a
/// gradient and its opposite, as an inverted contrast gives, agree), which
/// are correlated at every placement as the orientation matcher does
/// (orientationSurface). The raw correlation of right matches falls with
/// the template's size and the bands' likeness (0.15 to 0.35 on visible
/// against near-infrared), so it cannot be the verdict. The peak's
/// significance z is: the peak minus the mean of the surface outside the
/// peak's neighbourhood (kPeakRadius), over that background's standard
/// deviation. The coefficient is 1 - kSignificanceScale / z (0 for z at or
/// below kSignificanceScale), so the default threshold 0.6 asks for z >= 5.
///
/// With the refinement flag the peak is refined as the orientation matcher
/// refines it (refineOnFields: least squares on the fields, else the
/// parabola).
///
/// Rejects (coefficient 0, x and y untouched) what the template matcher
/// refuses, templates narrower or lower than 3 pixels, a template field
/// without energy (flat), a surface with fewer than kMinBackground
/// placements outside the peak's neighbourhood (too small a search to judge
/// a peak), and a coefficient below the threshold.
class CFZImageBlockMatch_crossBand final : public CFZImageBlockMatch,
                                           public fz::PrecisionSource {
public:
    /// z >= 5. Measured on Landsat visible against near-infrared windows of
    /// 31 to 65 px in searches 32 px larger: unrelated windows reach z 5 in
    /// under 1 % of searches, right matches of 48 px and more in 99 %.
    static constexpr double kDefaultThreshold = 0.6;
    static constexpr double kSignificanceScale = 2.0;
    static constexpr int kPeakRadius = 3;
    static constexpr int kMinBackground = 48;

    CFZImageBlockMatch_crossBand() = default;
    ~CFZImageBlockMatch_crossBand() override = default;

    void match(CFZLocalImage* templ, CFZLocalImage* search, MATCH_POINT& result,
               bool refine) override;
    /// The smallest coefficient accepted.
    double getThreshold() override { return threshold_; }
    /// Stores the value, except NaN, which leaves the threshold as it was.
    void setThreshold(double threshold) override;

    std::optional<fz::MatchPrecision> lastPrecision() const override { return last_; }
    bool setAffine(bool) override { return false; }

private:
    bool locate(IplImage& search, IplImage& templ, bool refine, MATCH_POINT& found,
                std::optional<fz::LeastSquaresFit>& fit) const;

    double threshold_ = kDefaultThreshold;
    std::optional<fz::MatchPrecision> last_;
};

#endif
