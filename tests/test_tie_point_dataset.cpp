// Dataset planning, the bounded run over its pairs and the writers of its
// outputs, on georeferenced rasters of one texture cut at known offsets.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <set>
#include <sstream>
#include <utility>

#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include "FZTiePointDataset.h"
#include "TestRasters.h"

namespace fz {
namespace {

using fztest::TempDir;
using fztest::texture;
using fztest::RasterLayout;
using fztest::writeRaster;

constexpr int side = 400;

/// A raster of the texture from (ox, oy) on, georeferenced in UTM 32 north
/// with 1 m pixels (the world's pixel (X, Y) at 500000 + X, 5000000 - Y), or
/// with no georeferencing.
/// With a hole, a block of nodata (value 0) in the middle.
void writeCut(const std::string& path, int ox, int oy, bool georeferenced = true,
              bool hole = false)
{
    RasterLayout layout{side, side};
    if (hole)
        layout.noData = 0;
    writeRaster(path, layout, [=](int, int x, int y) {
        const bool inHole = hole && std::abs(x - side / 2) < 40 && std::abs(y - side / 2) < 40;
        return inHole ? 0.0 : std::max(1.0, double(texture(x + ox, y + oy)));
    });
    if (!georeferenced)
        return;
    GDALDatasetH dataset = GDALOpen(path.c_str(), GA_Update);
    double gt[6] = {500000.0 + ox, 1, 0, 5000000.0 - oy, 0, -1};
    GDALSetGeoTransform(dataset, gt);
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(srs, 32632);
    GDALSetSpatialRef(dataset, srs);
    OSRDestroySpatialReference(srs);
    GDALClose(dataset);
}

TiePointJob smallWindows()
{
    TiePointJob job;
    job.templateWidth = job.templateHeight = 64;
    job.searchWidth = job.searchHeight = 96;
    job.threads = 2;
    return job;
}

PlanOptions planFor(const TiePointJob& job, int grid)
{
    PlanOptions options;
    options.gridColumns = options.gridRows = grid;
    options.templateWidth = job.templateWidth;
    options.templateHeight = job.templateHeight;
    options.searchWidth = job.searchWidth;
    options.searchHeight = job.searchHeight;
    return options;
}

/// Four rasters: a, b and d overlap each other, c overlaps none.
class Dataset : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = std::make_unique<TempDir>();
        const std::pair<const char*, std::pair<int, int>> cuts[] = {
            {"a.tif", {0, 0}}, {"b.tif", {150, 20}}, {"c.tif", {3000, 0}}, {"d.tif", {40, 160}}};
        for (const auto& [name, at] : cuts) {
            writeCut(dir->file(name), at.first, at.second);
            paths.push_back(dir->file(name));
            offsets.push_back(at);
        }
        job.settings = smallWindows();
        job.maxOpen = 2;
        plan = planDataset(paths, planFor(job.settings, 6), job.maxOpen);
        result = runDataset(plan, job);
    }
    static void TearDownTestSuite() { dir.reset(); }

    static const PairResult& pairOf(std::size_t first, std::size_t second)
    {
        for (const PairResult& p : result.pairs)
            if (p.first == first && p.second == second)
                return p;
        throw std::runtime_error("no such pair");
    }
    static std::size_t accepted(const PairResult& pair)
    {
        std::size_t n = 0;
        for (const TiePointRecord& r : pair.result.points)
            n += r.status == PointStatus::accepted;
        return n;
    }

    static inline std::unique_ptr<TempDir> dir;
    static inline std::vector<std::string> paths;
    static inline std::vector<std::pair<int, int>> offsets;
    static inline DatasetJob job;
    static inline DatasetPlan plan;
    static inline DatasetResult result;
};

