// The tie-point engine on pairs whose truth is exact: the second raster is a
// sum of plane waves seen through a known affine or projective map of the
// first, evaluated at every pixel centre, so every expected position is
// known to the precision of the arithmetic.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gdal.h>
#include <gdal_utils.h>
#include <gtest/gtest.h>
#include <ogr_srs_api.h>
#include <sys/resource.h>

#include "FZTiePoints.h"
#include "TestRasters.h"
#include "testsupport/WaveTexture.h"

using namespace fztest;

namespace {

// Both rasters of a pair are squares of this side unless a layout says otherwise. It also sets the
// centre that similarity() turns about, (256, 256). The literal point positions further down, such
// as 96 to 416 or the row y = 250, were laid out for 512 and do not follow a change made here.
const int rasterSize = 512;

/// The sample's band-limited texture: plane waves from 4 pixels up in
/// random directions, zero mean, unit variance.
const fz::testing::WaveTexture& waves()
{
    // Built on the first call and shared after that, so the two rasters of a pair, and the
    // expected values, come from the same waves. A texture built anew for each raster would have
    // to be seeded alike to match at all.
    static const fz::testing::WaveTexture texture;
    return texture;
}

// With unit variance, v = 1 gives 172.5, which rounds to 173, and the clamp starts to bite at |v|
// above 127.5 / 45 = 2.83. The clamp must come before the cast: a value such as 260 would
// otherwise wrap to 4 and put a dark pixel on a bright peak.
std::uint8_t grey(double v) { return std::uint8_t(std::lround(std::clamp(127.5 + 45 * v, 0.0, 255.0))); }

/// (x, y) through the row-major 3 x 3 `h`.
std::array<double, 2> through(const std::array<double, 9>& h, double x, double y)
{
    // An affine map has the last row 0, 0, 1, so w is 1 and the division changes nothing; the same
    // function serves affine and projective truths. The map must not send the point to infinity,
    // where w is 0.
    const double w = h[6] * x + h[7] * y + h[8];
    return {(h[0] * x + h[1] * y + h[2]) / w, (h[3] * x + h[4] * y + h[5]) / w};
}

// The inverse as the adjugate over the determinant, so `m` must not be singular. For a shift by
// (2.25, -1.5) the determinant is 1 and the last column comes out as (-2.25, 1.5, 1), the shift
// undone.
std::array<double, 9> inverse(const std::array<double, 9>& m)
{
    // Cofactors of the first row. They give the determinant by expansion along that row, and are
    // used again below as the first column of the inverse, since the adjugate is the transposed
    // cofactor matrix.
    const double c00 = m[4] * m[8] - m[5] * m[7], c01 = m[5] * m[6] - m[3] * m[8],
                 c02 = m[3] * m[7] - m[4] * m[6];
    const double det = m[0] * c00 + m[1] * c01 + m[2] * c02;
    return {c00 / det, (m[2] * m[7] - m[1] * m[8]) / det, (m[1] * m[5] - m[2] * m[4]) / det,
            c01 / det, (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
            c02 / det, (m[1] * m[6] - m[0] * m[7]) / det, (m[0] * m[4] - m[1] * m[3]) / det};
}

/// The first raster's texture, and the second raster showing at q the first's
/// texture at truth^-1(q), moved by `planted` inside the disc `plantedAt`.
struct PairPlan {
    // Takes pixel positions of the first raster to the second, with pixel centres at half values.
    std::array<double, 9> truth;
    // Centre x, centre y and radius. The default radius of 0 plants nothing, because no distance
    // is less than 0.
    std::array<double, 3> plantedAt{0, 0, 0};
    // Added to the position looked up in the first raster, not to the pixel written. Under a truth
    // that is a pure shift, the feature at p therefore shows up at truth(p) minus `planted`.
    std::array<double, 2> planted{0, 0};
};

/// The sample of band `band` that a raster holds where the waves are `v`.
using SampleOf = std::function<double(int band, double v)>;

/// One 8-bit band: the waves' grey value.
const SampleOf greyBand = [](int, double v) { return double(grey(v)); };

// Writes first.tif and second.tif into `dir`, the names that jobOn() gives the job. Nothing is
// resampled from pixels: both rasters evaluate the continuous waves, so the pair carries no
// interpolation error of its own, just the rounding of the sample type.
void writePair(const TempFolder& dir, const PairPlan& plan, const RasterLayout& layout,
               const SampleOf& sample)
{
    // Pixel x covers x to x + 1, so its sample is taken at x + 0.5. Dropping the half here but not
    // for the second raster would move each expected position by half a pixel.
    writeRaster(dir.file("first.tif"), layout,
                [&](int band, int x, int y) { return sample(band, waves().at(x + 0.5, y + 0.5)); });
    // The second raster is filled backwards: each of its pixels asks where it came from in the
    // first. Going forwards from the first raster's pixels would leave holes and land between
    // pixel centres.
    const std::array<double, 9> back = inverse(plan.truth);
    writeRaster(dir.file("second.tif"), layout, [&](int band, int x, int y) {
        auto p = through(back, x + 0.5, y + 0.5);
        if (std::hypot(x - plan.plantedAt[0], y - plan.plantedAt[1]) < plan.plantedAt[2]) {
            p[0] += plan.planted[0];
            p[1] += plan.planted[1];
        }
        return sample(band, waves().at(p[0], p[1]));
    });
}

// The usual pair of the tests below: one 8-bit band of grey values at the standard size.
void writePair(const TempFolder& dir, const PairPlan& plan)
{
    writePair(dir, plan, {rasterSize, rasterSize, 1, GDT_Byte, true}, greyBand);
}

/// Turn by `degrees` and scale by `scale` about the raster centre, then move.
std::array<double, 9> similarity(double degrees, double scale, double dx, double dy)
{
    // The shift column is chosen so that the centre (m, m) lands on (m + dx, m + dy). The map's
    // own shift, the image of the origin, is thus not (dx, dy) once there is a turn or a scale;
    // with 0 degrees and scale 1 the two agree.
    const double a = degrees * std::acos(-1.0) / 180, c = std::cos(a) * scale,
                 s = std::sin(a) * scale, m = rasterSize / 2.0;
    return {c, -s, m - (c * m - s * m) + dx, s, c, m - (s * m + c * m) + dy, 0, 0, 1};
}

// A job that each test then alters. The mapping stays at its default, which makes the engine
// derive its guess from the georeferencing; tests on rasters without any must set one, or the job
// fails.
fz::TiePointJob jobOn(const TempFolder& dir, const std::string& imageClass)
{
    fz::TiePointJob job;
    job.first = {dir.file("first.tif"), imageClass, 1};
    job.second = {dir.file("second.tif"), imageClass, 1};
    // A template of 64 in a window of 96 can move (96 - 64) / 2 = 16 pixels to each side. A guess
    // further off than that puts the true match out of reach.
    job.settings.templateWidth = job.settings.templateHeight = 64;
    job.settings.searchWidth = job.settings.searchHeight = 96;
    // Gives 25 points, used as long as the test puts nothing into `points`. Points given there
    // take the grid's place.
    job.gridColumns = job.gridRows = 5;
    return job;
}

/// Every field of every record, as bytes.
std::vector<std::uint8_t> bytesOf(const std::vector<fz::TiePointRecord>& records)
{
    // Values are copied one at a time because a record's padding has unspecified bytes, which
    // could make equal records differ. Comparing bytes also lets a NaN equal the same NaN, which
    // == on doubles would not.
    std::vector<std::uint8_t> bytes;
    auto add = [&bytes](const auto& value) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
        bytes.insert(bytes.end(), p, p + sizeof value);
    };
    for (const auto& r : records) {
        for (double v : {r.x1, r.y1, r.predictedX, r.predictedY, r.x2, r.y2, r.coefficient,
                         r.roundTrip, r.residual, r.mapX1, r.mapY1, r.mapX2, r.mapY2})
            add(v);
        add(int(r.status));
        add(r.hasMapCoordinates);
    }
    return bytes;
}

// Distance, in pixels of the second raster, between where the engine put the point and where the
// truth puts it.
double errorOf(const fz::TiePointRecord& r, const std::array<double, 9>& truth)
{
    const auto p = through(truth, r.x1, r.y1);
    return std::hypot(r.x2 - p[0], r.y2 - p[1]);
}

struct KnownCase {
    const char* name;
    // From the first raster's pixels to the second's. The test writes the rasters through it and
    // measures the matches against it.
    std::array<double, 9> truth;
    /// The mapping the job is given: the truth roughly.
    fz::Mapping guess;
    // Both what the job asks for and what must come back: the engine may fit a simpler kind than
    // asked when the points do not carry it.
    fz::ModelKind model;
    const char* imageClass;
    /// The least-squares matcher refines after the default chain.
    bool leastSquares = false;
};

class KnownPair : public testing::TestWithParam<KnownCase> {};

// Runs the same job on one and on eight threads, first requires identical results, then checks the
// single-threaded run against the truth. Since the two are equal to the byte, the accuracy checks
// hold for both.
TEST_P(KnownPair, MatchesToATenthOfAPixelAlikeOnOneAndEightThreads)
{
    const KnownCase& c = GetParam();
    TempFolder dir;
    writePair(dir, {c.truth});
    fz::TiePointJob job = jobOn(dir, c.imageClass);
    job.mapping = c.guess;
    job.settings.model = c.model;
    if (c.leastSquares)
        job.settings.chain.push_back({"CFZImageBlockMatch_lsm", false, 2});
    job.settings.threads = 1;
    const fz::TiePointResult one = fz::runTiePointJob(job);
    job.settings.threads = 8;
    const fz::TiePointResult eight = fz::runTiePointJob(job);
    ASSERT_TRUE(one.status.ok()) << one.status.message;
    ASSERT_TRUE(eight.status.ok()) << eight.status.message;
    ASSERT_EQ(one.points.size(), 25u);
    // Compared inside EXPECT_TRUE, so a failure reports the mismatch without printing raw bytes of
    // the records.
    EXPECT_TRUE(bytesOf(one.points) == bytesOf(eight.points));
    // Bit for bit, not within a tolerance: a sum taken in the order in which threads finish would
    // differ in the last digits and fail here.
    EXPECT_EQ(std::memcmp(&one.model.h, &eight.model.h, sizeof one.model.h), 0);

    // The grid reaches the overlap's edges, where the guess, several pixels
    // off there, can put the true match of a template outside the second
    // raster; every point whose true template keeps 8 pixels (a pixel of the
    // pyramid's coarsest level) inside it is accepted.
    int accepted = 0, matchable = 0;
    double squares = 0;
    for (const auto& r : one.points) {
        const auto t = through(c.truth, r.x1, r.y1);
        // Half the 64-pixel template plus the margin of 8, so the true position must lie between
        // 40 and 472 on both axes for the point to count as matchable.
        const double keep = 32 + 8;
        if (t[0] >= keep && t[1] >= keep && t[0] <= rasterSize - keep &&
            t[1] <= rasterSize - keep) {
            ++matchable;
            EXPECT_EQ(r.status, fz::PointStatus::accepted) << "point at " << r.x1 << ", " << r.y1;
        }
        // Points nearer the edge may end in another status without failing the test. Those that
        // are accepted all the same must be as accurate as the rest.
        if (r.status != fz::PointStatus::accepted)
            continue;
        ++accepted;
        const double error = errorOf(r, c.truth);
        squares += error * error;
        // The parabola's peak is biased towards whole pixels by a few
        // hundredths of a pixel, more where the texture is coarse; the
        // least-squares fit is not.
        EXPECT_LT(error, c.leastSquares ? 0.1 : 0.2) << "point at " << r.x1 << ", " << r.y1;
        EXPECT_LE(r.roundTrip, 0.5);
        EXPECT_LE(r.residual, 1.0);
    }
    // Keeps the loop above from passing on nothing: with no matchable point, its check for
    // acceptance would never run. It also makes `accepted` positive before the division below.
    ASSERT_GE(matchable, 15);
    ASSERT_GE(accepted, matchable);
    EXPECT_LT(std::sqrt(squares / accepted), 0.1);
    ASSERT_EQ(one.model.kind, c.model);
    // A point that the fit throws out gets the status outlier, so the accepted points and the
    // model's inliers must be the same number.
    EXPECT_EQ(one.model.inliers, std::size_t(accepted));
    EXPECT_LT(one.model.rmse, 0.1);
    // The model agrees with the truth over the raster.
    for (double x : {0.0, double(rasterSize)})
        for (double y : {0.0, double(rasterSize)}) {
            // The corners lie beyond the outermost points, so the model is extrapolated there. A
            // small error in turn or perspective shows most at this distance, while it could hide
            // in the residuals of the points.
            const auto fitted = through(one.model.h, x, y), exact = through(c.truth, x, y);
            EXPECT_LT(std::hypot(fitted[0] - exact[0], fitted[1] - exact[1]), 0.2);
        }
}

// As the image of the origin, its shift is about (13.3, -21.2), not the (4.37, -2.81) that the
// centre moves by.
const std::array<double, 9> turned = similarity(3, 1.02, 4.37, -2.81);
// At (512, 0) the divisor is 1 + 2e-5 * 512 = 1.01024, which brings x from 522.4 down to 517.1.
// The perspective is worth about 5 pixels there, far more than the tolerances of the test.
const std::array<double, 9> perspective = {1.01,  0.02,   5.3, -0.015, 0.995,
                                           -3.7,  2e-5, -1e-5,    1};

// The file and memory cases differ just in the image class, which shows that accuracy does not
// hang on how the pixels are held. Names become part of the test's name, where gtest accepts only
// letters, digits and underscores and wants each name once.
INSTANTIATE_TEST_SUITE_P(
    Engine, KnownPair,
    testing::Values(
        KnownCase{"affine_file", turned,
                  fz::Mapping::projective(similarity(2.5, 1.01, 3, -2)), fz::ModelKind::affine,
                  "CFZImage_GDAL"},
        KnownCase{"affine_memory", turned,
                  fz::Mapping::projective(similarity(2.5, 1.01, 3, -2)), fz::ModelKind::affine,
                  "CFZImage_Memory"},
        KnownCase{"affine_least_squares", turned,
                  fz::Mapping::projective(similarity(2.5, 1.01, 3, -2)), fz::ModelKind::affine,
                  "CFZImage_Memory", true},
        KnownCase{"projective_memory", perspective, fz::Mapping::affine(1, 0, 4, 0, 1, -3),
                  fz::ModelKind::projective, "CFZImage_Memory"}),
    [](const testing::TestParamInfo<KnownCase>& info) { return std::string(info.param.name); });

TEST(Engine, AffineModelGivesTheTurnScaleAndShift)
{
    TempFolder dir;
    // Here the model's numbers themselves are checked. A turn about the raster centre makes the
    // expected shift truth[2] = 13.27 and truth[5] = -21.24, which is why those elements, not 4.37
    // and -2.81, are compared at the end.
    const std::array<double, 9> truth = similarity(3, 1.02, 4.37, -2.81);
    writePair(dir, {truth});
    fz::TiePointJob job = jobOn(dir, "CFZImage_Memory");
    job.mapping = fz::Mapping::identity();
    // Raises the reach from 16 to 32 pixels. At the point (416, 96) the truth lies about 16 pixels
    // to the right of the identity guess, so a 96-pixel window would have nothing to spare.
    job.settings.searchWidth = job.settings.searchHeight = 128;
    // Points where the identity guess stays well within the search window's
    // reach of the truth (the grid would reach the edges, where it does not).
    for (int y = 96; y <= 416; y += 80)
        for (int x = 96; x <= 416; x += 80)
            job.points.push_back({double(x), double(y)});
    const fz::TiePointResult result = fz::runTiePointJob(job);
    ASSERT_TRUE(result.status.ok()) << result.status.message;
    ASSERT_EQ(result.model.kind, fz::ModelKind::affine);
    // A few hundredths of a pixel over a few hundred pixels.
    EXPECT_NEAR(result.model.rotation, 3 * std::acos(-1.0) / 180, 5e-4);
    EXPECT_NEAR(result.model.scaleX, 1.02, 5e-4);
    EXPECT_NEAR(result.model.scaleY, 1.02, 5e-4);
    EXPECT_NEAR(result.model.shear, 0, 5e-4);
    // The shift is the image of the origin, outside the points.
    EXPECT_NEAR(result.model.shiftX, truth[2], 0.25);
    EXPECT_NEAR(result.model.shiftY, truth[5], 0.25);
}

TEST(Engine, PlantedWrongMatchesAreOutliers)
{
    // Inside a disc the second raster shows its content moved by (6, -4):
    // the points there match confidently, consistently both ways, and wrong.
    TempFolder dir;
    // Without turn or scale, a right match is off the point by exactly (2.25, -1.5), and a planted
    // one by that minus (6, -4).
    const std::array<double, 9> truth = similarity(0, 1, 2.25, -1.5);
    PairPlan plan{truth, {143, 143, 100}, {6, -4}};
    writePair(dir, plan);
    fz::TiePointJob job = jobOn(dir, "CFZImage_GDAL");
    // Within half a pixel of the truth on each axis. The planted positions, 6 and 4 pixels away,
    // are then still inside the window's reach of 16, so the wrong matches are really found and
    // not merely missed.
    job.mapping = fz::Mapping::affine(1, 0, 2, 0, 1, -1);
    job.gridColumns = job.gridRows = 6;
    const fz::TiePointResult result = fz::runTiePointJob(job);
    ASSERT_TRUE(result.status.ok()) << result.status.message;
    int planted = 0;
    for (const auto& r : result.points) {
        // Windows wholly inside the disc.
        const bool inside = std::hypot(r.x1 - plan.plantedAt[0], r.y1 - plan.plantedAt[1]) +
                                std::hypot(48, 48) < plan.plantedAt[2];
        // Half the diagonal of the 96-pixel search window is 67.9. A point counts as inside up to
        // 100 - 67.9 = 32.1 pixels from the disc's centre, and as clear beyond 100 + 67.9 + 8 =
        // 175.9. Between the two, a window sees both textures and no status is demanded.
        const bool clear = std::hypot(r.x1 - plan.plantedAt[0], r.y1 - plan.plantedAt[1]) >
                           plan.plantedAt[2] + std::hypot(48, 48) + 8;
        if (inside) {
            ++planted;
            // Two stages may catch a planted point: the fit, which calls it an outlier, or the
            // match back to the first raster, which calls it inconsistent. Either is right;
            // accepted is not.
            EXPECT_TRUE(r.status == fz::PointStatus::outlier ||
                        r.status == fz::PointStatus::inconsistent)
                << fz::statusName(r.status) << " at " << r.x1 << ", " << r.y1;
            // The planted error is hypot(6, 4) = 7.2 pixels. The bound of 5 leaves room for the
            // wrong points to pull the model a little their way.
            EXPECT_GT(r.residual, 5);
        } else if (clear) {
            EXPECT_EQ(r.status, fz::PointStatus::accepted) << r.x1 << ", " << r.y1;
        }
    }
    // The checks on planted points depend on a grid point falling near the disc's centre. If a
    // change to the grid or the disc leaves none there, the test fails here instead of passing
    // untested.
    EXPECT_GE(planted, 1);
}

TEST(Engine, BlocksWithoutAModelFittedOnceGiveTheWholeJob)
{
    // The planted disc gives outliers, which only the fit over every point
    // marks.
    TempFolder dir;
    PairPlan plan{similarity(0, 1, 2.25, -1.5), {143, 143, 100}, {6, -4}};
    writePair(dir, plan);
    fz::TiePointJob job = jobOn(dir, "CFZImage_GDAL");
    job.mapping = fz::Mapping::affine(1, 0, 2, 0, 1, -1);
    job.gridColumns = job.gridRows = 6;
    const fz::TiePointResult whole = fz::runTiePointJob(job);
    ASSERT_TRUE(whole.status.ok()) << whole.status.message;

    fz::TiePointJob block = job;
    // Each block is matched but not fitted. A model from seven points, some of them planted, would
    // mark different outliers from the one fitted over the whole job.
    block.settings.model = fz::ModelKind::none;
    std::vector<fz::TiePointRecord> gathered;
    // The 36 points of the grid go out as five blocks of seven and a last one of a single point,
    // which std::min keeps within the list.
    for (std::size_t start = 0; start < whole.points.size(); start += 7) {
        block.points.clear();
        for (std::size_t i = start; i < std::min(start + 7, whole.points.size()); ++i)
            block.points.push_back({whole.points[i].x1, whole.points[i].y1});
        const fz::TiePointResult part = fz::runTiePointJob(block);
        ASSERT_TRUE(part.status.ok()) << part.status.message;
        // Appended in the order of the whole job, because the records are compared by position
        // afterwards.
        gathered.insert(gathered.end(), part.points.begin(), part.points.end());
    }
    // Takes `job`, whose settings still ask for a model, not `block`, where it is switched off.
    // The call also marks outliers in `gathered` itself, so the comparison of the records must
    // come after it.
    const fz::FittedModel model = fz::fitTiePointModel(job, gathered);
    EXPECT_EQ(bytesOf(gathered), bytesOf(whole.points));
    EXPECT_EQ(model.kind, whole.model.kind);
    // Exact equality of the nine doubles: the separate fit must do the same arithmetic on the same
    // points in the same order as the one inside the job.
    EXPECT_EQ(model.h, whole.model.h);
    EXPECT_EQ(model.inliers, whole.model.inliers);
}

/// A narrow overlap's points, every one on one row. The shift is
/// told, no turn is: no model, and the note says why.
TEST(Engine, PointsOnOneRowGiveNoModelAndANote)
{
    TempFolder dir;
    writePair(dir, {similarity(0, 1, 2.25, -1.5)});
    fz::TiePointJob job = jobOn(dir, "CFZImage_Memory");
    job.mapping = fz::Mapping::affine(1, 0, 2, 0, 1, -1);
    // Twenty points from x = 80 to x = 403, all at y = 250. Such points fix how the map runs along
    // the row, but leave its behaviour across the row open.
    for (int i = 0; i < 20; ++i)
        job.points.push_back({80.0 + 17 * i, 250});
    const fz::TiePointResult result = fz::runTiePointJob(job);
    ASSERT_TRUE(result.status.ok()) << result.status.message;
    EXPECT_EQ(result.model.kind, fz::ModelKind::none);
    EXPECT_NE(result.model.note.find("20 points lie on one line; no model fitted"),
              std::string::npos)
        << result.model.note;
    // With no model there is nothing to be an outlier of, so good matches must keep their status
    // although the fit was refused.
    for (const auto& r : result.points)
        EXPECT_EQ(r.status, fz::PointStatus::accepted) << r.x1;
}

struct SpreadFit {
    const char* name;
    // The kind requested in the job's settings; `fitted` below is what the spread of the points
    // allows.
    fz::ModelKind asked;
    /// Accepted first-raster points; the second raster's are them moved.
    std::vector<std::array<double, 2>> points;
    /// Rejected points, laid over the overlap all the same.
    std::vector<std::array<double, 2>> rejected;
    fz::ModelKind fitted;
    /// Part of the note; empty: no note.
    const char* note;
};

class FitBySpread : public ::testing::TestWithParam<SpreadFit> {};

// Matches no images: the records are made by hand and go straight to the fit, so the outcome
// depends on where the points lie and on nothing else.
TEST_P(FitBySpread, FitsWhatThePointsCarryAndSaysWhenLess)
{
    const SpreadFit& c = GetParam();
    fz::TiePointJob job;
    job.settings.model = c.asked;
    std::vector<fz::TiePointRecord> records;
    auto add = [&records](const std::array<double, 2>& p, fz::PointStatus status) {
        fz::TiePointRecord r;
        r.x1 = p[0];
        r.y1 = p[1];
        // An exact affine map with a slight shear: (50, 50) goes to (54, 48). Having no noise, it
        // lets the test demand that each accepted point is an inlier, and its image of the origin
        // gives the expected shiftX of 3.5.
        r.x2 = p[0] + 3.5 + 0.01 * p[1];
        r.y2 = p[1] - 2;
        r.status = status;
        records.push_back(r);
    };
    for (const auto& p : c.points)
        add(p, fz::PointStatus::accepted);
    // These have a status that keeps them out of the fit, but their positions still tell how far
    // the overlap extends, and so how far a weakly held model would be stretched.
    for (const auto& p : c.rejected)
        add(p, fz::PointStatus::belowThreshold);
    const fz::FittedModel model = fz::fitTiePointModel(job, records);
    EXPECT_EQ(model.kind, c.fitted);
    // An empty expected text is a claim of its own: the full model was fitted, so the engine must
    // not leave a note.
    if (*c.note == '\0')
        EXPECT_TRUE(model.note.empty()) << model.note;
    else
        EXPECT_NE(model.note.find(c.note), std::string::npos) << model.note;
    // Without a model the statuses must stay as they were given. With one, the noise-free points
    // must all be kept and the known shift must come back.
    if (model.kind == fz::ModelKind::none) {
        for (const auto& r : records)
            EXPECT_NE(r.status, fz::PointStatus::outlier);
    } else {
        EXPECT_EQ(model.inliers, c.points.size());
        EXPECT_NEAR(model.shiftX, 3.5, 1e-6);
    }
}

// Points row by row from (50, 50), `dx` and `dy` pixels apart. gridOf(20, 6, 15, 60) spans x from
// 50 to 335 and y from 50 to 350.
std::vector<std::array<double, 2>> gridOf(int columns, int rows, double dx, double dy)
{
    std::vector<std::array<double, 2>> out;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            out.push_back({50 + c * dx, 50 + r * dy});
    return out;
}

// Four points fix a projective map only if no three are on one line. In the second case (50, 50),
// (200, 50) and (350, 50) are, which leaves enough for the six numbers of an affine map and no
// more. Two points do not fix even that, as each gives two equations.
INSTANTIATE_TEST_SUITE_P(
    Cases, FitBySpread,
    ::testing::Values(
        SpreadFit{"grid_projective", fz::ModelKind::projective, gridOf(6, 6, 60, 60), {},
                  fz::ModelKind::projective, ""},
        SpreadFit{"three_on_a_line_and_one_off", fz::ModelKind::projective,
                  {{50, 50}, {200, 50}, {350, 50}, {200, 350}}, {}, fz::ModelKind::affine,
                  "fitted affine instead of projective"},
        // Two rows 1 px apart: a model that turned about them would put the
        // far side of the 300 px overlap pixels off.
        SpreadFit{"two_rows_1_px_apart", fz::ModelKind::affine, gridOf(20, 2, 15, 1),
                  gridOf(20, 6, 15, 60), fz::ModelKind::none, "(rms) of one line"},
        SpreadFit{"two_points", fz::ModelKind::affine, {{50, 50}, {300, 300}}, {},
                  fz::ModelKind::none, "fewer than the 3"}),
    [](const auto& info) { return std::string(info.param.name); });

/// The first raster in UTM zone 33 north, 10 m pixels; the second its warp
/// to longitude and latitude by GDAL's warper.
void writeTwoCrsPair(const TempFolder& dir)
{
    // Writes both files, but second.tif is just a placeholder that the warp below replaces.
    writePair(dir, {similarity(0, 1, 0, 0)});
    GDALDatasetH first = GDALOpen(dir.file("first.tif").c_str(), GA_Update);
    ASSERT_NE(first, nullptr);
    // North up: pixel (x, y) lies at easting 500000 + 10 x and northing 5000000 - 10 y. The tests
    // repeat this formula, so the two must change together.
    const double gt[6] = {500000, 10, 0, 5000000, 0, -10};
    GDALSetGeoTransform(first, const_cast<double*>(gt));
    OGRSpatialReferenceH utm = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(utm, 32633);
    GDALSetSpatialRef(first, utm);
    OSRDestroySpatialReference(utm);
    // Closing writes the georeferencing out. The file is opened again below for the warper, which
    // has to find it there.
    GDALClose(first);

    // GDAL expects the list to end in a null pointer. Size and resolution are not given, so the
    // warper chooses them, and the test has to read the resulting geotransform back from the file.
    const char* args[] = {"-t_srs", "EPSG:4326", "-r", "cubic", "-of", "GTiff", nullptr};
    GDALWarpAppOptions* options = GDALWarpAppOptionsNew(const_cast<char**>(args), nullptr);
    GDALDatasetH source = GDALOpen(dir.file("first.tif").c_str(), GA_ReadOnly);
    int usageError = 0;
    GDALDatasetH warped =
        GDALWarp(dir.file("second.tif").c_str(), nullptr, 1, &source, options, &usageError);
    ASSERT_NE(warped, nullptr);
    // The warped raster is complete on disk only once it is closed, and the job opens it by its
    // path afterwards.
    GDALClose(warped);
    GDALClose(source);
    GDALWarpAppOptionsFree(options);
}

TEST(Engine, GuessesFromTheGeoreferencingAcrossTwoCrss)
{
    TempFolder dir;
    writeTwoCrsPair(dir);
    // No mapping is set here: the engine must build its guess from two geotransforms and two
    // coordinate systems.
    fz::TiePointJob job = jobOn(dir, "CFZImage_Memory");
    job.settings.model = fz::ModelKind::projective;
    const fz::TiePointResult result = fz::runTiePointJob(job);
    ASSERT_TRUE(result.status.ok()) << result.status.message;

    // The exact place of each point: UTM -> longitude, latitude -> pixel.
    OGRSpatialReferenceH utm = OSRNewSpatialReference(nullptr), geographic =
                                                                     OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(utm, 32633);
    OSRImportFromEPSG(geographic, 4326);
    // Without this, EPSG:4326 follows its official axis order, latitude first, and x and y would
    // come back swapped. The strategy has to be set before the transformation is created from the
    // two systems.
    OSRSetAxisMappingStrategy(utm, OAMS_TRADITIONAL_GIS_ORDER);
    OSRSetAxisMappingStrategy(geographic, OAMS_TRADITIONAL_GIS_ORDER);
    OGRCoordinateTransformationH toGeographic = OCTNewCoordinateTransformation(utm, geographic);
    double gt[6];
    GDALDatasetH second = GDALOpen(dir.file("second.tif").c_str(), GA_ReadOnly);
    GDALGetGeoTransform(second, gt);
    GDALClose(second);

    int accepted = 0;
    for (const auto& r : result.points) {
        // OCTTransform works in place: x and y go in as easting and northing and come out as
        // longitude and latitude.
        double x = 500000 + 10 * r.x1, y = 5000000 - 10 * r.y1;
        OCTTransform(toGeographic, 1, &x, &y, nullptr);
        // The geotransform inverted for a north-up raster, whose rotation terms are 0. gt[5] is
        // negative, so rows count downwards from the top latitude.
        const double px = (x - gt[0]) / gt[1], py = (y - gt[3]) / gt[5];
        // Checked for each point, accepted or not: the prediction comes from the georeferencing
        // alone and owes nothing to the match.
        EXPECT_LT(std::hypot(r.predictedX - px, r.predictedY - py), 0.5);
        if (r.status != fz::PointStatus::accepted)
            continue;
        ++accepted;
        EXPECT_LT(std::hypot(r.x2 - px, r.y2 - py), 0.25) << r.x1 << ", " << r.y1;
        ASSERT_TRUE(r.hasMapCoordinates);
        EXPECT_DOUBLE_EQ(r.mapX1, 500000 + 10 * r.x1);
        // The tolerance is 0.3 of a pixel turned into degrees. gt[5] is negative, hence the minus
        // sign in the next line.
        EXPECT_NEAR(r.mapX2, x, 0.3 * gt[1]);
        EXPECT_NEAR(r.mapY2, y, 0.3 * -gt[5]);
    }
    EXPECT_GE(accepted, 15);
    OCTDestroyCoordinateTransformation(toGeographic);
    OSRDestroySpatialReference(utm);
    OSRDestroySpatialReference(geographic);
}

/// The second raster a whole-pixel cut of the first, the guess off by a
/// fraction: the search window is copied at whole pixels, not interpolated
/// at the fraction, so no fraction pulls the matches towards whole pixels.
TEST(Engine, AGuessOffByAFractionLeavesNoBiasByTheFraction)
{
    TempFolder dir;
    RasterLayout layout;
    layout.width = layout.height = 320;
    // The second raster shows texture(x + 13, y + 7), so what lies at (x1, y1) in the first lies
    // at (x1 - 13, y1 - 7) in the second. Both hold the same samples, with no resampling in
    // between that could bias a match.
    writeRaster(dir.file("first.tif"), layout, [](int, int x, int y) { return texture(x, y); });
    writeRaster(dir.file("second.tif"), layout,
                [](int, int x, int y) { return texture(x + 13, y + 7); });
    for (const double fraction : {0.0, 0.2, 0.3, 0.5, 0.7, 0.9}) {
        SCOPED_TRACE(fraction);
        fz::TiePointJob job;
        job.first.path = dir.file("first.tif");
        job.second.path = dir.file("second.tif");
        job.first.imageClass = job.second.imageClass = "CFZImage_Memory";
        job.settings.templateWidth = job.settings.templateHeight = 48;
        job.settings.searchWidth = job.settings.searchHeight = 80;
        job.gridColumns = job.gridRows = 6;
        // The error of the guess has opposite signs on the two axes: a fraction of 0.3 gives a
        // shift of (-12.7, -7.3) where the truth is (-13, -7). A pull along with the guess would
        // show as biases of opposite sign.
        job.mapping = fz::Mapping::affine(1, 0, -13 + fraction, 0, 1, -7 - fraction);
        const fz::TiePointResult result = fz::runTiePointJob(job);
        ASSERT_TRUE(result.status.ok()) << result.status.message;
        // Signed errors are summed, not their sizes. Scatter about the truth cancels out, while a
        // pull common to the points stays in the mean, which is what allows a limit as small as
        // 0.003 of a pixel.
        double biasX = 0, biasY = 0;
        int accepted = 0;
        for (const fz::TiePointRecord& r : result.points) {
            if (r.status != fz::PointStatus::accepted)
                continue;
            biasX += r.x2 - (r.x1 - 13);
            biasY += r.y2 - (r.y1 - 7);
            ++accepted;
        }
        ASSERT_GE(accepted, 30);
        EXPECT_LT(std::abs(biasX / accepted), 0.003);
        EXPECT_LT(std::abs(biasY / accepted), 0.003);
    }
}

TEST(Engine, NodataBorderStopsThePointsThatReachIt)
{
    TempFolder dir;
    // The second raster keeps its full content; the first is written again below with the border.
    writePair(dir, {similarity(0, 1, 1.5, 0.5)});
    // The first raster's leftmost 100 columns carry no data.
    {
        const RasterLayout layout{rasterSize, rasterSize, 1, GDT_Byte, true};
            writeRaster(dir.file("first.tif"), layout, [](int, int x, int y) {
            // Valid pixels are lifted to at least 1, because 0 is about to be declared the nodata
            // value and a dark valid pixel would otherwise count as missing.
            return x < 100 ? 0 : std::max<int>(1, grey(waves().at(x + 0.5, y + 0.5)));
        });
        GDALDatasetH first = GDALOpen(dir.file("first.tif").c_str(), GA_Update);
        GDALSetRasterNoDataValue(GDALGetRasterBand(first, 1), 0);
        GDALClose(first);
    }
    fz::TiePointJob job = jobOn(dir, "CFZImage_GDAL");
    job.mapping = fz::Mapping::affine(1, 0, 1, 0, 1, 0);
    // Leaves out the match back to the first raster, so that a point's status follows from its own
    // template window and the condition on x1 below can be exact.
    job.settings.forwardBackward = false;
    for (double allowed : {0.0, 1.0}) {
        SCOPED_TRACE(allowed);
        job.settings.allowedInvalidShare = allowed;
        const fz::TiePointResult result = fz::runTiePointJob(job);
        ASSERT_TRUE(result.status.ok()) << result.status.message;
        int nodata = 0;
        for (const auto& r : result.points) {
            // The template reaches 32 pixels to the left of its point, so it touches the border
            // when x1 is below 132.
            const bool reaches = r.x1 - 32 < 100;
            if (allowed == 0) {
                // Tested both ways: a point whose template touches the border must be nodata, and
                // one whose template does not must not be.
                EXPECT_EQ(r.status == fz::PointStatus::nodata, reaches) << r.x1;
            } else {
                // A share of 1 allows even a template with no valid pixel, so nodata can no longer
                // be the reason for refusing a point.
                EXPECT_NE(r.status, fz::PointStatus::nodata);
            }
            nodata += r.status == fz::PointStatus::nodata;
        }
        if (allowed == 0) {
            EXPECT_GT(nodata, 0);
        }
    }
}

TEST(Engine, CancelReturnsWhatWasDoneMarked)
{
    TempFolder dir;
    writePair(dir, {similarity(0, 1, 0, 0)});
    fz::TiePointJob job = jobOn(dir, "CFZImage_GDAL");
    job.mapping = fz::Mapping::identity();
    // Set before the job starts, so no point may be matched. The job holds a pointer to the flag,
    // which therefore has to outlive the call.
    std::atomic<bool> cancel{true};
    job.cancel = &cancel;
    std::vector<std::size_t> reported;
    job.progress = [&](std::size_t done, std::size_t total) {
        // Pushed without a lock, which relies on the engine making its progress calls one at a
        // time.
        reported.push_back(done);
        EXPECT_EQ(total, 25u);
    };
    const fz::TiePointResult stopped = fz::runTiePointJob(job);
    EXPECT_EQ(stopped.status.kind, fz::StatusKind::cancelled);
    ASSERT_EQ(stopped.points.size(), 25u);
    for (const auto& r : stopped.points)
        EXPECT_EQ(r.status, fz::PointStatus::cancelled);
    ASSERT_FALSE(reported.empty());
    // Even a job that did nothing reports once, with 0 done, so a caller's display is not left
    // without a last state.
    EXPECT_EQ(reported.back(), 0u);

    // The same job runs again with the flag lowered, which shows that a cancelled run leaves
    // nothing behind in the job.
    cancel = false;
    reported.clear();
    const fz::TiePointResult whole = fz::runTiePointJob(job);
    EXPECT_TRUE(whole.status.ok());
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.back(), 25u);
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
}

