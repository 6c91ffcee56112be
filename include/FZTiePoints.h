// Tie points between two overlapping rasters, matched on every core: the
// loop around the library's images and block matchers, with a guess of where
// each point lands, a check that throws out confident wrong matches and a
// model fitted to the survivors. Beside it, owning handles and a pixel view
// so that a C++ caller never wraps the exported classes by hand.
#ifndef FZ_TIE_POINTS_H
#define FZ_TIE_POINTS_H

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "CFZImage.h"
#include "CFZImageBlockMatch.h"
#include "CFZLocalImage.h"
#include "FZExport.h"
#include "FZStatus.h"

namespace fz {

// ---------------------------------------------------------------- handles

using ImageHandle = std::unique_ptr<CFZImage>;
using LocalImageHandle = std::unique_ptr<CFZLocalImage>;
using MatcherHandle = std::unique_ptr<CFZImageBlockMatch>;

/// An image of class `className` ("CFZImage_GDAL" or "CFZImage_Memory"),
/// not open; empty for any other name.
FZ_API ImageHandle makeImage(std::string_view className) noexcept;
/// An image of class `className` opened on `path` at factor `downScale`;
/// empty when the class is unknown or the open fails.
FZ_API ImageHandle openImage(std::string_view className, std::string_view path,
                             double downScale) noexcept;
/// An image of class `className` opened on `path` at factor `downScale` that
/// reads the raster as the tie-point job does (see SampleRange and
/// RasterSource::band): band `band` (0: band 1, the mean of bands 1 to 3,
/// or of a two-band raster's two, band 1 alone where band 2 is alpha), and
/// samples that are not 8-bit mapped from the raster's own range, read at
/// open. Empty when the class is unknown or the open fails; `why`, when not
/// null, then says why (usage for a band the raster does not have, notFound
/// or cannotRead).
FZ_API ImageHandle openJobImage(std::string_view className, std::string_view path,
                                double downScale, int band = 0, Status* why = nullptr) noexcept;
/// A local image of width x height pixels whose pixels are made (not
/// cleared); empty when a size is not positive or memory runs out.
FZ_API LocalImageHandle makeLocalImage(int width, int height) noexcept;
/// A block matcher of class `className` (see CFZImageBlockMatch); empty for
/// any other name.
FZ_API MatcherHandle makeMatcher(std::string_view className) noexcept;
/// The local image's pixels as an 8-bit one-channel cv::Mat that shares
/// them (no copy): writes through the view change the window. Empty when
/// the window holds no 8-bit one-channel pixels. Valid while the window
/// keeps that pixel image.
FZ_API cv::Mat pixelView(CFZLocalImage& local) noexcept;

// ---------------------------------------------------------------- the job

/// The job's defaults, stated once: the job's fields, the tool, Python and
/// the examples all take theirs from here. Window sides are in the first
/// raster's working pixels.
namespace defaults {
constexpr int templateSide = 96;
constexpr int searchSide = 160;
/// Lowest correlation coefficient accepted.
constexpr double threshold = 0.6;
/// Points across and down an overlap.
constexpr int gridSide = 10;
}  // namespace defaults

/// The short names of the block matchers, as the tool's and Python's options
/// take them: "pyramid", "template", "subpixel", "lsm", "orientation".
FZ_API std::vector<std::string> matcherNames();
/// The class name CFZImageBlockMatch::createObject takes for a short name or
/// a class name, compared exactly; empty for any other name.
FZ_API std::string matcherClassNamed(std::string_view name) noexcept;

/// A map from the first raster's full-resolution pixel coordinates to the
/// second's: (x', y', w') = H (x, y, 1), then (x' / w', y' / w'). Affine
/// when the last row of H is (0, 0, 1).
struct Mapping {
    enum class Kind { none, affine, projective };
    Kind kind = Kind::none;
    /// Row-major 3 x 3.
    std::array<double, 9> h{1, 0, 0, 0, 1, 0, 0, 0, 1};

