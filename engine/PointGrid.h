// Where a pair's template centres go and what windows a narrow overlap can
// hold: the one rule the single job and the dataset's plan both follow.
#ifndef FZ_ENGINE_POINT_GRID_H
#define FZ_ENGINE_POINT_GRID_H

#include <array>
#include <string>
#include <vector>

#include "engine/PlaneMap.h"

namespace fz {

/// The smallest template side, in working pixels, that a narrow overlap
/// shrinks the windows to; strips narrower than this and the slack either
/// side are left out of a plan.
constexpr int leastTemplateSide = 24;
/// Working pixels a grid point's template keeps from the first raster's
/// edge: the round trip's match back lands on the point itself, and a match
/// at the very edge of what a window holds cannot be refined.
constexpr int edgeSlack = 2;
/// Working pixels it keeps, through the guessed mapping, from the second
/// raster's edge: the guess may be off by a few pixels (georeferencing off by
/// up to 3 px on each raster of a pair), and the template's true match must
/// still lie wholly inside the second raster, a pixel from its edge.
constexpr int guessSlack = 8;

/// The pair as the grid sees it.
struct GridFrame {
    /// Full-resolution extents of the two rasters.
    double firstWidth = 0, firstHeight = 0, secondWidth = 0, secondHeight = 0;
    /// First raster's full-resolution pixels to the second's.
    PlaneMap mapping;
    /// The first raster's factor: points lie on its multiples.
    double factor = 1;
    /// Template size in the first raster's working pixels.
    int templateWidth = 0, templateHeight = 0;
    /// Working pixels the template keeps from the first raster's edges and,
    /// through the mapping, from the second's.
    int firstSlack = edgeSlack, secondSlack = guessSlack;
    /// Full-resolution pixels the region is held further in on every side.
    double inset = 0;
};

/// How many points: columns x rows, or one every `spacing` full-resolution
/// pixels when spacing is above 0.
struct GridLayout {
    int columns = 10, rows = 10;
    double spacing = 0;
};

enum class GridFailure {
    none,
    /// The rasters do not overlap under the mapping.
    noOverlap,
    /// They overlap, but no template fits in both.
    tooSmall,
    /// More points than the caller's limit.
    tooMany,
};

struct Grid {
    GridFailure failure = GridFailure::none;
    /// Template centres in the first raster, full resolution, row by row.
    std::vector<std::array<double, 2>> points;
};

/// The box [x0, x1] x [y0, y1] of template centres whose template, grown by
/// the first slack, lies in the first raster and, grown by the second slack
/// and carried by the mapping, in the second: all of that region when the mapping keeps
/// the rasters' axes, otherwise (a turned mapping, whose region is a turned
/// box) the box within it found by moving in the sides that reach out. A
/// template of 0 x 0 and slack 0 gives the overlap's own box. False when the
/// box is empty or the mapping cannot be inverted.
bool gridRegion(const GridFrame& frame, double box[4]);

/// Whether the template centred on (x, y) of the first raster lies in both
/// rasters as gridRegion asks.
bool templateFits(const GridFrame& frame, double x, double y);

/// The points over gridRegion, where the template's edges fall on working
/// pixels' edges: on multiples of the factor along a direction the template
/// is even, half-way between them where it is odd. With columns x rows:
/// evenly spaced from edge to edge of the region (one point: its middle),
/// each moved to the nearest such place inside the region; where the region is narrower than the spacing, neighbours fall
/// on one place and are kept, each matched on its own, so that the count
/// stays columns x rows. With a spacing: as many as fit, spaced so, centred
/// in the region. Points whose template leaves the second raster (possible
/// under a turned mapping) are left out. tooMany, with no points, when more
/// than `maxPoints` would be laid.
Grid layGrid(const GridFrame& frame, const GridLayout& layout, double maxPoints);

/// Template and search sizes (working pixels of the first raster) for an
/// overlap narrower than the template.
struct WindowFit {
    /// False when even the least template does not fit.
    bool fits = true;
    /// Whether the sizes differ from the frame's.
    bool shrunk = false;
    int templateWidth = 0, templateHeight = 0, searchWidth = 0, searchHeight = 0;
    /// The overlap's box across and down, first raster's working pixels.
    double acrossX = 0, acrossY = 0;
    /// When it does not fit: the template side, working pixels, that the
    /// narrowest way across holds with the slacks (0 or less: none).
    int wouldFit = 0;
};

/// The frame's template where it fits the overlap with its slack; otherwise,
/// along each direction the overlap is too narrow, the template cut to the
/// overlap less both slacks and a working pixel (no smaller than
/// leastTemplateSide), and the search window cut by as much, so that it
/// reaches as far beyond the template as before.
WindowFit fitWindows(const GridFrame& frame, int searchWidth, int searchHeight);

/// "96 x 40" for a width and height.
std::string sizeText(int width, int height);
/// The frame's template for a message: "96 x 96 px template", or at a
/// factor other than 1 "96 x 96 template (192 x 192 px at factor 2)".
std::string templateText(const GridFrame& frame);

}  // namespace fz

#endif