/// Asked for far more threads than the descriptors free can serve, a job
/// reading from the files runs on fewer workers instead of failing to open
/// the rasters for the rest.
TEST(Engine, ThreadsBeyondTheDescriptorsFreeGiveFewerWorkers)
{
    TempFolder dir;
    writePair(dir, {similarity(0, 1, 0, 0)});
    fz::TiePointJob job = jobOn(dir, "CFZImage_GDAL");
    job.mapping = fz::Mapping::identity();
    job.settings.threads = 1024;
    // A block of 32 by 32 points, 6 pixels apart, from 160 to 346 on both axes. That is as many
    // points as threads, and far enough from the edges for all of them to match.
    for (int i = 0; i < 1024; ++i)
        job.points.push_back({160.0 + i % 32 * 6, 160.0 + i / 32 * 6});
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Room for the process's own files and a few dozen more.
    rlimit low = saved;
    // Lowers just the soft limit, which an ordinary process may raise again up to the hard one.
    // std::min keeps the call from raising a limit that was lower already.
    low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 160);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    const fz::TiePointResult result = fz::runTiePointJob(job);
    // Restored before the assertions: a failing ASSERT returns at once and would leave the low
    // limit in force for the tests that follow.
    setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(result.status.ok()) << result.status.message;
    ASSERT_EQ(result.points.size(), 1024u);
    for (const auto& r : result.points)
        EXPECT_EQ(r.status, fz::PointStatus::accepted);
}