TEST_F(Dataset, PlansTheOverlappingPairsWithPointsInsideEachOverlap)
{
    ASSERT_TRUE(plan.ok) << plan.message;
    std::set<std::pair<std::size_t, std::size_t>> pairs;
    for (const PlannedPair& p : plan.pairs) {
        pairs.insert({p.first, p.second});
        const auto [ax, ay] = offsets[p.first];
        const auto [bx, by] = offsets[p.second];
        // The overlap in the first raster's pixels, less half the template:
        // each template lies wholly inside the overlap.
        const double margin = job.settings.templateWidth / 2.0;
        const double x0 = std::max(0, bx - ax) + margin, x1 = std::min(side, bx - ax + side) - margin;
        const double y0 = std::max(0, by - ay) + margin, y1 = std::min(side, by - ay + side) - margin;
        ASSERT_FALSE(p.points.empty());
        for (const auto& point : p.points) {
            EXPECT_GE(point[0], x0 - 0.5);
            EXPECT_LE(point[0], x1 + 0.5);
            EXPECT_GE(point[1], y0 - 0.5);
            EXPECT_LE(point[1], y1 + 0.5);
        }
    }
    EXPECT_EQ(pairs, (std::set<std::pair<std::size_t, std::size_t>>{{0, 1}, {0, 3}, {1, 3}}));
    ASSERT_EQ(plan.notes.size(), 1u);
    EXPECT_NE(plan.notes[0].find("c.tif\" overlaps no other"), std::string::npos);
}

TEST_F(Dataset, MatchesEveryPairWithNoMoreImagesOpenThanAllowed)
{
    ASSERT_TRUE(result.ok) << result.message;
    ASSERT_EQ(result.pairs.size(), 3u);
    EXPECT_LE(result.peakOpen, 2u);
    for (const PairResult& pair : result.pairs) {
        SCOPED_TRACE(std::to_string(pair.first) + "-" + std::to_string(pair.second));
        const double dx = offsets[pair.second].first - offsets[pair.first].first;
        const double dy = offsets[pair.second].second - offsets[pair.first].second;
        EXPECT_GE(accepted(pair), pair.result.points.size() * 9 / 10);
        for (const TiePointRecord& r : pair.result.points) {
            if (r.status != PointStatus::accepted)
                continue;
            EXPECT_NEAR(r.x2, r.x1 - dx, 0.1);
            EXPECT_NEAR(r.y2, r.y1 - dy, 0.1);
        }
    }
}

TEST_F(Dataset, CsvHasTheHeaderThenOneLinePerPoint)
{
    std::ostringstream out;
    ASSERT_TRUE(writeTiePointCsv(out, plan, result));
    std::istringstream in(out.str());
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line.rfind("first_raster,second_raster,point,x1,y1,x2,y2,map_x1", 0), 0u);
    std::size_t lines = 0, points = 0;
    while (std::getline(in, line))
        ++lines;
    for (const PairResult& p : result.pairs)
        points += p.result.points.size();
    EXPECT_EQ(lines, points);
}

TEST_F(Dataset, VectorsHoldEveryPointAndTheAcceptedOnesShifts)
{
    const std::string path = dir->file("points.gpkg");
    std::string error;
    ASSERT_TRUE(writeTiePointVectors(path, plan, result, error)) << error;
    std::size_t points = 0, shifts = 0;
    for (const PairResult& p : result.pairs) {
        points += p.result.points.size();
        shifts += accepted(p);
    }
    GDALDatasetH file = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(OGR_L_GetFeatureCount(GDALDatasetGetLayerByName(file, "tie_points"), TRUE),
              GIntBig(points));
    OGRLayerH lines = GDALDatasetGetLayerByName(file, "shift_vectors");
    EXPECT_EQ(OGR_L_GetFeatureCount(lines, TRUE), GIntBig(shifts));
    // The map shift of a's points on b: the georeferencing is exact.
    OGR_L_ResetReading(lines);
    OGRFeatureH feature = OGR_L_GetNextFeature(lines);
    ASSERT_NE(feature, nullptr);
    EXPECT_NEAR(OGR_F_GetFieldAsDouble(feature, OGR_F_GetFieldIndex(feature, "shift")), 0, 0.1);
    OGR_F_Destroy(feature);
    GDALClose(file);
}

TEST_F(Dataset, VrtCarriesTheAcceptedPointsAsGcpsInsteadOfAGeotransform)
{
    const PairResult& pair = pairOf(0, 1);
    const std::string path = dir->file("b_on_a.vrt");
    std::string error;
    ASSERT_TRUE(writeGcpVrt(path, plan, pair, error)) << error;
    GDALDatasetH vrt = GDALOpen(path.c_str(), GA_ReadOnly);
    ASSERT_NE(vrt, nullptr);
    EXPECT_EQ(GDALGetGCPCount(vrt), int(accepted(pair)));
    double gt[6];
    EXPECT_NE(GDALGetGeoTransform(vrt, gt), CE_None);
    const GDAL_GCP& gcp = GDALGetGCPs(vrt)[0];
    EXPECT_NEAR(gcp.dfGCPX - 500000 - 150, gcp.dfGCPPixel, 0.1);
    GDALClose(vrt);
}