    static Mapping identity() { return affine(1, 0, 0, 0, 1, 0); }
    /// x' = a11 x + a12 y + tx, y' = a21 x + a22 y + ty.
    static Mapping affine(double a11, double a12, double tx, double a21, double a22, double ty)
    {
        return {Kind::affine, {a11, a12, tx, a21, a22, ty, 0, 0, 1}};
    }
    static Mapping projective(const std::array<double, 9>& h)
    {
        return {Kind::projective, h};
    }
};

/// The range of a raster's samples that a job maps onto grey values: a
/// raster whose samples are not 8-bit is read as one linear map of this
/// range onto 0 to 255 (values beyond it clipped), whichever image class
/// holds it and wherever a window lies. The range is the least and greatest
/// value of the working image at the factor (band 1, or the combination of
/// bands the image classes read, before any stretch), read once.
struct SampleRange {
    /// The factor and band (RasterSource::band) it was read at; a factor of
    /// 0: not read, and a job reads it before its workers start.
    double factor = 0;
    int band = 0;
    /// False for 8-bit rasters, whose samples are the grey values.
    bool stretched = false;
    double low = 0, high = 0;
};

/// What a run knows of a raster before it reads its pixels, read in one
/// open: a dataset's plan holds one per raster, and a job may be given it.
struct RasterInfo {
    std::string path;
    int width = 0, height = 0;
    bool georeferenced = false;
    /// Well-known text of the CRS; empty when it has none.
    std::string crs;
    /// Pixel to map: x = gt[0] + c gt[1] + r gt[2], y = gt[3] + c gt[4] + r gt[5].
    std::array<double, 6> geotransform{0, 1, 0, 0, 0, 1};
    /// Whether its first band has pixels without data (a nodata value, a
    /// mask or an alpha band): the windows of such a raster are checked
    /// against its mask, and of no other.
    bool masked = false;
    /// What its samples map onto grey values with, when read.
    SampleRange samples;
};

/// Reads the sample range a job reads the raster at `path` with at factor
/// `downScale` through band `band` (RasterSource::band), once, so that a
/// caller who sends the raster's facts elsewhere carries it with them.
/// usage for a band the raster does not have or a factor that is not a
/// finite number above 0, notFound or cannotRead otherwise; ok with `range`
/// set.
FZ_API Status readSampleRange(std::string_view path, double downScale, int band,
                              SampleRange& range) noexcept;

/// One raster of the pair.
struct RasterSource {
    std::string path;
    /// "CFZImage_GDAL" (each thread keeps the file open and reads windows
    /// from it) or "CFZImage_Memory" (the working image is held once in
    /// memory and shared by every thread: its reads only read it).
    std::string imageClass = "CFZImage_GDAL";
    /// Down-scale factor: a working pixel spans this many full-resolution
    /// pixels. Windows are sized in the first raster's working pixels.
    double factor = 1;
    /// An image already open on `path` at `factor`, of class CFZImage_Memory,
    /// read by every worker instead of opening the file again: a caller that
    /// runs many jobs keeps its working set open once. Borrowed: the caller
    /// keeps it open until the job returns. It is read as it was opened: open
    /// it with openJobImage to read it as the job reads the raster (an image
    /// opened directly reads a two-band raster as nothing). Null (the default): the job opens
    /// the raster as `imageClass` says.
    CFZImage* image = nullptr;
    /// The raster's facts as read before (a dataset plan's RasterInfo for
    /// `path`, its size at full resolution): the job then opens the file for
    /// none of them. Empty (the default): the job opens it once for them
    /// before its workers open theirs.
    std::optional<RasterInfo> facts = std::nullopt;
    /// The band matched, 1-based as GDAL counts; 0 (the default): band 1,
    /// the mean of bands 1 to 3, or, of a two-band raster, the mean of both
    /// (band 1 alone when band 2 is alpha). Not used for a given `image`,
    /// which is read as it was opened.
    int band = 0;
    /// A raster of the same size whose band 1 is 0 where the raster holds no
    /// data and any other value where it does, instead of the raster's own
    /// mask; empty (the default): its own, from the band's nodata value, an
    /// internal mask or a .msk file beside it (GDAL's mask band).
    std::string mask{};
};

/// One step of the matcher chain.
struct MatchStep {
    /// A class name CFZImageBlockMatch::createObject knows (a later class
    /// is taken as it is).
    std::string matcherClass;
    /// Parabola refinement of the peak.
    bool refine = false;
    /// Working pixels either side of the previous step's position that this
    /// step searches, its template at full size; below 0 (the first step
    /// always): the whole search window.
    int radius = -1;
    /// The matcher's own threshold slot, when finite: the pyramid's level
    /// threshold, the least-squares matcher's largest standard deviation
    /// of the shift (search-window pixels), the orientation matcher's
    /// lowest score. Not a number: pyramid steps take the job's threshold,
    /// the others keep their own default.
    double matcherThreshold = std::numeric_limits<double>::quiet_NaN();
    /// The least-squares matcher also fits an affine deformation; a step of
    /// another matcher with this set is refused.
    bool affineFit = false;
};

/// Working pixels either side of the step before's position that a chain
/// made from names searches at each later step.
constexpr int chainStepRadius = 2;

/// The chain of the matchers `names` gives (short or class names, see
/// matcherNames), in order: the first searches the whole search window, each
/// later one chainStepRadius working pixels either side of the position the
/// step before found; the last refines its peak (a parabola for the
/// template and pyramid matchers, least squares for the orientation
/// matcher; the others always refine). Empty when `names` is empty or a name
/// names no matcher; `unknown`, when not null, is then set to that name
/// (empty for an empty list). Never throws.
FZ_API std::vector<MatchStep> matchChainNamed(const std::vector<std::string>& names,
                                              std::string* unknown = nullptr) noexcept;

/// Normalized correlation over the whole search window for the whole-pixel
/// position, then the least-squares matcher over +-2 working pixels around
/// it. The pyramid's finer levels correlate only the template's central
/// eighth: on real crops it refused 8 to 14 % of the points the whole
/// template finds (studies/real_accuracy.py). On
/// tiles cut from real orthophotos and satellite scenes whose georeferencing
/// is off by fractions of a pixel, a parabola fitted to the correlation
/// peak gives a median error of 0.05 to 0.35 px, pulled towards whole
/// pixels, and the least-squares step 0.001 to 0.007 px
/// (studies/plan_tiles.py).
FZ_API std::vector<MatchStep> defaultMatchChain();

/// The chain for a pair matched on bands `firstBand` and `secondBand`
/// (1-based, 0: the image class's own choice): the crossband matcher alone
/// over the whole search window when `chain` is the default chain and both
/// bands are given and differ, since normalized correlation finds almost
/// nothing between visible and infrared bands (0 to 1 % of red against
/// near-infrared Landsat points, studies/real_accuracy.py); `chain`
/// otherwise. Never throws.
FZ_API std::vector<MatchStep> chainForBands(const std::vector<MatchStep>& chain, int firstBand,
                                            int secondBand) noexcept;

enum class ModelKind { none, affine, projective };
enum class FitMethod { ransac, lmeds };

/// How pairs are matched, apart from what is matched (the rasters, the
/// points, the mapping): windows, matcher chain, thresholds, tolerances,
/// model and threads, the same for every pair of a dataset. Every field has
/// a usable default.
struct MatchSettings {
    /// Window sizes in the first raster's working pixels. A search window
    /// that reaches past the second raster is cut to the part inside (at
    /// least the template), and the matchers search what is there.
    int templateWidth = defaults::templateSide;
    int templateHeight = defaults::templateSide;
    int searchWidth = defaults::searchSide;
    int searchHeight = defaults::searchSide;