TEST(Engine, CancelDuringAJobStopsWithinAPointPerThread)
{
    TempFolder dir;
    writePair(dir, {similarity(0, 1, 0, 0)});
    fz::TiePointJob job = jobOn(dir, "CFZImage_Memory");
    job.mapping = fz::Mapping::identity();
    job.settings.threads = 2;
    // Enough points that the job outlasts the first progress call.
    for (int i = 0; i < 4000; ++i)
        job.points.push_back({160.0 + i % 192, 160.0 + (i / 192) % 192});
    std::atomic<bool> cancel{false};
    job.cancel = &cancel;
    std::size_t doneAtCancel = 0;
    job.progress = [&](std::size_t done, std::size_t) {
        // Acts on the first call and ignores later ones. The count is stored before the flag goes
        // up, so it cannot include points finished after the cancellation.
        if (!cancel) {
            doneAtCancel = done;
            cancel = true;
        }
    };
    const fz::TiePointResult result = fz::runTiePointJob(job);
    ASSERT_EQ(result.status.kind, fz::StatusKind::cancelled) << result.status.message;
    std::size_t done = 0;
    for (const auto& r : result.points)
        done += r.status != fz::PointStatus::cancelled;
    // Each worker finishes the point it holds, and may have taken one more
    // between the count and the flag.
    EXPECT_GE(done, doneAtCancel);
    // Two threads, two points each: at most four points more than were done at the cancellation.
    EXPECT_LE(done, doneAtCancel + 2 * std::size_t(job.settings.threads));
    // Shows that the job really stopped early; without it, a run that finished everything could
    // satisfy the lower bound.
    EXPECT_LT(done, job.points.size());
}

