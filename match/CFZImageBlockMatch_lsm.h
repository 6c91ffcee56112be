// The least-squares matcher: the template matcher's whole-pixel peak refined
// by least-squares matching of the pixel values.
#ifndef FZ_CFZ_IMAGE_BLOCK_MATCH_LSM_H
#define FZ_CFZ_IMAGE_BLOCK_MATCH_LSM_H

#include <optional>

#include "CFZImageBlockMatch.h"
#include "match/PrecisionSource.h"
#include "match/WindowValidity.h"

/// Finds the whole-pixel peak of the normalized correlation (matchImages,
/// no parabola), then fits the template into the search window by least
/// squares (fitLeastSquares: the shift, with setAffineFit the affine terms
/// too, and a radiometric gain and offset) on both windows smoothed by a
/// Gaussian of smoothingSigma pixels, the template without its border.
/// Reports the fitted centre, converted by the search window's localToGlobal,
/// and the correlation of the final fit as the coefficient. The refinement
/// flag is ignored: refining is what this matcher is for.
///
/// Rejects (coefficient 0, x and y untouched) whatever the template matcher
/// refuses, a template without variance, and a fit that does not converge
/// within 30 iterations, leaves the search window, ends more than a pixel
/// from the correlation peak (it has then found another place), has a
/// correlation below 0.7 (unrelated texture), or whose standard deviation of the shift (the
/// larger of x and y, search window pixels) exceeds the threshold.
///
/// Given the windows' validity (weighBy), the peak is found on the valid
/// pixels (matchValidPixels) and the fit leaves out every template pixel
/// that is invalid or that the smoothing and interpolation would fill from
/// an invalid pixel of either window.
class CFZImageBlockMatch_lsm final : public CFZImageBlockMatch,
                                     public fz::PrecisionSource,
                                     public fz::ValidityWeighted {
public:
    /// The threshold at first, search window pixels.
    static constexpr double defaultMaxSigma = 0.25;
    /// Smoothing of both windows before the fit: it keeps noise and aliasing
    /// out of the gradients that drive the fit.
    static constexpr double smoothingSigma = 1.0;
    /// The template's outermost pixels, which the smoothing filled from the
    /// repeated border rather than from the scene, are left out of the fit.
    static constexpr int templateBorder = 1;

    CFZImageBlockMatch_lsm() = default;
    ~CFZImageBlockMatch_lsm() override = default;

    void match(CFZLocalImage* templ, CFZLocalImage* search, MATCH_POINT& result,
               bool refine) override;
    /// The largest standard deviation of the shift accepted, search window
    /// pixels.
    double getThreshold() override { return maxSigma; }
    /// Stores the value, except NaN, which leaves the threshold as it was. At
    /// or below 0 every match is rejected; infinity rejects none for its
    /// precision.
    void setThreshold(double value) override;

    std::optional<fz::MatchPrecision> lastPrecision() const override { return latestPrecision; }
    bool setAffine(bool affine) override;
    void weighBy(const fz::WindowValidity* validity) override { pixelValidity = validity; }

private:
    /// The accepted fit, in the search window's pixels, or none.
    std::optional<fz::LeastSquaresFit> locate(IplImage& search, IplImage& templ) const;

    double maxSigma = defaultMaxSigma;
    bool affineFit = false;
    std::optional<fz::MatchPrecision> latestPrecision;
    const fz::WindowValidity* pixelValidity = nullptr;
};

#endif
