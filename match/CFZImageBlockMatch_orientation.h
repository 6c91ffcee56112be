// The matcher for pairs of different bands: correlation of gradient
// orientations in the double-angle form, which contrast inversions and
// monotonic radiometric changes leave alone.
#ifndef FZ_CFZ_IMAGE_BLOCK_MATCH_ORIENTATION_H
#define FZ_CFZ_IMAGE_BLOCK_MATCH_ORIENTATION_H

#include <optional>

#include "CFZImageBlockMatch.h"
#include "match/PrecisionSource.h"

/// Both windows become fields sqrt(m) e^(2i theta) of their gradients (magnitude m,
/// direction theta, after smoothing by a Gaussian of gradientSigma pixels):
/// a gradient and its opposite, as an inverted contrast gives, have the same
/// double angle. The template field without its one-pixel border (where the
/// gradient is not the scene's) is correlated with the search field at every
/// placement, the real part of the sum of products with the template
/// conjugated, divided by the root of the two fields' energies under the
/// placement: 1 for fields that agree up to a positive factor, near 0 for
/// unrelated ones. The best placement's value is the coefficient.
///
/// With the refinement flag the peak is refined by least-squares matching of
/// the two field components (fitLeastSquares, shift, gain and offset; for
/// templates of 40 pixels and more the fields smoothed a little first); when
/// that fit fails (as for CFZImageBlockMatch_lsm, with no precision limit) the
/// parabola on the surface refines it, and when that fails too the
/// whole-pixel peak is kept.
///
/// Rejects (coefficient 0, x and y untouched) what the template matcher
/// refuses, templates narrower or lower than 3 pixels, a template field
/// without energy (flat), and a best placement below the threshold.
class CFZImageBlockMatch_orientation final : public CFZImageBlockMatch, public fz::PrecisionSource {
public:
    /// The threshold at first: on unrelated textures 21 x 21 templates reach
    /// it in about 0.1 % of searches, 65 x 65 ones never.
    static constexpr double defaultThreshold = 0.5;
    static constexpr double gradientSigma = 1.0;

    CFZImageBlockMatch_orientation() = default;
    ~CFZImageBlockMatch_orientation() override = default;

    void match(CFZLocalImage* templ, CFZLocalImage* search, MATCH_POINT& result,
               bool refine) override;
    /// The smallest coefficient accepted.
    double getThreshold() override { return threshold; }
    /// Stores the value, except NaN, which leaves the threshold as it was.
    void setThreshold(double value) override;

    std::optional<fz::MatchPrecision> lastPrecision() const override { return latestPrecision; }
    bool setAffine(bool) override { return false; }

private:
    /// Writes the template centre in the search window's pixels and the
    /// coefficient to `found`, and the least-squares fit to `fit` when it
    /// held; false when the match is rejected.
    bool locate(IplImage& search, IplImage& templ, bool refine, MATCH_POINT& found,
                std::optional<fz::LeastSquaresFit>& fit) const;

    double threshold = defaultThreshold;
    std::optional<fz::MatchPrecision> latestPrecision;
};

#endif