TEST(Engine, EveryMatcherEndsAChainWithTheSigmasItGives)
{
    TempFolder dir;
    writePair(dir, {similarity(0, 1, 1.3, -0.6)});
    struct Case {
        std::vector<std::string> names;
        // Whether the last matcher of the chain estimates the precision of its result.
        bool sigmas;
        /// Pixels from the truth: the pyramid alone refines a peak of its
        /// finest level, which correlates only the template's central eighth.
        double tolerance;
    };
    const Case cases[] = {{{"pyramid"}, false, 0.75},
                          {{"pyramid", "template"}, false, 0.25},
                          {{"pyramid", "subpixel"}, false, 0.25},
                          {{"pyramid", "lsm"}, true, 0.25},
                          {{"pyramid", "orientation"}, true, 0.25},
                          {{"template", "lsm"}, true, 0.25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names.front() + (c.names.size() > 1 ? " then " + c.names.back() : ""));
        fz::TiePointJob job = jobOn(dir, "CFZImage_GDAL");
        job.mapping = fz::Mapping::affine(1, 0, 1, 0, 1, 0);
        job.settings.chain = fz::matchChainNamed(c.names);
        // An unknown name makes matchChainNamed return an empty chain, so a misspelt entry in the
        // table stops here with a clear cause.
        ASSERT_EQ(job.settings.chain.size(), c.names.size());
        const fz::TiePointResult result = fz::runTiePointJob(job);
        ASSERT_TRUE(result.status.ok()) << result.status.message;
        int accepted = 0, withSigmas = 0;
        for (const auto& r : result.points) {
            if (r.status != fz::PointStatus::accepted)
                continue;
            ++accepted;
            EXPECT_NEAR(r.x2, r.x1 + 1.3, c.tolerance);
            EXPECT_NEAR(r.y2, r.y1 - 0.6, c.tolerance);
            const bool finite = std::isfinite(r.sigmaX) && std::isfinite(r.sigmaY);
            withSigmas += finite;
            if (finite) {
                EXPECT_GT(r.sigmaX, 0);
                EXPECT_LT(r.sigmaX, 0.5);
            } else {
                // The two sigmas go together: both finite, or both NaN where the matcher gives
                // none. One without the other, or an infinity, fails.
                EXPECT_TRUE(std::isnan(r.sigmaX) && std::isnan(r.sigmaY));
            }
        }
        EXPECT_GE(accepted, 15);
        // The chain's last matcher decides for the accepted points as a whole, so a mixture of
        // points with and without sigmas is wrong in either case.
        if (c.sigmas) {
            EXPECT_EQ(withSigmas, accepted);
        } else {
            EXPECT_EQ(withSigmas, 0);
        }
    }
}