    std::vector<MatchStep> chain = defaultMatchChain();
    /// Lowest coefficient accepted; also every pyramid step's threshold.
    double threshold = defaults::threshold;

    /// Match each point back from the second raster (its window around the
    /// match against the first raster's search window around it, cut to the
    /// part inside the first raster) and mark it inconsistent when the round
    /// trip misses by more than roundTripTolerance working pixels, or cannot
    /// be made (the window around the match would leave the second raster,
    /// less than a template of the back search lies in the first, or the
    /// match back falls below the threshold).
    bool forwardBackward = true;
    double roundTripTolerance = 0.5;

    /// The model fitted to the accepted points; points farther from it than
    /// outlierTolerance working pixels of the second raster become outliers.
    ModelKind model = ModelKind::affine;
    FitMethod fitMethod = FitMethod::ransac;
    double outlierTolerance = 1.0;

    /// Share (0 to 1) of a window's pixels that may be nodata or masked
    /// before the point is not matched (status nodata). A window with some
    /// invalid pixels is matched on its valid ones where the matchers can
    /// leave pixels out (template, lsm) and the window is the raster's
    /// pixels shifted, not turned or scaled; otherwise as it is. Landsat 7
    /// crops whose second raster has a nodata collar keep 77 of 81 points
    /// at 0.5 (30 at 0) at the same median error.
    double allowedInvalidShare = 0.5;

