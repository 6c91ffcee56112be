// Least-squares matching: the placement of a template in a search window
// refined by Gauss-Newton on the pixel values themselves.
#ifndef FZ_LEAST_SQUARES_FIT_H
#define FZ_LEAST_SQUARES_FIT_H

#include <vector>

#include <opencv2/core/mat.hpp>

namespace fz {

struct LeastSquaresSettings {
    /// Fit the four affine parameters as well as the shift.
    bool affine = false;
    /// The fit has converged once an update moves the centre less than this
    /// (search window pixels, in x and in y).
    double tolerance = 1e-3;
    int maxIterations = 30;
    /// The Gaussian (standard deviation, pixels) both windows were smoothed
    /// by, 0 for none: it correlates neighbouring residuals, which the
    /// covariance accounts for.
    double prefilterSigma = 0;
    /// CV_8U planes of the template's and the search planes' sizes,
    /// nonzero where a pixel may be fitted; empty: every pixel. A template
    /// pixel is fitted when it is valid and the search pixel nearest to
    /// where it is sampled is valid; the caller shrinks the search validity
    /// by the interpolation's and the prefilter's reach.
    cv::Mat templValid, searchValid;
};

enum class FitOutcome { converged, notConverged, leftWindow, singular };

struct LeastSquaresFit {
    FitOutcome outcome = FitOutcome::singular;
    /// The template centre in the search window's pixel coordinates.
    double x = 0;
    double y = 0;
    /// Covariance of (x, y), search window pixels squared: the residuals
    /// taken as white noise of one level in both images (estimated from
    /// them) that `prefilterSigma` and the interpolation correlate.
    double covXX = 0;
    double covYY = 0;
    double covXY = 0;
    /// Correlation coefficient of the template with the resampled search
    /// window at the final placement, over all planes together.
    double coefficient = 0;
    /// Root mean square residual after the fitted gain and offset.
    double residual = 0;
    int iterations = 0;
};

/// Fits search(A (p - c_t) + c) * gain + offset to templ(p) over every
/// template pixel p of every plane, where c_t is the template centre, c the
/// sought centre (starting at (x, y), search window pixel coordinates) and A
/// the identity or, with `settings.affine`, a fitted 2 x 2 matrix. The search
/// planes are read through Keys' cubic convolution (a = -1/2), whose own
/// derivative serves as the Jacobian, so the model and its gradient agree
/// everywhere and nothing locks to whole pixels. One gain and one offset
/// serve every plane.
///
/// `templ` and `search` hold the same number (at least one) of CV_32F
/// planes, all template planes of one size and all search planes of another.
/// leftWindow as soon as a template pixel centre would be sampled outside
/// the search window's area (pixel-index coordinates -1/2 to size - 1/2;
/// taps beyond the border repeat the border pixels); singular when the normal equations
/// cannot be solved or there are no more pixels than twice the parameters.
/// Throws only what OpenCV throws on running out of memory.
LeastSquaresFit fitLeastSquares(const std::vector<cv::Mat>& templ,
                                const std::vector<cv::Mat>& search, double x, double y,
                                const LeastSquaresSettings& settings);

}  // namespace fz

#endif