TEST(Handles, AChainIsNamedByMatcherNamesAndRefusesAnUnknownOne)
{
    // Short names and full class names may be mixed in one list. The first step has the radius -1
    // and searches on its own; a later one refines within chainStepRadius.
    const std::vector<fz::MatchStep> chain =
        fz::matchChainNamed({"pyramid", "CFZImageBlockMatch_template", "lsm"});
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(chain[0].matcherClass, "CFZImageBlockMatch_pyramid");
    EXPECT_EQ(chain[1].matcherClass, "CFZImageBlockMatch_template");
    EXPECT_EQ(chain[0].radius, -1);
    EXPECT_EQ(chain[2].radius, fz::chainStepRadius);
    EXPECT_FALSE(chain[0].refine);
    EXPECT_TRUE(chain[2].refine);
    for (const std::vector<std::string>& names :
         {std::vector<std::string>{"pyramid", "lsm "}, {"Pyramid"}, {"pyramid", ""}, {}}) {
        // The starting "?" shows that the function really writes its output: for an empty list, or
        // an empty name, it must be replaced by an empty string. In the other lists the unknown
        // name stands last, so names.back() is the one to be reported.
        std::string unknown = "?";
        EXPECT_TRUE(fz::matchChainNamed(names, &unknown).empty());
        EXPECT_EQ(unknown, names.empty() ? "" : names.back());
    }
}

