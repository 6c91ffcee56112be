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
/// peak's neighbourhood (peakRadius), over that background's standard
/// deviation. The mutual information of the grey levels (informationBins
/// equally populated bins a window, mutualInformationSurface) is judged the
/// same way at the same placement, and adds informationWeight times its
/// significance where that is positive: the two measures are only partly
/// alike, so together they separate the right peaks of small templates
/// from unrelated windows better than either. The coefficient is
/// 1 - significanceScale / z for that sum z (0 for z at or below
/// significanceScale), so the default threshold 0.6 asks for z >= 5.5.
///
/// The information surface (a joint histogram per placement) costs up to
/// 15 times the orientation's at 96/160, so it is computed only where it
/// can turn the verdict. Not when the orientation's coefficient alone
/// reaches both the threshold and informationCeiling: the term is never
/// negative, so the verdict stands, and the coefficient is then the
/// orientation's alone, a lower bound of the sum's; below the ceiling it
/// is the sum's, so that the tool's --threshold up to 0.7, which this
/// matcher does not see, judges the same coefficient. And not below an
/// orientation significance of informationFloor, where at the default
/// threshold the term would need a significance above
/// (5.5 - 3.5) / informationWeight = 8. Nor for templates wider or higher
/// than informationLargestSide, whose orientation peaks alone told right
/// from unrelated windows on Landsat 7 (96 px: 100 % right, no unrelated
/// window accepted, with the term or without it), while a rejected
/// 96/160 search cost 10 times as much with the term.
///
/// With the refinement flag the peak is refined as the orientation matcher
/// refines it (refineOnFields: least squares on the fields, else the
/// parabola).
///
/// Rejects (coefficient 0, x and y untouched) what the template matcher
/// refuses, templates narrower or lower than 3 pixels, a template field
/// without energy (flat), a surface with fewer than minBackground
/// placements outside the peak's neighbourhood (too small a search to judge
/// a peak), and a coefficient below the threshold.
class CFZImageBlockMatch_crossBand final : public CFZImageBlockMatch,
                                           public fz::PrecisionSource {
public:
    /// z >= 5.5. Measured (studies/cross_band.py) on Landsat 7 windows of
    /// six pairs of bands 1 to 5 and 7, 31 to 65 px in searches 32 px
    /// larger, at factors 1 and 2: 0.37 % of 2160 unrelated searches
    /// accepted (0.31 % of 10800 with --count 300, where the orientation's
    /// significance alone at z >= 5 accepted 0.43 %), right matches of
    /// 48 px and more 97 to 100 %; of 31 px on visible against
    /// near-infrared 67 % (s = 1) and 73 % (s = 2), where the orientation
    /// alone gave 53 % and 69 %.
    /// Smooth synthetic textures, whose grey-level information varies slowly
    /// over the placements, ask for the margin above 5.
    static constexpr double defaultThreshold = 0.6;
    static constexpr double significanceScale = 2.2;
    /// Of weights 0 to 1, 0.25 kept most right matches at 1 % of unrelated
    /// windows accepted: the grey levels' information alone separates worse
    /// than the orientation.
    static constexpr double informationWeight = 0.25;
    static constexpr int informationBins = 8;
    /// On Landsat windows of 31 to 96 px, unrelated searches reached an
    /// information significance of 7.6 at most (of 13320), and of the 312
    /// right matches the term turned to accepted one had an orientation
    /// significance below 3.5.
    static constexpr double informationFloor = 3.5;
    static constexpr double informationCeiling = 0.7;
    static constexpr int informationLargestSide = 80;
    static constexpr int peakRadius = 3;
    static constexpr int minBackground = 48;

    CFZImageBlockMatch_crossBand() = default;
    ~CFZImageBlockMatch_crossBand() override = default;

    void match(CFZLocalImage* templ, CFZLocalImage* search, MATCH_POINT& result,
               bool refine) override;
    /// The smallest coefficient accepted.
    double getThreshold() override { return threshold; }
    /// Stores the value, except NaN, which leaves the threshold as it was.
    void setThreshold(double value) override;

    std::optional<fz::MatchPrecision> lastPrecision() const override { return latestPrecision; }
    bool setAffine(bool) override { return false; }

private:
    bool locate(IplImage& search, IplImage& templ, bool refine, MATCH_POINT& found,
                std::optional<fz::LeastSquaresFit>& fit) const;

    double threshold = defaultThreshold;
    std::optional<fz::MatchPrecision> latestPrecision;
};

#endif
