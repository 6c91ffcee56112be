// Tie points over a dataset of rasters: which pairs overlap and where to put
// points (planDataset), matching every pair through the tie-point engine with
// a bounded set of open images (runDataset), and the files users read the
// results in (CSV, OGR vectors, VRTs carrying GCPs, co-registered rasters).
// Each call is a plain function of small arguments, so that a script or a
// cluster's task can call it as the command-line tool does.
#ifndef FZ_TIE_POINT_DATASET_H
#define FZ_TIE_POINT_DATASET_H

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "FZExport.h"
#include "FZTiePoints.h"

namespace fz {

// ---------------------------------------------------------------- planning

/// How pairs are chosen.
enum class PairSelection {
    /// Footprints when every raster is georeferenced, consecutive pairs when
    /// none is; a dataset that mixes the two is refused.
    automatic,
    /// Pairs whose footprints overlap, from the georeferencing.
    footprints,
    /// Raster 1 with 2, 2 with 3, ...: each laid over the one before by the
    /// shift that phase correlation of the two, down-scaled to 512 pixels,
    /// finds; by the identity (with a note) when the correlation has no
    /// clear peak. Turns and changes of scale are left to the matching.
    consecutive,
};

struct PlanOptions {
    PairSelection selection = PairSelection::automatic;
    /// Points across and down the region of each overlap where a template
    /// fits both rasters, used when both spacings are 0: columns x rows
    /// wherever the overlap holds a template (points closer than a working
    /// pixel fall on one place and are each kept).
    int gridColumns = defaults::gridSide;
    int gridRows = defaults::gridSide;
    /// Distance between grid points in the first raster's full-resolution
    /// pixels, or in its map units; 0: not used.
    double pixelSpacing = 0;
    double mapSpacing = 0;
    /// The windows the pairs will be matched with (the job's sizes, first
    /// raster's working pixels) and the factor: points are laid where a
    /// template fits both rasters (the region runTiePointJob's own grid
    /// covers), and an overlap narrower than the template gets smaller
    /// windows of its own (PlannedPair).
    int templateWidth = defaults::templateSide;
    int templateHeight = defaults::templateSide;
    int searchWidth = defaults::searchSide;
    int searchHeight = defaults::searchSide;
    double factor = 1;
    /// Full-resolution pixels the points are held further inside that
    /// region; 0: none.
    double margin = 0;
    /// Footprint pairs only: at most this many partners a raster, the pairs
    /// whose map boxes (in the first raster's CRS) share the most area
    /// first, so that planning stays near-linear however many rasters lie
    /// over one another; 0: no bound. 8 keeps every pair of a mosaic of
    /// tiles, whose inner tiles have 8 neighbours.
    std::size_t maxPartners = 8;
};

/// Limits planDataset refuses beyond, named in its messages.
constexpr std::size_t maxDatasetRasters = 100000;
constexpr std::size_t maxPointsPerPair = 1000000;

struct PlannedPair {
    /// Positions in the dataset; first < second.
    std::size_t first = 0, second = 0;
    /// Template centres in the first raster, full-resolution pixels.
    std::vector<std::array<double, 2>> points;
    /// The guess of where the first raster's full-resolution pixels lie in
    /// the second's, which the run matches with: from the georeferencing
    /// (affine when the rasters share a CRS, a projective map fitted through
    /// the change of CRS otherwise), or for consecutive pairs the shift.
    /// Kind none (a plan made by hand) is worked out from the rasters'
    /// georeferencing when the pair is run.
    Mapping mapping;
    /// Overlap area in the first raster's pixels.
    double overlapPixels = 0;
    /// The windows this pair is matched with, first raster's working
    /// pixels; 0: the job's. Smaller than the job's where the overlap is a
    /// strip narrower than its template (a note says so).
    int templateWidth = 0, templateHeight = 0, searchWidth = 0, searchHeight = 0;
};

struct DatasetPlan {
    /// Why the dataset cannot be planned, when it cannot.
    Status status{StatusKind::internal, "the dataset was not planned"};
    std::vector<RasterInfo> rasters;
    /// In the dataset's order, (first, second) ascending, whatever the
    /// working set: runDataset matches them in an order of its own and
    /// reports them in this one.
    std::vector<PlannedPair> pairs;
    /// Why a raster or a pair was left out (a raster that overlaps no other,
    /// an overlap too small for the windows, with the sizes, CRSs that
    /// cannot be converted, naming both) or matched with smaller windows,
    /// one line each.
    std::vector<std::string> notes;
    /// Pairs whose map boxes meet that PlanOptions::maxPartners left out
    /// unexamined.
    std::size_t pairsBeyondBound = 0;
};

/// Reads each raster's size, georeferencing and whether it has pixels
/// without data, opening each once (and closing it again), finds the
/// overlapping pairs (footprints carried into the first raster's CRS through
/// OGR) or takes consecutive pairs and lays points over each overlap.
/// `workingSet` is not used: the plan is the same for any working set, and
/// runDataset orders the matching for its own. Never throws. Status notFound
/// or cannotRead for a raster that does not exist, cannot be read or holds
/// complex samples; usage for a dataset mixing georeferenced rasters with
/// others under automatic selection or rasters with a CRS with others
/// without one (naming the raster without), a footprint pairing with a
/// raster whose georeferencing cannot place it (naming the raster and its
/// flaw: a pixel size of 0, NaN or infinite, a singular rotation, an
/// infinite origin, latitudes beyond 90 degrees), fewer than two rasters,
/// settings or sizes beyond the limits. A pair whose rasters' CRSs cannot be
/// converted into one another is left out with a note naming both CRSs,
/// never matched in coordinates taken as the other's. A plan without pairs
/// is ok: its notes say why each raster was left out.
FZ_API DatasetPlan planDataset(const std::vector<std::string>& paths, const PlanOptions& options,
                               std::size_t workingSet = 8) noexcept;

// ---------------------------------------------------------------- running

struct DatasetJob {
    /// How every pair is matched; its windows are the plan's where it chose
    /// smaller ones for a narrow strip.
    MatchSettings settings;
    /// Down-scale factor of every raster's working image.
    double factor = 1;
    /// The image class the threads open rasters with when the working set is
    /// not held in memory ("CFZImage_GDAL" or "CFZImage_Memory").
    std::string imageClass = "CFZImage_GDAL";
    /// Images open at once, at least 2, counting those being loaded: the
    /// pairs' rasters are held in memory (class CFZImage_Memory, shared by
    /// the threads) through a CImageManager, the least recently used closed
    /// first. One pool of `settings.threads` threads matches the points of
    /// every pair whose images are open, the oldest pair first, and loads
    /// the images of the pairs next in the plan's order as room is made, so
    /// that loading and matching overlap.
    std::size_t maxOpen = 8;
    /// False: no working set; the threads open the rasters of the pairs they
    /// work on from their files as `imageClass` says (each
    /// thread its own handle, reading only the windows it needs), a few
    /// pairs more than there are threads at a time.
    bool holdInMemory = true;
    /// The band matched in each raster, 1-based (RasterSource::band): empty
    /// (the default), each image class's own choice; one, that band of every
    /// raster; otherwise one per raster of the plan, in its order (0: the
    /// class's own choice).
    std::vector<int> bands;
    /// Empty (the default), or one mask raster per raster of the plan, in
    /// its order (RasterSource::mask; an empty name: the raster's own mask).
    std::vector<std::string> masks;
    /// Called on the calling thread with (pairs done, pairs in all, points
    /// done in all) as points are matched, at most every 100 ms and once at
    /// the end.
    std::function<void(std::size_t, std::size_t, std::size_t)> progress;
    const std::atomic<bool>* cancel = nullptr;
};

struct PairResult {
    std::size_t first = 0, second = 0;
    TiePointResult result;
    /// Seconds from the pair's first point to its fitted model; other pairs
    /// share the threads meanwhile.
    double seconds = 0;
};

struct DatasetResult {
    /// What failed: a raster that could not be opened, read or held
    /// (notFound, cannotRead, outOfMemory) or a pair's job that failed (its
    /// kind), the earliest pair's in the plan's order, its message naming
    /// the raster or pair; or the cancel flag. A raster that fails fails
    /// only the pairs that need it: the run goes on with the others. A
    /// window that cannot be read is cannotRead here too, naming the
    /// raster, while its pair keeps its records (that point unreadable).
    Status status{StatusKind::internal, "the dataset was not run"};
    /// Every pair the run reached, in the plan's order: a pair that failed
    /// holds its status and reason (naming the raster) and no records.
    std::vector<PairResult> pairs;
    /// The most images that were open at once.
    std::size_t peakOpen = 0;
    /// Wall-clock seconds of the whole run.
    double seconds = 0;
};

/// Matches every planned pair: admitted in the order that reuses the images
/// open (the pair with the most images in the working set next), reported
/// in `pairs` in the plan's order, so that the records are the same bytes
/// whatever the threads, the working set and the load. A raster that cannot
/// be opened or read when its pairs come (removed, emptied, cut short or
/// replaced by a raster of another size since planning) fails those pairs,
/// not the run; a window that cannot be read is its point's status
/// unreadable, as in the pair's own job. Status usage, before
/// any pair is matched, for a plan (edited by hand) with a pair naming a
/// raster it does not hold, its rasters out of order (first after second)
/// or no points, naming the pair; bands or masks that are not one per
/// raster, a band a raster does not have or a mask of another size than its
/// raster. `job.cancel` set before the run: status cancelled, nothing
/// matched.
/// Never throws.
FZ_API DatasetResult runDataset(const DatasetPlan& plan, const DatasetJob& job) noexcept;

// ---------------------------------------------------------------- outputs

/// A header line, then one line per point of every pair, pairs in the
/// plan's order: both rasters' pixel coordinates (to 0.001 px) and map
/// coordinates (the shortest text that reads back as the same double, so
/// that degrees lose nothing), coefficient, status, residual and the match's
/// standard deviations sigma_x, sigma_y (empty where the matcher gives none).
/// cannotWrite when the stream fails.
FZ_API Status writeTiePointCsv(std::ostream& out, const DatasetPlan& plan,
                               const DatasetResult& result) noexcept;

/// The same CSV written to the file `path`: into a temporary folder beside
/// it, then moved into place, so that a failed write leaves nothing there
/// and a reader never sees half a file. cannotWrite, naming the file and
/// the reason, when it cannot be written.
FZ_API Status writeTiePointCsv(const std::string& path, const DatasetPlan& plan,
                               const DatasetResult& result) noexcept;

/// The short name of the GDAL vector driver writeTiePointVectors writes
/// `path` with: the first registered driver that can create vector
/// datasets and lists the path's extension (any case) in its DMD_EXTENSIONS,
/// as GDAL's utilities choose ("GPKG" for .gpkg, "GeoJSON" for .geojson and
/// .json, "ESRI Shapefile" for .shp); empty when none does.
FZ_API std::string vectorFormatFor(const std::string& path) noexcept;

/// The tie points as points with attributes and their shift vectors (from
/// the point on the first raster to the match on the second, both on the
/// map) as lines, in the dataset's first raster's CRS (pixels of the first
/// raster, y down, when it has none). The format is GDAL's vector driver for
/// the path's extension (vectorFormatFor). A format that holds several
/// layers gets two, tie_points and shift_vectors (GeoPackage in its one
/// file; Shapefile and CSV as a second file, shift_vectors.shp or .csv,
/// beside the one named); one that holds a single layer (GeoJSON,
/// FlatGeobuf) gets both in it. usage when the extension is no vector
/// format's, cannotWrite when the file cannot be written.
FZ_API Status writeTiePointVectors(const std::string& path, const DatasetPlan& plan,
                                   const DatasetResult& result) noexcept;

/// A VRT of the pair's second raster carrying its accepted tie points as
/// GCPs (pixel, line on the second raster; the first raster's map
/// coordinates and CRS), with no geotransform: the gdal_translate -gcp
/// convention, which gdalwarp co-registers. Pixels y-down of the first
/// raster, y negated, stand in for map coordinates when it has no
/// georeferencing. Written only when GDAL's order-1 fit of the GCPs (what
/// gdalwarp -order 1 solves) can be solved, the GCPs are spread widely enough
/// on the second raster to carry it out to its corners, and it puts those
/// corners within 1 px of the pair's fitted model when there is one.
/// tooFewPoints, naming the pair and the reason, when fewer than 3 points
/// were accepted, they lie on or near one line or the fit strays from the
/// model; cannotWrite when the file cannot be written. Nothing is left at
/// `path` then.
FZ_API Status writeGcpVrt(const std::string& path, const DatasetPlan& plan,
                          const PairResult& pair) noexcept;

enum class WarpModel { affine, polynomial2, thinPlate };

struct WarpOptions {
    WarpModel model = WarpModel::affine;
    /// A gdalwarp resampling name. Cubic: GDAL 3.6 moves content by about
    /// 0.4 px with lanczos onto a coarser grid.
    std::string resampling = "cubic";
};

/// The pair's second raster warped onto the first raster's grid through its
/// accepted tie points (GDAL's warper), as a tiled GeoTIFF. Refused as
/// writeGcpVrt refuses (tooFewPoints; below 6 points for polynomial2);
/// cannotWrite when it cannot be written. Nothing is left at `path` then.
FZ_API Status warpPair(const std::string& path, const DatasetPlan& plan, const PairResult& pair,
                       const WarpOptions& options) noexcept;

struct PictureOptions {
    /// Longest side of the picture in pixels.
    int maxSide = 1200;
    /// Shift vectors (match minus prediction) are drawn this many times
    /// longer than they are.
    double exaggeration = 20;
    /// Points are coloured green through yellow to red as their residual
    /// grows to this many pixels. 0: the smallest of 0.05, 0.1, 0.2, 0.5, 1,
    /// 2, 5 or 10 px at or above 95 % of the accepted points' residuals.
    double residualScale = 0;
};

/// A PNG of the dataset's first raster, down-scaled, with the tie points of
/// the pairs it belongs to coloured by residual (the scale in the legend),
/// their shift vectors
/// exaggerated, rejected points marked apart, a legend and the model's
/// figures. cannotRead when the first raster cannot be read, cannotWrite
/// when the picture cannot be written.
FZ_API Status writeTiePointPicture(const std::string& path, const DatasetPlan& plan,
                                   const DatasetResult& result,
                                   const PictureOptions& options) noexcept;

/// Every file output (the CSV, vectors, VRTs, warps and the picture) is
/// written into a temporary folder beside its target and moved into place
/// when complete. This removes the temporary folders of the outputs being
/// written, in any thread, and makes every output begun or finished
/// afterwards fail: for a program about to end on a signal, so that it
/// leaves no half-written file. Safe to call from any thread, not from a
/// signal handler.
FZ_API void discardUnfinishedOutputs() noexcept;

}  // namespace fz

#endif