TEST(Handles, TheDefaultChainBecomesCrossbandOnlyForTwoDifferentBandsGiven)
{
    const std::vector<fz::MatchStep> standard = fz::defaultMatchChain();
    const std::vector<fz::MatchStep> chosen = fz::matchChainNamed({"pyramid", "lsm"});
    struct Case {
        const std::vector<fz::MatchStep>& chain;
        int first, second;
        std::string expected;  // the first step's class
    };
    // The exchange needs three things: the default chain, two band numbers that are given, and a
    // difference between them, in either order. 0 is not a given band, so (0, 4) keeps the
    // standard chain. A chain that the caller chose stays as it is even for bands 3 and 4.
    const Case cases[] = {
        {standard, 3, 4, "CFZImageBlockMatch_crossBand"},
        {standard, 4, 3, "CFZImageBlockMatch_crossBand"},
        {standard, 3, 3, "CFZImageBlockMatch_template"},
        {standard, 0, 4, "CFZImageBlockMatch_template"},
        {standard, 0, 0, "CFZImageBlockMatch_template"},
        {chosen, 3, 4, "CFZImageBlockMatch_pyramid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.expected << " for bands " << c.first << ", "
                                        << c.second);
        const std::vector<fz::MatchStep> chain = fz::chainForBands(c.chain, c.first, c.second);
        ASSERT_FALSE(chain.empty());
        EXPECT_EQ(chain[0].matcherClass, c.expected);
        // The cross-band matcher replaces both steps of the default chain, while the other cases
        // keep their two.
        EXPECT_EQ(chain.size(), c.expected == "CFZImageBlockMatch_crossBand" ? 1u : 2u);
    }
}

/// A four-band raster whose band 4 is the first raster and whose bands 1 to
/// 3 hold an unrelated texture, and a one-band raster holding the same.
void writeFourBands(const TempFolder& dir)
{
    const RasterLayout one{rasterSize, rasterSize, 1, GDT_Byte, true};
    const RasterLayout four{rasterSize, rasterSize, 4, GDT_Byte, true};
    // Reads back the file that writePair() left, so that call must come first. Band 4 then holds
    // exactly the pixels that the pair's truth speaks about.
    GDALDatasetH first = GDALOpen(dir.file("first.tif").c_str(), GA_ReadOnly);
    std::vector<std::uint8_t> band(std::size_t(rasterSize) * rasterSize);
    const CPLErr read = GDALRasterIO(GDALGetRasterBand(first, 1), GF_Read, 0, 0, rasterSize,
                                     rasterSize, band.data(), rasterSize, rasterSize, GDT_Byte, 0, 0);
    GDALClose(first);
    // Checked after the dataset is closed, because a failed assertion returns from the function at
    // once. Such assertions are also why the function has to return void.
    ASSERT_EQ(read, CE_None);
    const auto at = [&band](int x, int y) { return band[std::size_t(y) * rasterSize + std::size_t(x)]; };
    writeRaster(dir.file("four.tif"), four, [&](int b, int x, int y) {
        return b == 4 ? double(at(x, y)) : double(texture(x, y, 2, 32, 7u));
    });
    writeRaster(dir.file("one.tif"), one, [&](int, int x, int y) { return double(at(x, y)); });
}

TEST(Engine, ABandOfOneRasterMatchesAnotherRastersBand)
{
    TempFolder dir;
    writePair(dir, {similarity(0, 1, 1.5, 0.5)});
    writeFourBands(dir);
    struct Case {
        int firstBand, secondBand;
        bool matches;
    };
    // Band 0 reads the mean of bands 1 to 3: an unrelated texture.
    const Case cases[] = {{4, 0, true}, {4, 1, true}, {0, 0, false}, {1, 1, false}};
    for (const char* imageClass : {"CFZImage_GDAL", "CFZImage_Memory"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << imageClass << ", band " << c.firstBand
                                            << " against " << c.secondBand);
            fz::TiePointJob job = jobOn(dir, imageClass);
            job.first.path = dir.file("four.tif");
            job.first.band = c.firstBand;
            job.second.band = c.secondBand;
            job.mapping = fz::Mapping::affine(1, 0, 1.5, 0, 1, 0.5);
            const fz::TiePointResult result = fz::runTiePointJob(job);
            ASSERT_TRUE(result.status.ok()) << result.status.message;
            int accepted = 0;
            for (const auto& r : result.points)
                if (r.status == fz::PointStatus::accepted) {
                    ++accepted;
                    EXPECT_NEAR(r.x2, r.x1 + 1.5, 0.1);
                    EXPECT_NEAR(r.y2, r.y1 + 0.5, 0.1);
                }
            if (c.matches) {
                EXPECT_GE(accepted, 20);
            } else {
                // Unrelated textures may correlate by chance now and then, so up to two points of
                // the 25 are tolerated. The job itself still succeeds: finding no match is not an
                // error.
                EXPECT_LE(accepted, 2);
            }
        }
    }
}

struct ReadingCase {
    const char* name;
    // Describes both rasters of the pair. `sample` turns the wave's value into what each band
    // stores.
    RasterLayout layout;
    SampleOf sample;
    double factor;
};