/// The warped second raster shows the first's pixels: the texture moved by
/// whole pixels, so cubic resampling gives them back.
TEST_F(Dataset, WarpedRasterLiesOnTheFirstRastersPixels)
{
    const std::string path = dir->file("b_on_a.tif");
    std::string error;
    ASSERT_TRUE(warpPair(path, plan, pairOf(0, 1), WarpOptions(), error)) << error;
    GDALDatasetH warped = GDALOpen(path.c_str(), GA_ReadOnly);
    ASSERT_NE(warped, nullptr);
    ASSERT_EQ(GDALGetRasterXSize(warped), side);
    std::vector<std::uint8_t> pixels(std::size_t(side) * side);
    ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(warped, 1), GF_Read, 0, 0, side, side, pixels.data(),
                           side, side, GDT_Byte, 0, 0),
              CE_None);
    GDALClose(warped);
    double difference = 0;
    int count = 0;
    for (int y = 40; y < side - 40; ++y) {
        for (int x = 170; x < side - 20; ++x) {
            difference += std::abs(pixels[std::size_t(y) * side + x] - texture(x, y));
            ++count;
        }
    }
    EXPECT_LT(difference / count, 1.0);
}

TEST_F(Dataset, PictureIsAnRgbPng)
{
    const std::string path = dir->file("points.png");
    std::string error;
    PictureOptions options;
    options.maxSide = 200;
    ASSERT_TRUE(writeTiePointPicture(path, plan, result, options, error)) << error;
    GDALDatasetH png = GDALOpen(path.c_str(), GA_ReadOnly);
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(std::string(GDALGetDriverShortName(GDALGetDatasetDriver(png))), "PNG");
    EXPECT_EQ(GDALGetRasterCount(png), 3);
    GDALClose(png);
}

TEST_F(Dataset, WritersReportWhatTheyCannotWrite)
{
    std::string error;
    const std::string missing = dir->file("no/such/folder/out");
    EXPECT_FALSE(writeTiePointVectors(missing + ".gpkg", plan, result, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(writeGcpVrt(missing + ".vrt", plan, pairOf(0, 1), error));
    EXPECT_FALSE(warpPair(missing + ".tif", plan, pairOf(0, 1), WarpOptions(), error));
    EXPECT_FALSE(writeTiePointPicture(missing + ".png", plan, result, PictureOptions(), error));
    PairResult none = pairOf(0, 1);
    none.result.points.resize(2);
    EXPECT_FALSE(writeGcpVrt(dir->file("two.vrt"), plan, none, error));
    EXPECT_NE(error.find("fewer than the 3"), std::string::npos);
}

TEST_F(Dataset, RunSurvivesAChangedPlanAndAThrowingProgressCallback)
{
    // A pair naming a raster the plan does not hold is refused, not read.
    DatasetPlan spoiled = plan;
    ASSERT_FALSE(spoiled.pairs.empty());
    spoiled.pairs[0].second = spoiled.rasters.size();
    const DatasetResult refused = runDataset(spoiled, job);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.message.find("does not hold"), std::string::npos) << refused.message;

    // A callback that throws is not called again, and the run completes.
    DatasetJob throwing = job;
    int calls = 0;
    throwing.progress = [&calls](std::size_t, std::size_t, std::size_t) {
        ++calls;
        throw std::runtime_error("the caller's own failure");
    };
    const DatasetResult run = runDataset(plan, throwing);
    EXPECT_TRUE(run.ok) << run.message;
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(run.pairs.size(), plan.pairs.size());
}

TEST(DatasetPlan, RastersWithoutGeoreferencingArePairedConsecutivelyFromTheirShift)
{
    // The second lies far from the first, beyond any search window's reach;
    // the third nearly over the second.
    TempDir dir;
    const int cuts[3][2] = {{0, 0}, {130, 60}, {132, 61}};
    std::vector<std::string> paths;
    for (const auto& cut : cuts) {
        paths.push_back(dir.file("plain" + std::to_string(paths.size()) + ".tif"));
        writeCut(paths.back(), cut[0], cut[1], false);
    }
    const TiePointJob job = smallWindows();
    const DatasetPlan plan = planDataset(paths, planFor(job, 4));
    ASSERT_TRUE(plan.ok) << plan.message;
    ASSERT_EQ(plan.pairs.size(), 2u);
    EXPECT_TRUE(plan.notes.empty()) << plan.notes[0];
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const PlannedPair& pair = plan.pairs[i];
        EXPECT_EQ(pair.first + 1, pair.second);
        EXPECT_EQ(pair.mapping.kind, Mapping::Kind::affine);
        const double dx = cuts[pair.second][0] - cuts[pair.first][0];
        const double dy = cuts[pair.second][1] - cuts[pair.first][1];
        EXPECT_NEAR(pair.mapping.h[2], -dx, 1.0);
        EXPECT_NEAR(pair.mapping.h[5], -dy, 1.0);
        // Points inside the shifted overlap only.
        EXPECT_EQ(pair.points.size(), 16u);
        for (const auto& p : pair.points)
            EXPECT_GE(p[0], dx);
    }
    DatasetJob run;
    run.settings = job;
    const DatasetResult result = runDataset(plan, run);
    ASSERT_TRUE(result.ok) << result.message;
    for (const PairResult& pair : result.pairs) {
        const double dx = cuts[pair.second][0] - cuts[pair.first][0];
        std::size_t accepted = 0;
        for (const TiePointRecord& r : pair.result.points) {
            if (r.status != PointStatus::accepted)
                continue;
            ++accepted;
            EXPECT_NEAR(r.x2, r.x1 - dx, 0.1);
        }
        EXPECT_EQ(accepted, pair.result.points.size());
    }
}

