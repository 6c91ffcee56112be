// One correction per raster of a dataset from all of its tie points at once:
// a least-squares adjustment of every accepted point of every pair, with the
// reference rasters held fixed, a robust loss so that a wrong pair does not
// spread into the others, and the figures that say how good it is.
#ifndef FZ_ADJUST_H
#define FZ_ADJUST_H

#include <array>
#include <cstddef>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "FZExport.h"
#include "FZStatus.h"
#include "FZTiePointDataset.h"

namespace fz {

/// The correction solved for each raster, applied to its pixels before its
/// geotransform: corrected map = geotransform(T(pixel)).
enum class AdjustModel { none, shift, affine, projective };

/// "none", "shift", "affine", "projective".
FZ_API const char* adjustModelName(AdjustModel model) noexcept;

enum class AdjustLoss { huber, cauchy };

/// A ground control point: pixel (x, y) of raster `raster` (a path as the
/// plan names it, or naming the same file) lies at (mapX, mapY) in that
/// raster's CRS.
struct GroundControlPoint {
    std::string raster;
    double x = 0, y = 0;
    double mapX = 0, mapY = 0;
    /// Its precision in the raster's pixels.
    double sigma = 0.5;
};

/// Reads ground control points from `path`: a GDAL raster with GCPs (a VRT
/// as gdal_translate -gcp writes), each GCP on the raster the VRT reads
/// (its first source file); or a CSV whose header names the columns raster,
/// pixel, line, map_x and map_y (and optionally sigma, pixels), a raster
/// path relative to the CSV's folder taken from there. Appends to
/// `points`. usage, naming the file and line, for a file that does not
/// parse, holds no point or a number that is not finite; notFound when it
/// is not there.
FZ_API Status readGroundControl(const std::string& path,
                                std::vector<GroundControlPoint>& points) noexcept;

struct AdjustSettings {
    AdjustModel model = AdjustModel::shift;
    AdjustLoss loss = AdjustLoss::huber;
    /// Paths of the rasters held fixed, as the plan names them (or naming
    /// the same file). Empty: each connected component keeps its first
    /// raster fixed.
    std::vector<std::string> references;
    /// Ground control points, each a tie to the map: a component that has
    /// some and no reference is held by them alone.
    std::vector<GroundControlPoint> control;
    /// Where a point's loss turns robust, in multiples of its precision: the
    /// first solve takes the points' own sigmas, the second the robust
    /// spread (1.4826 MAD) of the first solve's normalised residuals.
    double lossScale = 3;
    /// The precision, in pixels, of points the matcher gave no sigma for,
    /// when no point of the dataset has one (otherwise their median).
    double defaultSigma = 0.1;
    /// Sigmas below this many pixels are raised to it: a matcher's estimate
    /// of a nearly exact point would otherwise outweigh whole pairs.
    double minimumSigma = 0.002;
    /// Solver iterations at most, per solve.
    int maxIterations = 50;
    /// Each raster's sigma from the covariance of the solution (the inverse
    /// of the normal matrix on its factor's pattern, scaled by the
    /// residuals' robust spread); false leaves them NaN.
    bool computeSigma = true;
};

struct RasterCorrection {
    std::string path;
    /// The model solved: the one asked for, a simpler one when the raster's
    /// points cannot fix it, none when it is fixed or tied by no point.
    AdjustModel model = AdjustModel::none;
    /// Held fixed: a reference, or the first raster of a component without
    /// one.
    bool fixed = false;
    /// Index of its connected component in AdjustResult::components; none
    /// for a raster tied to no other.
    std::size_t component = std::numeric_limits<std::size_t>::max();
    /// The correction as a map of its full-resolution pixels (T above),
    /// row-major 3 x 3: (x', y', w') = H (x, y, 1).
    std::array<double, 9> h{1, 0, 0, 0, 1, 0, 0, 0, 1};
    /// The corrected geotransform (the original one composed with T's
    /// affine part); the exact one for none, shift and affine.
    std::array<double, 6> geotransform{0, 1, 0, 0, 0, 1};
    /// Where the correction moves the raster's centre, in its pixels and in
    /// map units, with their standard deviations (NaN when not computed).
    double shiftX = 0, shiftY = 0, mapShiftX = 0, mapShiftY = 0;
    double sigmaX = std::numeric_limits<double>::quiet_NaN();
    double sigmaY = std::numeric_limits<double>::quiet_NaN();
    double mapSigmaX = std::numeric_limits<double>::quiet_NaN();
    double mapSigmaY = std::numeric_limits<double>::quiet_NaN();
    /// Root mean square distance, in the raster's pixels, between its points
    /// and their partners on the map, before and after the adjustment.
    double rmsBefore = 0, rmsAfter = 0;
    std::size_t points = 0, pairs = 0;
    /// Why the model is simpler than asked, or why the raster is fixed.
    std::string note;
};

struct PairAdjustment {
    std::size_t first = 0, second = 0;
    std::size_t points = 0;
    /// Root mean square distance of its points on the map, in the first
    /// raster's pixels, before and after.
    double rmseBefore = 0, rmseAfter = 0;
    /// Points whose distance after the adjustment is beyond the robust
    /// loss's scale: the points the adjustment did not follow.
    std::size_t downweighted = 0;
};

struct AdjustComponent {
    /// Rasters, ascending.
    std::vector<std::size_t> rasters;
    /// Held fixed: references, or the first raster when there is neither a
    /// reference nor a ground control point.
    std::vector<std::size_t> fixed;
    bool hasReference = false;
    std::size_t controlPoints = 0;
    /// The solver's iterations and its final cost.
    int iterations = 0;
    double finalCost = 0;
};

struct AdjustResult {
    /// usage for settings that cannot be, a reference or a ground control
    /// point's raster not in the dataset, a ground control point further
    /// from its pixel than its raster is large, rasters without
    /// georeferencing, with a geotransform that is not invertible, overflows
    /// over the raster, has sliver pixels or pixel terms beyond 1e100 map
    /// units, or in different CRSs within one component; tooFewPoints when
    /// no pair has an accepted point; internal when the solver fails.
    Status status{StatusKind::internal, "the dataset was not adjusted"};
    /// One per raster of the plan, in its order.
    std::vector<RasterCorrection> rasters;
    /// One per pair of the result, in its order.
    std::vector<PairAdjustment> pairs;
    std::vector<AdjustComponent> components;
    /// One line each: components without a reference, simpler models.
    std::vector<std::string> notes;
    /// The sparse linear solver the adjustment used.
    std::string solver;
    double seconds = 0;
};

/// Adjusts every accepted tie point of `result` (the run of `plan`): one
/// correction per raster in its own pixels, so that each point's map
/// position on its first raster meets its partner's on the second; the
/// references fixed, each connected component on its own. A point's two
/// residuals are divided by its precision (the matcher's sigmas, else the
/// default) and pass through the robust loss. A point whose coordinates are
/// not finite, or further off either raster than that raster's size, or
/// whose two map positions are further apart than its first raster is
/// large, ties nothing and is left out. Never throws.
FZ_API AdjustResult adjustDataset(const DatasetPlan& plan, const DatasetResult& result,
                                  const AdjustSettings& settings) noexcept;

// ---------------------------------------------------------------- outputs

enum class CorrectMode {
    /// The raster's pixels untouched, its georeferencing corrected: the
    /// corrected geotransform for a shift or affine model, GCPs on a grid
    /// over the raster for a projective one.
    georeference,
    /// Warped onto its own corrected grid: its pixel size, the lattice of its
    /// original geotransform where that is north-up, covering the whole
    /// corrected raster; every band, its nodata kept.
    warp,
};

struct CorrectOptions {
    CorrectMode mode = CorrectMode::georeference;
    /// "VRT" (reading the original raster) or "GTiff" (a copy of its
    /// pixels); a warp is always a GeoTIFF.
    std::string format = "VRT";
    /// A gdalwarp resampling name, for the warp.
    std::string resampling = "cubic";
};

/// Raster `raster` of the plan corrected as `adjusted` says, written into a
/// temporary folder beside `path` and moved into place, so that nothing is
/// left there when it fails. usage for a raster not in both, an adjustment
/// that failed or a format other than VRT or GTiff; cannotRead when the
/// raster cannot be opened; cannotWrite when the file cannot be written.
FZ_API Status writeCorrectedRaster(const std::string& path, const DatasetPlan& plan,
                                   const AdjustResult& adjusted, std::size_t raster,
                                   const CorrectOptions& options) noexcept;

/// The adjustment as JSON: the solver, the components (their rasters, which
/// are fixed, whether they have a reference), per raster its model, fixed
/// flag, correction (pixels and map units, with sigmas), residual RMS before
/// and after, points, pairs and note; per pair its RMSE before and after and
/// the points beyond the loss's scale; the notes. Numbers that are not
/// finite are null. cannotWrite when the stream fails.
FZ_API Status writeAdjustReport(std::ostream& out, const AdjustResult& adjusted) noexcept;

/// The whole dataset on one canvas as a PNG, north up: every footprint as
/// corrected (the fixed ones in blue), every accepted tie point coloured by
/// the gap the corrections leave between it and its partner (green to red,
/// the scale `options.residualScale` or fitted, in the legend), and each
/// raster's correction as an arrow from its centre, `options.exaggeration`
/// times longer; at most `options.maxSide` pixels a side. usage for an
/// adjustment that failed, is not the plan's or whose corrections put a
/// corner of a raster where no map can hold it (not finite, or further
/// from another than a double holds); cannotWrite when the
/// picture cannot be written (nothing is left at `path` then).
FZ_API Status writeAdjustPicture(const std::string& path, const DatasetPlan& plan,
                                 const DatasetResult& result, const AdjustResult& adjusted,
                                 const PictureOptions& options) noexcept;

/// The same JSON written to the file `path` through a temporary folder.
FZ_API Status writeAdjustReport(const std::string& path, const AdjustResult& adjusted) noexcept;

}  // namespace fz

#endif