/// Whatever holds the raster, the job reads the same grey values: records
/// alike to the byte between file-backed and in-memory images, for samples
/// the image classes would stretch window by window (or, for two bands,
/// read as nothing), at whole-number and fractional factors.
TEST(Engine, ARasterGivesTheSameRecordsWhicheverClassHoldsIt)
{
    const int n = rasterSize;
    // Centred at 30000 with a spread of 5000, so the values leave the 8-bit range far behind and
    // would need the waves to reach 6 below their mean to get down to 0.
    const auto words = [](int, double v) { return 30000 + 5000 * v; };
    const ReadingCase cases[] = {
        {"16-bit", {n, n, 1, GDT_UInt16, true}, words, 1},
        {"16-bit at factor 1.5", {n, n, 1, GDT_UInt16, true}, words, 1.5},
        {"16-bit, three bands", {n, n, 3, GDT_UInt16, true},
         [](int band, double v) { return 9000 * band + 5000 * v; }, 2},
        {"16-bit with nodata", {n, n, 1, GDT_UInt16, true, 0.0}, words, 1},
        {"32-bit float", {n, n, 1, GDT_Float32, true}, [](int, double v) { return 0.25 * v; }, 1},
        {"two 8-bit bands", {n, n, 2, GDT_Byte, true},
         [](int band, double v) { return double(grey(band == 1 ? v : 0.5 * v)); }, 1},
    };
    for (const ReadingCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        writePair(dir, {similarity(0, 1, 1.5, 0.5)}, c.layout, c.sample);
        std::vector<std::uint8_t> records[2];
        for (int k = 0; k < 2; ++k) {
            fz::TiePointJob job = jobOn(dir, k == 0 ? "CFZImage_GDAL" : "CFZImage_Memory");
            job.first.factor = job.second.factor = c.factor;
            // Windows shrink with the factor so that they cover about the same ground: at 1.5 the
            // template is 42 and the window 64, at 2 they are 32 and 48.
            job.settings.templateWidth = job.settings.templateHeight = int(64 / c.factor);
            job.settings.searchWidth = job.settings.searchHeight = int(96 / c.factor);
            job.mapping = fz::Mapping::affine(1, 0, 1.5, 0, 1, 0.5);
            const fz::TiePointResult result = fz::runTiePointJob(job);
            ASSERT_TRUE(result.status.ok()) << result.status.message;
            const auto accepted = std::count_if(result.points.begin(), result.points.end(),
                                                [](const fz::TiePointRecord& r) {
                                                    return r.status == fz::PointStatus::accepted;
                                                });
            // Two runs that both failed to match would also give equal records, so each has to
            // find enough points before the comparison means anything.
            EXPECT_GE(accepted, 15) << "of " << result.points.size();
            records[k] = bytesOf(result.points);
        }
        EXPECT_TRUE(records[0] == records[1]);
    }
}

/// Cuts the file at `path` to `share` of its length.
void truncate(const std::string& path, double share)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Closed before the same path is written again. The whole content is in memory by then, so
    // nothing is lost when the file is replaced.
    in.close();
    writeText(path, bytes.substr(0, std::size_t(double(bytes.size()) * share)));
}

/// Blocks that GDAL cannot read give points of their own status, not
/// matches tried on windows of zeros; the rest of the raster still matches.
TEST(Engine, PointsOnBlocksThatCannotBeReadAreUnreadable)
{
    const std::pair<const char*, std::function<void(const std::string&)>> damages[] = {
        {"a corrupt tile", corruptFirstTile},
        {"a truncated file", [](const std::string& path) { truncate(path, 0.8); }}};
    const std::pair<GDALDataType, SampleOf> kinds[] = {
        {GDT_Byte, greyBand}, {GDT_UInt16, [](int, double v) { return 30000 + 5000 * v; }}};
    for (const auto& [name, damage] : damages) {
        for (const auto& [type, sample] : kinds) {
            SCOPED_TRACE(testing::Message() << name << ", " << GDALGetDataTypeName(type));
            // A new folder for each combination, as the damage is done to the file itself and must
            // not carry over to the next.
            TempFolder dir;
            writePair(dir, {similarity(0, 1, 1.5, 0.5)}, {rasterSize, rasterSize, 1, type, true},
                      sample);
            // Just the second raster is damaged, after the pair is complete, so the first raster's
            // templates can still be read.
            damage(dir.file("second.tif"));
            fz::TiePointJob job = jobOn(dir, "CFZImage_GDAL");
            job.mapping = fz::Mapping::affine(1, 0, 1.5, 0, 1, 0.5);
            const fz::TiePointResult result = fz::runTiePointJob(job);
            ASSERT_TRUE(result.status.ok()) << result.status.message;
            int unreadable = 0, accepted = 0;
            for (const auto& r : result.points) {
                // Zeros taken for an unreadable block would correlate badly and end as
                // belowThreshold. That status must therefore not appear anywhere.
                EXPECT_NE(r.status, fz::PointStatus::belowThreshold) << r.x1 << ", " << r.y1;
                accepted += r.status == fz::PointStatus::accepted;
                if (r.status != fz::PointStatus::unreadable)
                    continue;
                ++unreadable;
                // An unreadable point claims no match: the coefficient stays 0 and the position
                // stays at the prediction.
                EXPECT_EQ(r.coefficient, 0);
                EXPECT_EQ(r.x2, r.predictedX);
                EXPECT_EQ(r.y2, r.predictedY);
            }
            // Both counts are needed. The first shows that the damage was noticed, the second that
            // it did not spread to the windows that can still be read.
            EXPECT_GE(unreadable, 4);
            EXPECT_GE(accepted, 4);
        }
    }
    EXPECT_STREQ(fz::statusName(fz::PointStatus::unreadable), "unreadable");
}

TEST(Engine, AMaskRasterMarksNodataAndAnAllowedShareMatchesWindowsTouchingIt)
{
    TempFolder dir;
    writePair(dir, {similarity(0, 1, 1.5, 0.5)});
    // No data in the first raster's leftmost 20 columns, as 0 and 1 say.
    const RasterLayout layout{rasterSize, rasterSize, 1, GDT_Byte, true};
    // Any raster of the same size will do as a mask: 0 marks a pixel without data, and here 1
    // marks a valid one. The image itself has content under the masked columns and declares no
    // nodata value.
    writeRaster(dir.file("mask.tif"), layout, [](int, int x, int) { return x < 20 ? 0 : 1; });
    fz::TiePointJob job = jobOn(dir, "CFZImage_GDAL");
    job.first.mask = dir.file("mask.tif");
    job.mapping = fz::Mapping::affine(1, 0, 1.5, 0, 1, 0.5);
    job.settings.forwardBackward = false;
    for (double allowed : {0.0, 0.5}) {
        SCOPED_TRACE(allowed);
        job.settings.allowedInvalidShare = allowed;
        const fz::TiePointResult result = fz::runTiePointJob(job);
        ASSERT_TRUE(result.status.ok()) << result.status.message;
        int touching = 0;
        for (const auto& r : result.points) {
            // The template starts at x1 - 32, so points with x1 below 52 touch the masked columns.
            if (r.x1 - 32 >= 20)
                continue;
            ++touching;
            if (allowed == 0) {
                EXPECT_EQ(r.status, fz::PointStatus::nodata) << r.x1;
            } else {
                // A template that lies within the raster loses at most 20 of its 64 columns, or 31
                // percent, which is under the allowed half. Such points must match, and as
                // accurately as the others.
                EXPECT_EQ(r.status, fz::PointStatus::accepted) << r.x1;
                EXPECT_NEAR(r.x2, r.x1 + 1.5, 0.1);
            }
        }
        EXPECT_GT(touching, 0);
    }
}

TEST(Engine, ThrowingProgressCallbackIsNotCalledAgain)
{
    TempFolder dir;
    writePair(dir, {similarity(0, 1, 0, 0)});
    fz::TiePointJob job = jobOn(dir, "CFZImage_Memory");
    job.mapping = fz::Mapping::identity();
    job.settings.threads = 2;
    // Enough points that the job outlasts the first progress call.
    for (int i = 0; i < 1000; ++i)
        job.points.push_back({160.0 + i % 192, 160.0 + (i / 192) % 192});
    int calls = 0;
    job.progress = [&calls](std::size_t, std::size_t) {
        // Counted before the throw, so the call that fails is the one call expected.
        ++calls;
        throw std::runtime_error("the caller's own failure");
    };
    const fz::TiePointResult result = fz::runTiePointJob(job);
    // The exception must end neither the process nor the job: matching goes on without reports,
    // and no point may be left marked as cancelled.
    EXPECT_TRUE(result.status.ok()) << result.status.message;
    EXPECT_EQ(calls, 1);
    for (const auto& r : result.points)
        EXPECT_NE(r.status, fz::PointStatus::cancelled);
}

struct BadJob {
    const char* name;
    // Breaks one thing in a job that is otherwise good, so that the error found can be traced to
    // it.
    std::function<void(fz::TiePointJob&)> spoil;
    // A part of the expected text that names the fault; the rest of the message may change freely.
    const char* message;
    /// Refused by checkTiePointJob, before any raster is opened.
    bool beforeOpening = false;
};

class BadInput : public testing::TestWithParam<BadJob> {};

