// Tie points between the first raster of a dataset and each of the others,
// found by the library's tie-point engine: a grid of template windows of the
// first raster matched on every core against search windows cut where a
// guess puts them in each other raster.
#ifndef FZ_EXAMPLE_TIE_POINT_RUN_H
#define FZ_EXAMPLE_TIE_POINT_RUN_H

#include <string>
#include <vector>

#include <FZTiePoints.h>

#include "AffineMap.h"

namespace tiepoints {

struct MatchSettings {
    /// A class name the matcher factory knows.
    std::string matcherClass = "CFZImageBlockMatch_pyramid";
    /// A class name the image factory knows.
    std::string imageClass = "CFZImage_GDAL";
    double downScale = 1;
    /// Window sizes in working pixels.
    int templateWidth = fz::defaults::templateSide, templateHeight = fz::defaults::templateSide;
    int searchWidth = fz::defaults::searchSide, searchHeight = fz::defaults::searchSide;
    /// Grid points across and down the first raster.
    int columns = fz::defaults::gridSide, rows = fz::defaults::gridSide;
    /// Lowest coefficient accepted; the pyramid matcher also stops at it, and
    /// the orientation matcher takes it as its threshold.
    double threshold = fz::defaults::threshold;
    /// The least-squares matcher's threshold instead: the largest standard
    /// deviation of its shift, in working pixels.
    double maxSigma = 0.1;
    /// The least-squares matcher fits an affine deformation too.
    bool affine = false;
    bool refine = true;
    /// Where the other rasters lie over the first, about the first's centre.
    Similarity guess;
};

enum class PointStatus { accepted, rejected, outside };

struct TiePoint {
    /// Dataset position of the raster matched against the first.
    int image = 0;
    int point = 0;
    /// Template centre in the first raster (full-resolution coordinates).
    double x1 = 0, y1 = 0;
    /// Where the guess puts it in the other raster.
    double predictedX = 0, predictedY = 0;
    /// Where the matcher found it.
    double x2 = 0, y2 = 0;
    double coefficient = 0;
    PointStatus status = PointStatus::outside;
};

struct RunResult {
    std::vector<TiePoint> points;
    /// Wall-clock time of the engine's jobs, over all points tried.
    double seconds = 0;
    /// The matcher's calls alone, summed over the engine's threads.
    double matchSeconds = 0;
};

/// Matches a grid of points of the first of `paths` against every other,
/// one engine job per other raster. Points whose windows would not lie
/// inside their rasters are marked outside and not matched. False, with a
/// message on standard error, when a raster cannot be opened or a class name
/// is unknown.
bool matchTiePoints(const std::vector<std::string>& paths, const MatchSettings& settings,
                    RunResult& result);

}  // namespace tiepoints

#endif