    /// Worker threads; 0 takes availableCores(). No more than the points,
    /// and, reading from the files, no more than the descriptors the
    /// process may still open can serve (about one a worker per raster and
    /// mask): a low limit gives fewer workers, not rasters that cannot be
    /// opened.
    int threads = 0;
};

/// What a job matches, and how (`settings`); every field has a usable
/// default except the paths.
struct TiePointJob {
    RasterSource first;
    RasterSource second;

    /// Template centres in the first raster (full-resolution coordinates).
    /// When empty, a grid of gridColumns x gridRows points, evenly spaced
    /// from edge to edge of the region where the template lies in the first
    /// raster and, carried by the mapping, in the second (each a few working
    /// pixels clear of the edges, so that a guess off by as much still finds
    /// its match), on multiples of the first raster's factor inside it.
    /// Where the region is narrower than the spacing, neighbouring points
    /// fall on one place and are each matched. A turned mapping's region is
    /// a turned box; the grid covers the largest upright box found in it.
    std::vector<std::array<double, 2>> points;
    int gridColumns = defaults::gridSide;
    int gridRows = defaults::gridSide;

    /// The mapping from the first raster to the second. Kind none: from the
    /// rasters' georeferencing (geotransforms, and their CRSs when they
    /// differ); the job fails when either raster has none.
    Mapping mapping;

    MatchSettings settings;

