// The least-squares problem of one connected component of a dataset: every
// tie point's two rasters' corrected map positions meet, each gap divided by
// the point's precision and passed through a robust loss, solved with
// Ceres' sparse solver; the references held fixed.
#ifndef FZ_DATASET_ADJUSTMENT_H
#define FZ_DATASET_ADJUSTMENT_H

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "FZAdjust.h"
#include "dataset/CorrectionModel.h"

namespace ceres {
class Problem;
}

namespace fz {

/// One accepted tie point: (x1, y1) on raster `first`, (x2, y2) on `second`;
/// or a ground control point: (x1, y1) on `first` (= `second`) at map
/// coordinates (x2, y2).
struct AdjustPoint {
    std::size_t first = 0, second = 0, pair = 0;
    bool control = false;
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    /// Its precision in the second raster's pixels.
    double sigma = 1;
};

using Parameters = std::array<double, 8>;

class Adjustment {
public:
    /// One frame, model and fixed flag per raster of the dataset; the
    /// parameters start at 0, the identity.
    Adjustment(const std::vector<RasterFrame>& frames, const std::vector<AdjustModel>& models,
               const std::vector<bool>& fixed, const AdjustSettings& settings);

    struct Outcome {
        /// Empty when solved; otherwise why not.
        std::string failure;
        int iterations = 0;
        double finalCost = 0;
        /// The robust spread of the normalised residuals (1 when the points'
        /// sigmas are right) and the loss's scale in those units.
        double spread = 1;
        double lossScale = 1;
    };

    /// Solves the points `members` of `points`, which tie the rasters
    /// `rasters`: first with the points' precision, then with the loss
    /// scaled by the spread the first solve leaves. With `sigma`, also
    /// the covariance of each free raster's shift at its centre, pixels
    /// (xx, xy, yy), scaled by the spread; NaN where it cannot be told.
    Outcome solve(const std::vector<AdjustPoint>& points, const std::vector<std::size_t>& members,
                  const std::vector<std::size_t>& rasters, bool sigma);

    /// The gap between the point's two corrected map positions, map units,
    /// with the parameters as they stand (all 0: before the adjustment).
    std::array<double, 2> mapGap(const AdjustPoint& point) const;

    const Parameters& parameters(std::size_t raster) const { return values[raster]; }
    int count(std::size_t raster) const { return parameterCount(models[raster]); }
    const std::array<double, 3>& centreCovariance(std::size_t raster) const
    {
        return covariances[raster];
    }

private:
    /// Each free raster's covariance of its shift at the centre: the
    /// selected inverse of the normal matrix at the solution, times
    /// `variance`.
    void computeCovariances(ceres::Problem& problem, const std::vector<std::size_t>& rasters,
                            double variance);
    double normalisedGap(const AdjustPoint& point) const;
    double robustSpread(const std::vector<AdjustPoint>& points,
                        const std::vector<std::size_t>& members) const;

    const std::vector<RasterFrame>& frames;
    const std::vector<AdjustModel>& models;
    const std::vector<bool>& fixed;
    const AdjustSettings& settings;
    std::vector<Parameters> values;
    std::vector<std::array<double, 3>> covariances;
};

/// The name of the linear solver Adjustment uses with this build of Ceres.
std::string adjustmentSolverName();

}  // namespace fz

#endif