/// Three overlapping rasters, the second with a hole of nodata, planned with
/// a working set of two.
struct HoledDataset {
    HoledDataset()
    {
        const int cuts[3][2] = {{0, 0}, {150, 20}, {40, 160}};
        for (int i = 0; i < 3; ++i) {
            paths.push_back(dir.file("h" + std::to_string(i) + ".tif"));
            writeCut(paths.back(), cuts[i][0], cuts[i][1], true, i == 1);
        }
        plan = planDataset(paths, planFor(smallWindows(), 5), 2);
    }
    TempDir dir;
    std::vector<std::string> paths;
    DatasetPlan plan;
};

/// Equal, or both not a number.
bool same(double a, double b)
{
    return std::isnan(a) ? std::isnan(b) : a == b;
}

TEST(DatasetRun, RecordsAreThoseOfEachPairsOwnJobWhateverTheThreadsAndWorkingSet)
{
    const HoledDataset data;
    ASSERT_TRUE(data.plan.ok) << data.plan.message;
    ASSERT_EQ(data.plan.pairs.size(), 3u);
    struct Run {
        int threads;
        std::size_t maxOpen;
        bool inMemory;
    };
    for (const Run run : {Run{1, 2, true}, Run{8, 2, true}, Run{3, 3, true}, Run{8, 2, false}}) {
        SCOPED_TRACE(std::to_string(run.threads) + " threads, " + std::to_string(run.maxOpen) +
                     (run.inMemory ? " in memory" : " from files"));
        DatasetJob job;
        job.settings = smallWindows();
        job.settings.threads = run.threads;
        job.maxOpen = run.maxOpen;
        job.holdInMemory = run.inMemory;
        const DatasetResult result = runDataset(data.plan, job);
        ASSERT_TRUE(result.ok) << result.message;
        EXPECT_LE(result.peakOpen, run.inMemory ? run.maxOpen : 2 * (run.threads + 1));
        ASSERT_EQ(result.pairs.size(), data.plan.pairs.size());
        std::size_t holes = 0;
        for (std::size_t p = 0; p < result.pairs.size(); ++p) {
            const PlannedPair& planned = data.plan.pairs[p];
            TiePointJob own = job.settings;
            own.first.path = data.paths[planned.first];
            own.second.path = data.paths[planned.second];
            own.first.imageClass = own.second.imageClass =
                run.inMemory ? "CFZImage_Memory" : "CFZImage_GDAL";
            own.points = planned.points;
            own.mapping = planned.mapping;
            const TiePointResult expected = runTiePointJob(own);
            const TiePointResult& got = result.pairs[p].result;
            ASSERT_EQ(got.status, JobStatus::ok) << got.message;
            EXPECT_EQ(result.pairs[p].first, planned.first);
            ASSERT_EQ(got.points.size(), expected.points.size());
            for (std::size_t i = 0; i < got.points.size(); ++i) {
                const TiePointRecord& a = got.points[i];
                const TiePointRecord& b = expected.points[i];
                EXPECT_EQ(a.status, b.status) << "point " << i;
                EXPECT_TRUE(same(a.x2, b.x2)) << "x2 of point " << i;
                EXPECT_TRUE(same(a.y2, b.y2)) << "y2 of point " << i;
                EXPECT_TRUE(same(a.coefficient, b.coefficient)) << "coefficient of point " << i;
                EXPECT_TRUE(same(a.residual, b.residual)) << "residual of point " << i;
                EXPECT_EQ(a.hasMapCoordinates, b.hasMapCoordinates) << "point " << i;
                EXPECT_TRUE(same(a.mapX2, b.mapX2)) << "mapX2 of point " << i;
                holes += a.status == PointStatus::nodata;
            }
        }
        // The hole was seen: its mask was known to the run.
        EXPECT_GT(holes, 0u);
    }
}