    /// Called on the calling thread with (done, total), at most every 100 ms
    /// and once at the end.
    std::function<void(std::size_t, std::size_t)> progress;
    /// When it becomes true the workers stop after their current point; the
    /// job returns what was done.
    const std::atomic<bool>* cancel = nullptr;
};

/// The cores this process may run on (its affinity, as taskset or a
/// cluster's scheduler sets it), or the hardware's count where that cannot
/// be told: what `threads = 0` takes.
FZ_API int availableCores();

enum class PointStatus {
    accepted,
    belowThreshold,
    /// The template would reach past the first raster, or less than a
    /// template of the search window lies in the second (a search window
    /// reaching past the second raster's edge is cut to the part inside,
    /// and the matchers search that part).
    outside,
    nodata,
    /// The forward-backward round trip missed.
    inconsistent,
    /// Too far from the fitted model.
    outlier,
    /// A window could not be cut or a matcher not run.
    failed,
    /// Not reached before the job was cancelled.
    cancelled,
    /// A window's pixels could not be read from the file (a corrupt or
    /// truncated block): the point is not matched on windows of zeros.
    unreadable,
};

/// The number of point statuses: their values run from 0 to one below it.
constexpr int pointStatusCount = int(PointStatus::unreadable) + 1;

/// "accepted", "below threshold", "outside", "nodata", "inconsistent",
/// "outlier", "failed", "cancelled", "unreadable".
FZ_API const char* statusName(PointStatus status) noexcept;

struct TiePointRecord {
    /// Template centre in the first raster (full resolution).
    double x1 = 0, y1 = 0;
    /// Where the mapping puts it in the second raster.
    double predictedX = 0, predictedY = 0;
    /// Where it was found in the second raster; the prediction when it was
    /// not matched.
    double x2 = 0, y2 = 0;
    /// The last matcher step's coefficient; 0 when not matched.
    double coefficient = 0;
    /// Round-trip miss in the first raster's working pixels; NaN when not
    /// checked.
    double roundTrip = 0;
    /// Distance from the fitted model in the second raster's full-resolution
    /// pixels; NaN without a model or for points not matched.
    double residual = 0;
    /// Standard deviations of (x2, y2) in the second raster's full-resolution
    /// pixels, as the chain's last matcher estimates them (the least-squares
    /// and orientation matchers, see lastMatchPrecision); NaN when that
    /// matcher gives none or the point was not matched.
    double sigmaX = std::numeric_limits<double>::quiet_NaN();
    double sigmaY = std::numeric_limits<double>::quiet_NaN();
    PointStatus status = PointStatus::failed;
    /// Map coordinates of (x1, y1) in the first raster's CRS and of (x2, y2)
    /// in the second's, when both rasters are georeferenced.
    bool hasMapCoordinates = false;
    double mapX1 = 0, mapY1 = 0, mapX2 = 0, mapY2 = 0;
};

struct FittedModel {
    /// none when no model was asked for, too few points were accepted or
    /// they lie too close to one line to fix an affine model (see `note`);
    /// affine instead of the projective asked for when the points fix only
    /// that.
    ModelKind kind = ModelKind::none;
    /// First raster to second, full resolution, row-major 3 x 3.
    std::array<double, 9> h{1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::size_t inliers = 0;
    /// Root mean square residual of the inliers, second raster's
    /// full-resolution pixels.
    double rmse = 0;
    /// The affine part as shift, rotation (radians, x towards y), scales
    /// along x and y and shear: A = R(rotation) [scaleX shear*scaleY; 0 scaleY].
    double shiftX = 0, shiftY = 0, rotation = 0, scaleX = 1, scaleY = 1, shear = 0;
    /// Why the model is simpler than the one asked for, or none: the
    /// accepted points' spread (a set on or near one line fixes a shift but
    /// no turn about that line, so an affine or projective fit would put
    /// pixels away from it several pixels wrong). Empty otherwise.
    std::string note;
};

struct TiePointResult {
    /// ok; cancelled when the cancel flag stopped the job before every point
    /// was matched (the points reached are kept); otherwise what kept the
    /// job from running, with its message.
    Status status{StatusKind::internal, "the job did not run"};
    /// One record per point, in the order of the job's points (or the grid's,
    /// row by row); the same bytes whatever the thread count.
    std::vector<TiePointRecord> points;
    FittedModel model;
    /// The mapping used, given or taken from the georeferencing.
    Mapping mapping;
    /// Seconds the workers spent in the matchers, summed over the threads;
    /// the only part of the result that changes from run to run.
    double matcherSeconds = 0;
};

/// The checks a job passes before any raster is opened: window sizes, the
/// matcher chain, threshold, tolerances, the invalid share, threads, the
/// grid (when no points are given) and both factors. Usage, its message
/// naming the setting and the value, for the first that cannot be; ok
/// otherwise. runTiePointJob makes the same checks, so a caller that sends
/// the job elsewhere can refuse bad settings before sending it.
FZ_API Status checkTiePointJob(const TiePointJob& job) noexcept;

/// Runs the job. Never throws. Its status says what kept it from running:
/// usage for sizes, settings, names or a mapping (not finite, not
/// invertible, or none given for rasters without georeferencing) that cannot
/// be; notFound or cannotRead for a raster; noOverlap when the mapping lays
/// no point of the first raster's grid over the second; outOfMemory;
/// internal for anything else. Points already matched are kept.
FZ_API TiePointResult runTiePointJob(const TiePointJob& job) noexcept;

/// Fits the job's model (settings.model, fitMethod, outlierTolerance) to `records`
/// exactly as runTiePointJob does once its points are matched: sets the
/// matched records' residuals and marks accepted ones beyond the tolerance
/// as outliers. A caller that matches a pair's points in blocks, with model
/// none, fits the gathered records once and gets the records one job over
/// all the points gives. The accepted points must be spread widely enough
/// for the model to hold over the whole set of records (the overlap its
/// points were laid over); otherwise a projective model falls back to affine
/// and an affine one to none, the model's note saying why. Never throws;
/// kind none when the fit cannot be made.
FZ_API FittedModel fitTiePointModel(const TiePointJob& job,
                                    std::vector<TiePointRecord>& records) noexcept;

}  // namespace fz

#endif
