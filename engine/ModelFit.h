// The model fitted robustly to the accepted tie points, and each point's
// distance from it.
#ifndef FZ_ENGINE_MODEL_FIT_H
#define FZ_ENGINE_MODEL_FIT_H

#include <vector>

#include "FZTiePoints.h"

namespace fz {

class ModelFit {
public:
    /// Fits `kind` with `method` to the accepted records (first raster's
    /// (x1, y1) to second's (x2, y2)), `tolerance` full-resolution pixels of
    /// the second raster being the inlier bound. Sets every matched record's
    /// residual and marks accepted ones beyond the tolerance as outliers.
    /// Fits the richest model up to `kind` that the accepted points' spread
    /// carries over the reach of all the records (PointSpread), saying so in
    /// the note when that is simpler than `kind`. Gives kind none, changing
    /// no record, when the points carry no affine model or the fit fails.
    static FittedModel fit(ModelKind kind, FitMethod method, double tolerance,
                           std::vector<TiePointRecord>& records);
};

}  // namespace fz

#endif