TEST(DatasetRun, StopsCleanlyOnAMissingRasterAndOnCancel)
{
    HoledDataset data;
    ASSERT_TRUE(data.plan.ok) << data.plan.message;
    DatasetJob job;
    job.settings = smallWindows();
    job.settings.threads = 4;
    job.maxOpen = 2;

    // Cancelled from the first progress report, 100 ms in, on a grid one
    // thread takes longer than that over: the pairs that ran are done or
    // cancelled, the points not reached marked so.
    std::atomic<bool> cancel{false};
    DatasetJob cancelling = job;
    cancelling.cancel = &cancel;
    cancelling.settings.threads = 1;
    cancelling.progress = [&cancel](std::size_t, std::size_t, std::size_t) { cancel = true; };
    const DatasetPlan dense = planDataset(data.paths, planFor(smallWindows(), 30), 2);
    const DatasetResult cancelled = runDataset(dense, cancelling);
    EXPECT_TRUE(cancelled.ok) << cancelled.message;
    std::size_t notReached = 0;
    for (const PairResult& pair : cancelled.pairs) {
        EXPECT_NE(pair.result.status, JobStatus::error) << pair.result.message;
        for (const TiePointRecord& r : pair.result.points)
            notReached += r.status == PointStatus::cancelled;
    }
    EXPECT_GT(notReached, 0u);

    // A raster gone after planning: the run names it and ends, in memory and
    // from files.
    ASSERT_EQ(std::remove(data.paths[1].c_str()), 0);
    for (const bool inMemory : {true, false}) {
        job.holdInMemory = inMemory;
        const DatasetResult result = runDataset(data.plan, job);
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.message.find("h1.tif"), std::string::npos) << result.message;
        for (const PairResult& pair : result.pairs)
            if (pair.first != 1 && pair.second != 1) {
                EXPECT_EQ(pair.result.status, JobStatus::ok);
            }
    }
}

struct Refusal {
    const char* name;
    /// Rasters: g georeferenced, p plain, m missing.
    const char* rasters;
    double pixelSpacing;
    const char* message;
};

class DatasetRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(DatasetRefusal, SaysWhy)
{
    TempDir dir;
    std::vector<std::string> paths;
    for (const char* r = GetParam().rasters; *r; ++r) {
        paths.push_back(dir.file(std::to_string(paths.size()) + ".tif"));
        if (*r != 'm')
            writeCut(paths.back(), 10 * int(paths.size()), 0, *r == 'g');
    }
    PlanOptions options;
    options.pixelSpacing = GetParam().pixelSpacing;
    const DatasetPlan plan = planDataset(paths, options);
    EXPECT_FALSE(plan.ok);
    EXPECT_TRUE(plan.pairs.empty());
    EXPECT_NE(plan.message.find(GetParam().message), std::string::npos) << plan.message;
    DatasetJob job;
    const DatasetResult result = runDataset(plan, job);
    EXPECT_FALSE(result.ok);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DatasetRefusal,
    ::testing::Values(Refusal{"one_raster", "g", 0, "at least two rasters"},
                      Refusal{"missing", "gm", 0, "cannot be opened as a raster"},
                      Refusal{"mixed", "gp", 0, "has no georeferencing"},
                      Refusal{"too_many_points", "gg", 0.01, "(the limit)"}),
    [](const auto& info) { return std::string(info.param.name); });