TEST_P(BadInput, GivesAnErrorNamingWhatWasWrong)
{
    static TempFolder dir;
    // The comma expressions run once, when the first case gets here, and the following cases share
    // the files. That works because a case alters its job and not the rasters. The 16 by 16 raster
    // is the mask of the wrong size, reached in the table as the first path plus ".small.tif".
    static const bool written =
        (writePair(dir, {similarity(0, 1, 0, 0)}),
         writeRaster(dir.file("first.tif.small.tif"), RasterLayout{16, 16},
                     [](int, int, int) { return 1.0; }),
         true);
    ASSERT_TRUE(written);
    fz::TiePointJob job = jobOn(dir, "CFZImage_GDAL");
    job.mapping = fz::Mapping::identity();
    GetParam().spoil(job);
    const fz::TiePointResult result = fz::runTiePointJob(job);
    EXPECT_TRUE(result.status.failed());
    EXPECT_NE(result.status.message.find(GetParam().message), std::string::npos) << result.status.message;
    // The check a caller makes before sending the job away says the same,
    // and passes what it cannot know without the rasters.
    const fz::Status checked = fz::checkTiePointJob(job);
    // A fault visible in the job alone must be refused by both functions in the same words. A
    // fault that needs the rasters or the factory must pass the early check, which would otherwise
    // claim to know too much.
    if (GetParam().beforeOpening) {
        EXPECT_EQ(checked.kind, fz::StatusKind::usage);
        EXPECT_EQ(checked.message, result.status.message);
    } else {
        EXPECT_TRUE(checked.ok()) << checked.message;
    }
}

const double nan = std::nan("");

// Steps are counted from 1 in messages, so chain[1] is "matcher step 2". The huge grid asks for
// 2^60 points, a product that a 32-bit int cannot hold. The singular mapping has the determinant 1
// * 4 - 2 * 2 = 0. A radius of -1 is refused for the second step, although the first one normally
// carries it.
INSTANTIATE_TEST_SUITE_P(
    Engine, BadInput,
    testing::Values(
        BadJob{"missing_raster", [](auto& j) { j.second.path += ".missing"; },
               "second raster"},
        BadJob{"unknown_class", [](auto& j) { j.first.imageClass = "CFZImage_Nothing"; },
               "no image class named"},
        BadJob{"zero_factor", [](auto& j) { j.first.factor = 0; }, "factor", true},
        BadJob{"nan_factor", [](auto& j) { j.second.factor = nan; }, "factor", true},
        BadJob{"unknown_matcher",
               [](auto& j) { j.settings.chain[1].matcherClass = "CFZImageBlockMatch_x"; },
               "matcher step 2"},
        BadJob{"empty_chain", [](auto& j) { j.settings.chain.clear(); }, "chain is empty", true},
        BadJob{"no_overlap", [](auto& j) { j.mapping = fz::Mapping::affine(1, 0, 1e6, 0, 1, 0); },
               "do not overlap"},
        BadJob{"no_grid", [](auto& j) { j.gridRows = 0; }, "grid", true},
        BadJob{"huge_grid", [](auto& j) { j.gridRows = j.gridColumns = 1 << 30; }, "grid", true},
        BadJob{"template_too_large", [](auto& j) { j.settings.templateWidth = 200; }, "larger", true},
        BadJob{"zero_window", [](auto& j) { j.settings.searchHeight = 0; }, "search size", true},
        BadJob{"huge_window", [](auto& j) { j.settings.searchWidth = 1 << 30; }, "search size", true},
        BadJob{"singular_mapping",
               [](auto& j) { j.mapping = fz::Mapping::affine(1, 2, 0, 2, 4, 0); },
               "not invertible"},
        BadJob{"nan_mapping",
               [](auto& j) { j.mapping = fz::Mapping::affine(1, 0, nan, 0, 1, 0); },
               "not finite"},
        BadJob{"no_georeferencing", [](auto& j) { j.mapping = fz::Mapping(); },
               "geotransform"},
        BadJob{"negative_radius", [](auto& j) { j.settings.chain[1].radius = -1; }, "radius", true},
        BadJob{"affine_fit_of_a_correlator", [](auto& j) { j.settings.chain[0].affineFit = true; },
               "fits no affine deformation"},
        BadJob{"nan_threshold", [](auto& j) { j.settings.threshold = nan; }, "threshold", true},
        BadJob{"bad_share", [](auto& j) { j.settings.allowedInvalidShare = 2; }, "share", true},
        BadJob{"negative_threads", [](auto& j) { j.settings.threads = -1; }, "thread count", true},
        BadJob{"band_beyond", [](auto& j) { j.second.band = 2; }, "1 band(s), not band 2"},
        BadJob{"negative_band", [](auto& j) { j.first.band = -1; }, "counted from 1"},
        BadJob{"missing_mask", [](auto& j) { j.first.mask = j.first.path + ".missing"; },
               "mask"},
        BadJob{"mask_of_another_size", [](auto& j) { j.second.mask = j.first.path + ".small.tif"; },
               "not a raster of the size"}),
    [](const testing::TestParamInfo<BadJob>& info) { return std::string(info.param.name); });

TEST(Engine, PointsOffTheRastersAreOutsideAndTheRestKept)
{
    TempFolder dir;
    writePair(dir, {similarity(0, 1, 0, 0)});
    fz::TiePointJob job = jobOn(dir, "CFZImage_GDAL");
    job.mapping = fz::Mapping::identity();
    // After one good point come four bad ones: (5, 5), where a template reaching 32 pixels would
    // leave the raster, a NaN, for which each comparison is false, 1e300, which no integer type
    // can hold, and a far negative x. One bad point must neither stop the job nor shift the order
    // of the results.
    job.points = {{256, 256}, {5, 5}, {nan, 100}, {1e300, 1e300}, {-1e9, 0}};
    const fz::TiePointResult result = fz::runTiePointJob(job);
    ASSERT_TRUE(result.status.ok()) << result.status.message;
    ASSERT_EQ(result.points.size(), 5u);
    EXPECT_EQ(result.points[0].status, fz::PointStatus::accepted);
    for (std::size_t i = 1; i < 5; ++i)
        EXPECT_EQ(result.points[i].status, fz::PointStatus::outside) << i;
}

TEST(Handles, PixelViewSharesTheWindowsPixels)
{
    fz::LocalImageHandle local = fz::makeLocalImage(7, 5);
    ASSERT_TRUE(local);
    cv::Mat view = fz::pixelView(*local);
    ASSERT_EQ(view.cols, 7);
    ASSERT_EQ(view.rows, 5);
    // The whole view is filled first, then its last pixel, at row 4 and column 6, is set. Reading
    // both values through the IplImage shows that the view is no copy and that the rows agree.
    view.setTo(3);
    view.at<std::uint8_t>(4, 6) = 200;
    const IplImage* image = local->getImage();
    EXPECT_EQ(view.data, reinterpret_cast<std::uint8_t*>(image->imageData));
    // Rows are widthStep bytes apart, which may be more than the 7 pixels because an IplImage may
    // pad its rows. imageData is a pointer to char, so without the cast 200 could read as -56.
    EXPECT_EQ(std::uint8_t(image->imageData[4 * image->widthStep + 6]), 200);
    EXPECT_EQ(std::uint8_t(image->imageData[0]), 3);

    EXPECT_FALSE(fz::makeLocalImage(0, 5));
    EXPECT_FALSE(fz::makeImage("CFZImage_GDAL_"));
    // The view ends after "CFZImageBlockMatch_t", but the characters behind it go on to spell a
    // real class. Code that took the pointer and read on to the terminating null would wrongly
    // find it.
    EXPECT_FALSE(fz::makeMatcher(std::string_view("CFZImageBlockMatch_template", 20)));
    EXPECT_TRUE(fz::makeMatcher("CFZImageBlockMatch_template"));
    EXPECT_FALSE(fz::openImage("CFZImage_Memory", "/no/such/raster.tif", 1));
}

TEST(Handles, EveryShortMatcherNameNamesAClassTheFactoryMakes)
{
    const std::vector<std::string> names = fz::matcherNames();
    ASSERT_EQ(names.size(), 6u);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string className = fz::matcherClassNamed(name);
        EXPECT_TRUE(fz::makeMatcher(className));
        // A full class name maps to itself, so callers may pass a name through more than once or
        // accept either form.
        EXPECT_EQ(fz::matcherClassNamed(className), className);
    }
    // The class has a capital P inside the word, so the short name cannot simply be glued to the
    // prefix.
    EXPECT_EQ(fz::matcherClassNamed("subpixel"), "CFZImageBlockMatch_subPixel");
    // Near misses must be refused, not repaired: an empty name, a beginning, another case, a
    // trailing blank and the bare class prefix.
    for (const char* unknown : {"", "pyr", "Pyramid", "pyramid ", "CFZImageBlockMatch_"})
        EXPECT_EQ(fz::matcherClassNamed(unknown), "") << unknown;
}

}  // namespace