TEST(DatasetGrid, AStripNarrowerThanTheTemplateIsMatchedWithWindowsCutToIt)
{
    // b lies 340 px right of a: their overlap is a strip 60 px wide, which
    // the default 96 px template does not fit across.
    TempDir dir;
    const std::vector<std::string> paths = {dir.file("a.tif"), dir.file("b.tif")};
    writeCut(paths[0], 0, 0);
    writeCut(paths[1], side - 60, 7);
    DatasetJob job;
    job.settings.threads = 2;
    const DatasetPlan plan = planDataset(paths, PlanOptions{});
    ASSERT_TRUE(plan.ok) << plan.message;
    ASSERT_EQ(plan.pairs.size(), 1u);
    const PlannedPair& pair = plan.pairs[0];
    EXPECT_EQ(pair.points.size(), 100u);
    EXPECT_EQ(pair.templateWidth, 52);
    EXPECT_EQ(pair.templateHeight, 96);
    EXPECT_EQ(pair.searchWidth, 116);
    EXPECT_EQ(pair.searchHeight, 160);
    ASSERT_EQ(plan.notes.size(), 1u);
    EXPECT_NE(plan.notes[0].find("52 x 96 template and a 116 x 160 search window"),
              std::string::npos)
        << plan.notes[0];

    const DatasetResult result = runDataset(plan, job);
    ASSERT_TRUE(result.ok) << result.message;
    int accepted = 0;
    for (const TiePointRecord& r : result.pairs[0].result.points) {
        if (r.status != PointStatus::accepted)
            continue;
        ++accepted;
        EXPECT_NEAR(r.x2, r.x1 - (side - 60), 0.2);
        EXPECT_NEAR(r.y2, r.y1 - 7, 0.2);
    }
    EXPECT_GE(accepted, 50);
}

TEST(DatasetGrid, StripsBelowTheLeastTemplateAreLeftWithTheSizeThatWouldFit)
{
    TempDir dir;
    const std::vector<std::string> paths = {dir.file("a.tif"), dir.file("b.tif")};
    writeCut(paths[0], 0, 0);
    writeCut(paths[1], 5, side - 20);
    const DatasetPlan plan = planDataset(paths, PlanOptions{});
    ASSERT_TRUE(plan.ok) << plan.message;
    EXPECT_TRUE(plan.pairs.empty());
    ASSERT_EQ(plan.notes.size(), 1u);
    EXPECT_NE(plan.notes[0].find("20 px across"), std::string::npos) << plan.notes[0];
    EXPECT_NE(plan.notes[0].find("a template of 12 px would fit"), std::string::npos)
        << plan.notes[0];
}

TEST(DatasetGrid, ThePlanAndTheSingleJobLayTheSamePoints)
{
    TempDir dir;
    const std::vector<std::string> paths = {dir.file("a.tif"), dir.file("b.tif")};
    writeCut(paths[0], 0, 0);
    writeCut(paths[1], 50, -120);
    for (const double factor : {1.0, 2.0}) {
        SCOPED_TRACE(factor);
        PlanOptions options;
        options.factor = factor;
        options.templateWidth = options.templateHeight = 48;
        options.searchWidth = options.searchHeight = 80;
        const DatasetPlan plan = planDataset(paths, options);
        ASSERT_TRUE(plan.ok) << plan.message;
        ASSERT_EQ(plan.pairs.size(), 1u);
        TiePointJob job;
        job.first = {paths[0], "CFZImage_GDAL", factor};
        job.second = {paths[1], "CFZImage_GDAL", factor};
        job.templateWidth = job.templateHeight = 48;
        job.searchWidth = job.searchHeight = 80;
        job.model = ModelKind::none;
        const TiePointResult single = runTiePointJob(job);
        ASSERT_EQ(single.status, JobStatus::ok) << single.message;
        ASSERT_EQ(single.points.size(), 100u);
        ASSERT_EQ(plan.pairs[0].points.size(), 100u);
        for (std::size_t i = 0; i < single.points.size(); ++i) {
            EXPECT_EQ(single.points[i].x1, plan.pairs[0].points[i][0]);
            EXPECT_EQ(single.points[i].y1, plan.pairs[0].points[i][1]);
        }
    }
}

}  // namespace
}  // namespace fz
