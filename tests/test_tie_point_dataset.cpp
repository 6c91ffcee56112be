// Dataset planning, the bounded run over its pairs and the writers of its
// outputs, on georeferenced rasters of one texture cut at known offsets.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <set>
#include <sstream>
#include <tuple>
#include <utility>

#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal.h>
#include <gdal_alg.h>
#include <gdal_utils.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include "FZTiePointDataset.h"
#include "TestRasters.h"

namespace fz {
namespace {

using fztest::TempFolder;
using fztest::texture;
using fztest::RasterLayout;
using fztest::writeRaster;

// The rasters written by writeCut are side x side windows of one texture, which is what lets the
// tests know the right answer without a reference match. A point (x1, y1) of a cut from (ax, ay)
// is the texture's (ax + x1, ay + y1), so on a cut from (bx, by) it must come out at x1 - (bx -
// ax), y1 - (by - ay). For cuts from (0, 0) and (150, 20), x1 = 200 gives x2 = 50. The checks on
// overlaps, shifts, map coordinates and warps below all rest on this relation.
constexpr int side = 400;

/// Sets the geotransform of a cut from (ox, oy) and, with `crs`, its CRS.
void georeference(const std::string& path, int ox, int oy, bool crs)
{
    GDALDatasetH dataset = GDALOpen(path.c_str(), GA_Update);
    // North-up with 1 m pixels: rows run south, so oy is taken off the northing and the row step
    // is -1. A cut from (150, 20) gets its corner at 500150, 4999980.
    double gt[6] = {500000.0 + ox, 1, 0, 5000000.0 - oy, 0, -1};
    GDALSetGeoTransform(dataset, gt);
    // Without a CRS the file still carries a geotransform. The 'n' rasters of DatasetRefusal need
    // that half-finished state, so it must not be merged with the plain, ungeoreferenced case.
    if (crs) {
        OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
        OSRImportFromEPSG(srs, 32632);
        GDALSetSpatialRef(dataset, srs);
        // The dataset keeps its own copy of the reference, so this handle stays ours to destroy.
        OSRDestroySpatialReference(srs);
    }
    // Closing writes the update to the file; a planner opening the path before this could still
    // see it without georeferencing.
    GDALClose(dataset);
}

/// A raster of the texture from (ox, oy) on, georeferenced in UTM 32 north
/// with 1 m pixels (the world's pixel (X, Y) at 500000 + X, 5000000 - Y), or
/// with no georeferencing.
/// With a hole, a block of nodata (value 0) in the middle.
void writeCut(const std::string& path, int ox, int oy, bool georeferenced = true,
              bool hole = false)
{
    // The nodata value is declared only with a hole, so a plain cut is planned as a raster without
    // a mask.
    RasterLayout layout{side, side};
    if (hole)
        layout.noData = 0;
    writeRaster(path, layout, [=](int, int x, int y) {
        // With side 400 the strict bounds keep columns and rows 161 to 239, a hole of 79 x 79
        // pixels.
        const bool inHole = hole && std::abs(x - side / 2) < 40 && std::abs(y - side / 2) < 40;
        // The texture is lifted to at least 1 because 0 is the nodata value: a dark pixel outside
        // the hole would otherwise be masked too, and the tests could not tell it from the hole.
        return inHole ? 0.0 : std::max(1.0, double(texture(x + ox, y + oy)));
    });
    if (georeferenced)
        georeference(path, ox, oy, true);
}

MatchSettings smallWindows()
{
    // A template of 64 px in a search window of 96 px leaves 16 px of travel to either side. That
    // is enough as the guesses come from exact georeferencing or from a shift good to about a
    // pixel, and it keeps the runs short. Tests that vary the threads override the 2 set here.
    MatchSettings settings;
    settings.templateWidth = settings.templateHeight = 64;
    settings.searchWidth = settings.searchHeight = 96;
    settings.threads = 2;
    return settings;
}

PlanOptions planFor(const MatchSettings& settings, int grid)
{
    // The windows must be the ones the run will match with: the planner insets the points by the
    // template, so a plan made for smaller windows would lay points whose templates leave the
    // overlap. The grid is square; 4 gives 16 points to a pair.
    PlanOptions options;
    options.gridColumns = options.gridRows = grid;
    options.templateWidth = settings.templateWidth;
    options.templateHeight = settings.templateHeight;
    options.searchWidth = settings.searchWidth;
    options.searchHeight = settings.searchHeight;
    return options;
}

/// Four rasters: a, b and d overlap each other, c overlaps none.
class Dataset : public ::testing::Test {
protected:
    // Plans and matches before the first test of the suite, and the tests then share the outcome.
    // They read plan, job and result as fixed facts, so a test that needs a changed one takes a
    // copy first; altering the shared objects would make the tests depend on their order.
    static void SetUpTestSuite()
    {
        dir = std::make_unique<TempFolder>();
        // The order here sets the indices used by the tests: a is 0, b is 1, c is 2 and d is 3. In
        // texture pixels a covers 0 to 400 across, b 150 to 550 and d 40 to 440, while c starts at
        // 3000, far from the others.
        const std::pair<const char*, std::pair<int, int>> cuts[] = {
            {"a.tif", {0, 0}}, {"b.tif", {150, 20}}, {"c.tif", {3000, 0}}, {"d.tif", {40, 160}}};
        for (const auto& [name, at] : cuts) {
            writeCut(dir->file(name), at.first, at.second);
            paths.push_back(dir->file(name));
            offsets.push_back(at);
        }
        job.settings = smallWindows();
        // Three of the rasters are needed by pairs but two may be open, so the run has to let one
        // go and load another.
        job.maxOpen = 2;
        plan = planDataset(paths, planFor(job.settings, 6), job.maxOpen);
        result = runDataset(plan, job);
    }
    static void TearDownTestSuite() { dir.reset(); }

    // Finds a pair by its dataset indices, which must be given lower index first, as the plan
    // stores them: pairOf(1, 0) throws. The exception fails the calling test. The reference points
    // into the shared result, so callers copy it before changing points.
    static const PairResult& pairOf(std::size_t first, std::size_t second)
    {
        for (const PairResult& p : result.pairs)
            if (p.first == first && p.second == second)
                return p;
        throw std::runtime_error("no such pair");
    }
    static std::size_t accepted(const PairResult& pair)
    {
        // A comparison adds 0 or 1, so this counts the points whose status is accepted and passes
        // over the other outcomes.
        std::size_t n = 0;
        for (const TiePointRecord& r : pair.result.points)
            n += r.status == PointStatus::accepted;
        return n;
    }

    static inline std::unique_ptr<TempFolder> dir;
    static inline std::vector<std::string> paths;
    static inline std::vector<std::pair<int, int>> offsets;
    static inline DatasetJob job;
    static inline DatasetPlan plan;
    static inline DatasetResult result;
};

TEST_F(Dataset, PlansTheOverlappingPairsWithPointsInsideEachOverlap)
{
    ASSERT_TRUE(plan.status.ok()) << plan.status.message;
    // Gathering the pairs in a set makes the comparison below independent of their order, which
    // has a test of its own.
    std::set<std::pair<std::size_t, std::size_t>> pairs;
    for (const PlannedPair& p : plan.pairs) {
        pairs.insert({p.first, p.second});
        const auto [ax, ay] = offsets[p.first];
        const auto [bx, by] = offsets[p.second];
        // The overlap in the first raster's pixels, less half the template:
        // each template lies wholly inside the overlap.
        const double margin = job.settings.templateWidth / 2.0;
        // For a and b the offset is 150, so x runs from 150 + 32 = 182 to min(400, 550) - 32 =
        // 368. For b and d it is 40 - 150 = -110: the overlap then starts at b's column 0, giving
        // 32 to min(400, 290) - 32 = 258.
        const double x0 = std::max(0, bx - ax) + margin, x1 = std::min(side, bx - ax + side) - margin;
        const double y0 = std::max(0, by - ay) + margin, y1 = std::min(side, by - ay + side) - margin;
        ASSERT_FALSE(p.points.empty());
        for (const auto& point : p.points) {
            // The half pixel of slack allows for points being rounded to a pixel or to a pixel's
            // centre at the border.
            EXPECT_GE(point[0], x0 - 0.5);
            EXPECT_LE(point[0], x1 + 0.5);
            EXPECT_GE(point[1], y0 - 0.5);
            EXPECT_LE(point[1], y1 + 0.5);
        }
    }
    EXPECT_EQ(pairs, (std::set<std::pair<std::size_t, std::size_t>>{{0, 1}, {0, 3}, {1, 3}}));
    // The count is asserted, not expected, since the next line reads notes[0].
    ASSERT_EQ(plan.notes.size(), 1u);
    EXPECT_NE(plan.notes[0].find("c.tif\" overlaps no other"), std::string::npos);
}

TEST_F(Dataset, MatchesEveryPairWithNoMoreImagesOpenThanAllowed)
{
    ASSERT_TRUE(result.status.ok()) << result.status.message;
    ASSERT_EQ(result.pairs.size(), 3u);
    EXPECT_LE(result.peakOpen, 2u);
    for (const PairResult& pair : result.pairs) {
        SCOPED_TRACE(std::to_string(pair.first) + "-" + std::to_string(pair.second));
        const double dx = offsets[pair.second].first - offsets[pair.first].first;
        const double dy = offsets[pair.second].second - offsets[pair.first].second;
        // Integer arithmetic rounds the share down: of 36 points, 36 * 9 / 10 asks for 32. A few
        // points may fail on weak texture, but a pair that mostly fails does not pass.
        EXPECT_GE(accepted(pair), pair.result.points.size() * 9 / 10);
        for (const TiePointRecord& r : pair.result.points) {
            if (r.status != PointStatus::accepted)
                continue;
            // The shift is subtracted because a second raster that starts further right shows the
            // same ground at a smaller column.
            EXPECT_NEAR(r.x2, r.x1 - dx, 0.1);
            EXPECT_NEAR(r.y2, r.y1 - dy, 0.1);
        }
    }
}

TEST_F(Dataset, CsvHasTheHeaderThenOneLinePerPoint)
{
    std::ostringstream out;
    // The stream overload lets the test read the text back without a file.
    ASSERT_TRUE(writeTiePointCsv(out, plan, result).ok());
    std::istringstream in(out.str());
    std::string line;
    std::getline(in, line);
    // The column order is a contract: the next test picks fields by index, with the map
    // coordinates at 7 to 10 and the sigmas at 14 and 15, so a new column in between must be
    // followed there.
    EXPECT_EQ(line, "first_raster,second_raster,point,x1,y1,x2,y2,map_x1,map_y1,map_x2,map_y2,"
                    "coefficient,status,residual,sigma_x,sigma_y");
    std::size_t lines = 0, points = 0;
    while (std::getline(in, line))
        ++lines;
    // Points of any status count, as a rejected point keeps its line.
    for (const PairResult& p : result.pairs)
        points += p.result.points.size();
    EXPECT_EQ(lines, points);
}

/// The fields of a CSV line without quoted commas in its names.
std::vector<std::string> fieldsOf(const std::string& line)
{
    std::vector<std::string> fields;
    std::istringstream in(line);
    // std::getline yields nothing after a final comma, so "a,b," comes back as two fields. Callers
    // that care about an empty last field add a comma of their own.
    for (std::string field; std::getline(in, field, ',');)
        fields.push_back(field);
    return fields;
}

TEST_F(Dataset, CsvMapCoordinatesAndSigmasReadBackAsTheRecords)
{
    std::ostringstream out;
    ASSERT_TRUE(writeTiePointCsv(out, plan, result).ok());
    std::istringstream in(out.str());
    std::string line;
    std::getline(in, line);
    std::size_t checked = 0, sigmas = 0;
    // The loops walk pairs and points in the order the writer uses and take one line per record,
    // which is the only link between a line and its record. Skipping a record without reading its
    // line would shift the rest.
    for (const PairResult& pair : result.pairs) {
        for (const TiePointRecord& r : pair.result.points) {
            ASSERT_TRUE(std::getline(in, line));
            // A trailing empty field is not read as one.
            const std::vector<std::string> f = fieldsOf(line + ",");
            // Either ending gives 16 fields: with the comma added, a line that ends in an empty
            // sigma_y keeps that field, and one that ends in a number gains none.
            ASSERT_EQ(f.size(), 16u) << line;
            // The default chain ends in least squares: every match has its sigmas.
            if (r.status == PointStatus::accepted) {
                ASSERT_TRUE(std::isfinite(r.sigmaX) && std::isfinite(r.sigmaY)) << line;
                // Sigmas may be rounded in the text, so they are compared within 6e-6. The map
                // coordinates below must read back as the very same doubles, since digits lost on
                // a northing of 5,000,000 would cost real precision.
                EXPECT_NEAR(std::strtod(f[14].c_str(), nullptr), r.sigmaX, 6e-6) << line;
                EXPECT_NEAR(std::strtod(f[15].c_str(), nullptr), r.sigmaY, 6e-6) << line;
                ++sigmas;
            } else if (!std::isfinite(r.sigmaX)) {
                EXPECT_EQ(f[14], "") << line;
            }
            // A point without a place on the second raster has no number to compare, and a NaN
            // would fail the equality even when written rightly.
            if (!r.hasMapCoordinates || !std::isfinite(r.mapX2))
                continue;
            EXPECT_EQ(std::strtod(f[7].c_str(), nullptr), r.mapX1) << line;
            EXPECT_EQ(std::strtod(f[8].c_str(), nullptr), r.mapY1) << line;
            EXPECT_EQ(std::strtod(f[9].c_str(), nullptr), r.mapX2) << line;
            EXPECT_EQ(std::strtod(f[10].c_str(), nullptr), r.mapY2) << line;
            ++checked;
        }
    }
    // Without these two counts the test would pass if the records held no map coordinates or no
    // sigmas at all.
    EXPECT_GT(checked, 0u);
    EXPECT_GT(sigmas, 0u);
}

TEST_F(Dataset, VectorsHoldEveryPointAndTheAcceptedOnesShiftsInTheFormatOfTheExtension)
{
    std::size_t points = 0, shifts = 0;
    for (const PairResult& p : result.pairs) {
        points += p.result.points.size();
        shifts += accepted(p);
    }
    // One row per way of storing the two kinds of geometry. Both linesLayer and linesFile null
    // means that points and shift vectors share the file's single layer, which changes the count
    // expected of it.
    struct Format {
        const char* name;
        const char* driver;
        /// Where the shift vectors are: a layer of the file, the file's one
        /// layer, or a file beside it.
        const char* linesLayer;
        const char* linesFile;
    };
    // GeoJSON has no transactions: a commit it cannot make is no failure.
    for (const Format f : {Format{"points.gpkg", "GPKG", "shift_vectors", nullptr},
                           Format{"points.GeoJSON", "GeoJSON", nullptr, nullptr},
                           Format{"points.json", "GeoJSON", nullptr, nullptr},
                           Format{"shp/points.shp", "ESRI Shapefile", nullptr, "shp/shift_vectors.shp"}}) {
        SCOPED_TRACE(f.name);
        const std::string path = dir->file(f.name);
        // The upper case in points.GeoJSON checks that the extension is matched without regard to
        // case.
        EXPECT_EQ(vectorFormatFor(path), f.driver);
        // Makes the shp folder for the shapefile, as the writers refuse a folder that does not
        // exist. For the other names the folder is there already and the call does nothing.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // Written twice: the second run replaces the first.
        for (int time = 0; time < 2; ++time) {
            const Status written = writeTiePointVectors(path, plan, result);
            ASSERT_TRUE(written.ok()) << written.message;
        }
        GDALDatasetH file = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
        ASSERT_NE(file, nullptr);
        EXPECT_STREQ(GDALGetDriverShortName(GDALGetDatasetDriver(file)), f.driver);
        OGRLayerH first = GDALDatasetGetLayer(file, 0);
        if (f.linesLayer == nullptr && f.linesFile == nullptr) {
            // In the one shared layer a point and a shift vector are each a feature, so the counts
            // add up. TRUE makes OGR count the features if the driver has no ready number.
            EXPECT_EQ(OGR_L_GetFeatureCount(first, TRUE), GIntBig(points + shifts));
            GDALClose(file);
            continue;
        }
        EXPECT_EQ(OGR_L_GetFeatureCount(first, TRUE), GIntBig(points));
        // wkbFlatten drops the Z and M flags, so a point layer with heights would also do.
        EXPECT_EQ(wkbFlatten(OGR_L_GetGeomType(first)), wkbPoint);
        // A shapefile holds one type of geometry, so its lines are in a second file that has to be
        // opened and closed separately; the other formats leave this null.
        GDALDatasetH beside =
            f.linesFile ? GDALOpenEx(dir->file(f.linesFile).c_str(), GDAL_OF_VECTOR, nullptr,
                                     nullptr, nullptr)
                        : nullptr;
        OGRLayerH lines = f.linesFile ? (beside ? GDALDatasetGetLayer(beside, 0) : nullptr)
                                      : GDALDatasetGetLayerByName(file, f.linesLayer);
        ASSERT_NE(lines, nullptr);
        EXPECT_EQ(OGR_L_GetFeatureCount(lines, TRUE), GIntBig(shifts));
        // The map shift of a's points on b: the georeferencing is exact.
        OGR_L_ResetReading(lines);
        OGRFeatureH feature = OGR_L_GetNextFeature(lines);
        ASSERT_NE(feature, nullptr);
        EXPECT_NEAR(OGR_F_GetFieldAsDouble(feature, OGR_F_GetFieldIndex(feature, "shift")), 0, 0.1);
        // The feature belongs to the caller and refers to its layer's definition, so it goes
        // before the datasets are closed.
        OGR_F_Destroy(feature);
        if (beside)
            GDALClose(beside);
        GDALClose(file);
    }
    // No vector format of that name: refused, nothing written.
    EXPECT_EQ(vectorFormatFor("points.xyz"), "");
    const Status refused = writeTiePointVectors(dir->file("points.xyz"), plan, result);
    EXPECT_EQ(refused.kind, StatusKind::usage);
    EXPECT_NE(refused.message.find("no vector format"), std::string::npos) << refused.message;
    EXPECT_FALSE(std::filesystem::exists(dir->file("points.xyz")));
}

/// A raster whose CRS GDAL cannot convert to the first raster's (an
/// engineering LOCAL_CS): none of its points is laid on the map in the
/// first raster's CRS as if they shared it.
TEST_F(Dataset, VectorsLeaveOutWhatACrsThatCannotBeConvertedPlaces)
{
    // The CRS is changed in a copy of the plan after the run, so the records stay those matched in
    // UTM and the writer alone has to cope with the foreign CRS.
    DatasetPlan local = plan;
    local.rasters[1].crs = "LOCAL_CS[\"site grid\",LOCAL_DATUM[\"site\",0],UNIT[\"metre\",1],"
                           "AXIS[\"X\",EAST],AXIS[\"Y\",NORTH]]";
    std::size_t points = 0, shifts = 0;
    // Raster 1 is the one that cannot be placed. Pair (1, 3) starts on it and gives nothing, (0,
    // 1) gives its points but no shift vectors, as their far ends lie on raster 1, and (0, 3)
    // gives both.
    for (const PairResult& p : result.pairs) {
        if (p.first == 1)
            continue;
        points += p.result.points.size();
        if (p.second != 1)
            shifts += accepted(p);
    }
    const std::string path = dir->file("local.geojson");
    ASSERT_TRUE(writeTiePointVectors(path, local, result).ok());
    GDALDatasetH file = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(OGR_L_GetFeatureCount(GDALDatasetGetLayer(file, 0), TRUE),
              GIntBig(points + shifts));
    GDALClose(file);
}

/// Each writer replaces its target only when complete, through a
/// temporary folder beside it that it leaves behind in no case; GDAL's
/// memory files work as targets too.
TEST_F(Dataset, WritersLeaveOnlyTheirTargetBehind)
{
    TempFolder out;
    const PairResult& pair = pairOf(0, 1);
    using Write = std::function<Status(const std::string&)>;
    // Wraps the writers in one signature, path in and status out, so the same checks run over the
    // five outputs. The extension in each name decides the format for the vector writer.
    const std::pair<const char*, Write> writers[] = {
        {"points.csv", [&](const std::string& p) { return writeTiePointCsv(p, plan, result); }},
        {"points.gpkg",
         [&](const std::string& p) { return writeTiePointVectors(p, plan, result); }},
        {"b_on_a.vrt", [&](const std::string& p) { return writeGcpVrt(p, plan, pair); }},
        {"b_on_a.tif",
         [&](const std::string& p) { return warpPair(p, plan, pair, WarpOptions()); }},
        {"points.png", [&](const std::string& p) {
             return writeTiePointPicture(p, plan, result, PictureOptions());
         }}};
    for (const auto& [name, write] : writers) {
        SCOPED_TRACE(name);
        // The second folder is in GDAL's memory file system, where std::filesystem sees nothing; a
        // writer that made or renamed its temporary files with it would fail there.
        for (const std::string& folder : {out.file(""), std::string("/vsimem/writers/")}) {
            const std::string path = folder + name;
            const Status written = write(path);
            ASSERT_TRUE(written.ok()) << written.message;
            // With no kind given, GDAL tries raster and vector drivers alike, which the mix of
            // CSV, GeoPackage, VRT, TIFF and PNG needs.
            GDALDatasetH file = GDALOpenEx(path.c_str(), 0, nullptr, nullptr, nullptr);
            EXPECT_NE(file, nullptr) << path;
            if (file)
                GDALClose(file);
            // VSIReadDir works on disk and in memory and may return null, hence the test in the
            // loop. The list belongs to the caller; CSLDestroy accepts null as well.
            char** names = VSIReadDir(folder.c_str());
            for (int i = 0; names != nullptr && names[i] != nullptr; ++i)
                EXPECT_EQ(std::string(names[i]).find(".part-"), std::string::npos) << names[i];
            CSLDestroy(names);
            // Files in /vsimem live as long as the process, so the output is removed here and not
            // left to the temporary folder.
            VSIUnlink(path.c_str());
        }
    }
    // Into a folder that is not there: refused, naming the file.
    const Status refused = writeTiePointCsv(out.file("no/such/points.csv"), plan, result);
    EXPECT_EQ(refused.kind, StatusKind::cannotWrite);
    EXPECT_NE(refused.message.find("no/such/points.csv"), std::string::npos) << refused.message;
}

TEST_F(Dataset, VrtCarriesTheAcceptedPointsAsGcpsInsteadOfAGeotransform)
{
    const PairResult& pair = pairOf(0, 1);
    const std::string path = dir->file("b_on_a.vrt");
    const Status written = writeGcpVrt(path, plan, pair);
    ASSERT_TRUE(written.ok()) << written.message;
    GDALDatasetH vrt = GDALOpen(path.c_str(), GA_ReadOnly);
    ASSERT_NE(vrt, nullptr);
    EXPECT_EQ(GDALGetGCPCount(vrt), int(accepted(pair)));
    double gt[6];
    // A failing call is the wanted result: a geotransform beside the GCPs would offer GDAL a
    // second placement, and b's old one at that.
    EXPECT_NE(GDALGetGeoTransform(vrt, gt), CE_None);
    // The GCP array belongs to the dataset, so the reference is good only until GDALClose.
    const GDAL_GCP& gcp = GDALGetGCPs(vrt)[0];
    // A GCP joins b's pixel to the ground under the matching point of a. As b starts at texture
    // column 150, its pixel 50 must be tied to easting 500200.
    EXPECT_NEAR(gcp.dfGCPX - 500000 - 150, gcp.dfGCPPixel, 0.1);
    GDALClose(vrt);
}

/// The warped second raster shows the first's pixels: the texture moved by
/// whole pixels, so cubic resampling gives them back.
TEST_F(Dataset, WarpedRasterLiesOnTheFirstRastersPixels)
{
    const std::string path = dir->file("b_on_a.tif");
    const Status written = warpPair(path, plan, pairOf(0, 1), WarpOptions());
    ASSERT_TRUE(written.ok()) << written.message;
    GDALDatasetH warped = GDALOpen(path.c_str(), GA_ReadOnly);
    ASSERT_NE(warped, nullptr);
    // The output takes the first raster's width, so a pixel index means the same place in both,
    // which the comparison below relies on.
    ASSERT_EQ(GDALGetRasterXSize(warped), side);
    std::vector<std::uint8_t> pixels(std::size_t(side) * side);
    ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(warped, 1), GF_Read, 0, 0, side, side, pixels.data(),
                           side, side, GDT_Byte, 0, 0),
              CE_None);
    GDALClose(warped);
    double difference = 0;
    int count = 0;
    // b reaches a's grid from column 150 and row 20 on. The window starts at 170 and 40 and ends
    // short of the far edges, so neither empty pixels nor the cubic kernel's border effects enter
    // the mean.
    for (int y = 40; y < side - 40; ++y) {
        for (int x = 170; x < side - 20; ++x) {
            // a was cut from (0, 0), so texture(x, y) is its own pixel with no offset to add.
            difference += std::abs(pixels[std::size_t(y) * side + x] - texture(x, y));
            ++count;
        }
    }
    // A mean below one grey level leaves room for the rounding to bytes and for subpixel error in
    // the fit, but not for a shift of the texture.
    EXPECT_LT(difference / count, 1.0);
}

TEST_F(Dataset, PictureIsAnRgbPng)
{
    const std::string path = dir->file("points.png");
    PictureOptions options;
    options.maxSide = 200;
    const Status written = writeTiePointPicture(path, plan, result, options);
    ASSERT_TRUE(written.ok()) << written.message;
    GDALDatasetH png = GDALOpen(path.c_str(), GA_ReadOnly);
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(std::string(GDALGetDriverShortName(GDALGetDatasetDriver(png))), "PNG");
    // Three bands mean plain RGB, with neither a palette nor an alpha band.
    EXPECT_EQ(GDALGetRasterCount(png), 3);
    GDALClose(png);
}

TEST_F(Dataset, WritersReportWhatTheyCannotWrite)
{
    const std::string missing = dir->file("no/such/folder/out");
    // The four calls run while the list is built, before the first check, so one writer's failure
    // does not keep the others from being tried.
    for (const Status& written :
         {writeTiePointVectors(missing + ".gpkg", plan, result),
          writeGcpVrt(missing + ".vrt", plan, pairOf(0, 1)),
          warpPair(missing + ".tif", plan, pairOf(0, 1), WarpOptions()),
          writeTiePointPicture(missing + ".png", plan, result, PictureOptions())}) {
        EXPECT_EQ(written.kind, StatusKind::cannotWrite) << written.message;
        EXPECT_FALSE(written.message.empty());
    }
    // Works on a copy, cut to two points. An affine fit has six unknowns and a point gives two
    // equations, so three points are the least that settle it.
    PairResult none = pairOf(0, 1);
    none.result.points.resize(2);
    const Status few = writeGcpVrt(dir->file("two.vrt"), plan, none);
    EXPECT_EQ(few.kind, StatusKind::tooFewPoints);
    EXPECT_NE(few.message.find("fewer than the 3"), std::string::npos);
}

bool exists(const std::string& path)
{
    // VSIStatL also sees GDAL's virtual paths, and like a plain stat it reports any failure as a
    // file that is not there.
    VSIStatBufL stat;
    return VSIStatL(path.c_str(), &stat) == 0;
}

/// GDAL's own order-1 fit of the VRT's GCPs, the one gdalwarp -order 1 makes,
/// puts each corner of the second raster where the pair's model does.
TEST_F(Dataset, VrtIsSolvedByGdalAndPutsTheCornersOnThePairsModel)
{
    const PairResult& pair = pairOf(0, 1);
    // The check below applies h as two linear rows and leaves out the division by the third row,
    // which is right for an affine model and wrong for a projective one.
    ASSERT_EQ(pair.result.model.kind, ModelKind::affine);
    const std::string path = dir->file("solved.vrt");
    const Status written = writeGcpVrt(path, plan, pair);
    ASSERT_TRUE(written.ok()) << written.message;
    GDALDatasetH vrt = GDALOpen(path.c_str(), GA_ReadOnly);
    ASSERT_NE(vrt, nullptr);
    // GDAL reads the option list up to the null, so the terminator must stay. The order is capped
    // at 1 to keep GDAL from choosing a higher polynomial when there are many GCPs.
    const char* options[] = {"METHOD=GCP_POLYNOMIAL", "MAX_GCP_ORDER=1", nullptr};
    void* transformer =
        GDALCreateGenImgProjTransformer2(vrt, nullptr, const_cast<char**>(options));
    ASSERT_NE(transformer, nullptr) << CPLGetLastErrorMsg();
    const std::array<double, 6>& g = plan.rasters[0].geotransform;
    const std::array<double, 9>& h = pair.result.model.h;
    // Corners are the hardest test of the fit: they lie outside the tie points, where a small
    // error in scale or rotation has grown largest.
    for (const auto& [cx, cy] : {std::pair{0, 0}, {side, 0}, {0, side}, {side, side}}) {
        double x = cx, y = cy, z = 0;
        int ok = 0;
        // Both results matter: the return value covers the call as a whole, ok the single point.
        ASSERT_TRUE(GDALGenImgProjTransform(transformer, FALSE, 1, &x, &y, &z, &ok) && ok);
        // Map to the first raster's pixels (north up), then through the model.
        const double px = (x - g[0]) / g[1], py = (y - g[3]) / g[5];
        // For b's corner (0, 0) the map position is 500150, 5000000 - 20, so px = 150 and py = 20.
        // The model, close to a shift of -150, -20, takes that back to about (0, 0), the corner it
        // began with.
        const double qx = h[0] * px + h[1] * py + h[2], qy = h[3] * px + h[4] * py + h[5];
        EXPECT_LT(std::hypot(qx - cx, qy - cy), 1.0) << "corner " << cx << ", " << cy;
    }
    GDALDestroyGenImgProjTransformer(transformer);
    GDALClose(vrt);
}

struct GcpRefusal {
    const char* name;
    /// Spoils a good pair's result.
    void (*spoil)(PairResult&);
    // Looked for in the messages of both writeGcpVrt and warpPair, so the two must explain a
    // refusal in the same words.
    const char* reason;
};

/// Keeps the accepted points of the first row the grid laid, at y1 = `row`.
void keepRow(PairResult& pair, double row)
{
    // The exact comparison of doubles is sound here, since `row` was copied from a record's y1 and
    // the grid gives the points of a row the same value. The others are demoted, not erased, so
    // the indices stay as they were.
    for (TiePointRecord& r : pair.result.points)
        if (r.y1 != row)
            r.status = PointStatus::belowThreshold;
}

double firstRow(const PairResult& pair)
{
    // The grid is laid row by row, so the first record lies in the first row. Requires a pair with
    // at least one point.
    return pair.result.points.front().y1;
}

const GcpRefusal gcpRefusals[] = {
    {"points_on_one_row", [](PairResult& p) { keepRow(p, firstRow(p)); }, "of one line"},
    // Every other point one pixel down, on both rasters: two rows 1 px
    // apart, which GDAL solves, but its fit turns freely about them.
    {"rows_1_px_apart",
     [](PairResult& p) {
         // The row is read once, before points move, so the test in the loop keeps referring to
         // the original row.
         const double row = firstRow(p);
         // Must come before the shift: points already moved to row + 1 would no longer equal `row`
         // and would be demoted, leaving a single row again.
         keepRow(p, row);
         for (std::size_t i = 1; i < p.result.points.size(); i += 2)
             if (p.result.points[i].y1 == row) {
                 // Both rasters' rows move by the same pixel, so the point still agrees with the
                 // pair's model, and the refusal can come only from how the points are spread. In
                 // a row of six, points 1, 3 and 5 move while 0, 2 and 4 stay.
                 p.result.points[i].y1 += 1;
                 p.result.points[i].y2 += 1;
             }
     },
     "(rms) of one line"},
    {"model_two_pixels_off", [](PairResult& p) { p.result.model.h[2] += 2; },
     "from the pair's affine model"},
    {"point_not_a_number", [](PairResult& p) { p.result.points[0].x2 = std::nan(""); },
     "not finite"},
};

// Takes the parameter through WithParamInterface because Dataset already brings ::testing::Test;
// TestWithParam would add a second one. The inherited static plan and result are set up for this
// suite too.
class DatasetGcpRefusal : public Dataset, public ::testing::WithParamInterface<GcpRefusal> {};

TEST_P(DatasetGcpRefusal, WritesNoVrtAndNoWarpAndSaysWhy)
{
    PairResult pair = pairOf(0, 1);
    // With every point accepted, the spoiling that follows is the only reason left to refuse. It
    // has to come first, as keepRow works by taking the accepted status away again.
    for (TiePointRecord& r : pair.result.points)
        r.status = PointStatus::accepted;
    GetParam().spoil(pair);
    const std::string vrt = dir->file(std::string(GetParam().name) + ".vrt");
    const std::string tif = dir->file(std::string(GetParam().name) + ".tif");
    const Status refused = writeGcpVrt(vrt, plan, pair);
    EXPECT_EQ(refused.kind, StatusKind::tooFewPoints);
    EXPECT_NE(refused.message.find("\"b.tif\" on \"a.tif\""), std::string::npos)
        << refused.message;
    EXPECT_NE(refused.message.find(GetParam().reason), std::string::npos) << refused.message;
    EXPECT_FALSE(exists(vrt));
    // A thin plate spline could be computed from some of these point sets, yet it has to be
    // refused for the same reason as the affine warp.
    for (const WarpModel model : {WarpModel::affine, WarpModel::thinPlate}) {
        WarpOptions options;
        options.model = model;
        const Status unwarped = warpPair(tif, plan, pair, options);
        EXPECT_EQ(unwarped.kind, StatusKind::tooFewPoints);
        EXPECT_NE(unwarped.message.find(GetParam().reason), std::string::npos)
            << unwarped.message;
        EXPECT_FALSE(exists(tif));
    }
}

// The name function turns the entry's name into the test's name, so names may hold only letters,
// digits and underscores and must differ.
INSTANTIATE_TEST_SUITE_P(Cases, DatasetGcpRefusal, ::testing::ValuesIn(gcpRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Dataset, RunSurvivesAChangedPlanAndAThrowingProgressCallback)
{
    // A plan edited by hand: refused before any pair is matched, naming
    // what is wrong and, where it can, the pair.
    ASSERT_FALSE(plan.pairs.empty());
    const PlannedPair& firstPair = plan.pairs[0];
    // Names the second raster first because the message is made from the swapped pair, in which b
    // has become the first.
    const std::string names = "\"" + paths[firstPair.second] + "\" with \"" +
                              paths[firstPair.first] + "\"";
    const struct {
        const char* name;
        std::function<void(PlannedPair&)> edit;
        std::string message;
    } edits[] = {
        {"unknown_raster", [](PlannedPair& p) { p.second = plan.rasters.size(); }, "does not hold"},
        {"out_of_order", [](PlannedPair& p) { std::swap(p.first, p.second); },
         names + " has its rasters out of order"},
        {"no_points", [](PlannedPair& p) { p.points.clear(); },
         "\"" + paths[firstPair.first] + "\" with \"" + paths[firstPair.second] +
             "\" has no points"},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.name);
        DatasetPlan spoiled = plan;
        // Only the first pair is spoiled. As the result must be empty though the other pairs are
        // sound, the whole plan has to be checked before matching starts.
        e.edit(spoiled.pairs[0]);
        const DatasetResult refused = runDataset(spoiled, job);
        EXPECT_EQ(refused.status.kind, StatusKind::usage);
        EXPECT_NE(refused.status.message.find(e.message), std::string::npos)
            << refused.status.message;
        EXPECT_TRUE(refused.pairs.empty());
    }

    // The job's cancel flag set before the run: nothing is matched.
    const std::atomic<bool> cancelled{true};
    DatasetJob stopped = job;
    stopped.cancel = &cancelled;
    const DatasetResult none = runDataset(plan, stopped);
    EXPECT_EQ(none.status.kind, StatusKind::cancelled) << none.status.message;
    EXPECT_TRUE(none.pairs.empty());

    // A callback that throws is not called again, and the run completes.
    DatasetJob throwing = job;
    int calls = 0;
    // An exception must not escape through the matching threads, nor cost the caller the matches:
    // the run ends ok with all of its pairs, and the count of 1 shows that the reports stopped
    // after the first.
    throwing.progress = [&calls](std::size_t, std::size_t, std::size_t) {
        ++calls;
        throw std::runtime_error("the caller's own failure");
    };
    const DatasetResult run = runDataset(plan, throwing);
    EXPECT_TRUE(run.status.ok()) << run.status.message;
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(run.pairs.size(), plan.pairs.size());
}

TEST(DatasetPlan, RastersWithoutGeoreferencingArePairedConsecutivelyFromTheirShift)
{
    // The second lies far from the first, beyond any search window's reach;
    // the third nearly over the second.
    TempFolder dir;
    // The shifts to be found are (130, 60) between the first two and (2, 1) between the last two:
    // one far beyond the 16 px of travel of the small windows, one well within it.
    const int cuts[3][2] = {{0, 0}, {130, 60}, {132, 61}};
    std::vector<std::string> paths;
    for (const auto& cut : cuts) {
        paths.push_back(dir.file("plain" + std::to_string(paths.size()) + ".tif"));
        writeCut(paths.back(), cut[0], cut[1], false);
    }
    const MatchSettings job = smallWindows();
    const DatasetPlan plan = planDataset(paths, planFor(job, 4));
    ASSERT_TRUE(plan.status.ok()) << plan.status.message;
    // Three rasters give two pairs, (0, 1) and (1, 2). Without georeferencing, first and third are
    // not paired although they overlap as well.
    ASSERT_EQ(plan.pairs.size(), 2u);
    // The streamed notes[0] is evaluated only when the check fails, that is when there is a note
    // to show.
    EXPECT_TRUE(plan.notes.empty()) << plan.notes[0];
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const PlannedPair& pair = plan.pairs[i];
        EXPECT_EQ(pair.first + 1, pair.second);
        EXPECT_EQ(pair.mapping.kind, Mapping::Kind::affine);
        const double dx = cuts[pair.second][0] - cuts[pair.first][0];
        const double dy = cuts[pair.second][1] - cuts[pair.first][1];
        // The mapping takes first pixels to second pixels, so its offsets are the negated shifts:
        // about -130 and -60 for the first pair. A pixel of error is allowed, as the matching
        // refines the guess.
        EXPECT_NEAR(pair.mapping.h[2], -dx, 1.0);
        EXPECT_NEAR(pair.mapping.h[5], -dy, 1.0);
        // Points inside the shifted overlap only.
        EXPECT_EQ(pair.points.size(), 16u);
        // Columns left of dx are not on the second raster: in the first pair a point needs x of
        // 130 or more.
        for (const auto& p : pair.points)
            EXPECT_GE(p[0], dx);
    }
    DatasetJob run;
    run.settings = job;
    const DatasetResult result = runDataset(plan, run);
    ASSERT_TRUE(result.status.ok()) << result.status.message;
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
        // The offsets of a, b and d again, so the three rasters give three pairs.
        const int cuts[3][2] = {{0, 0}, {150, 20}, {40, 160}};
        for (int i = 0; i < 3; ++i) {
            paths.push_back(dir.file("h" + std::to_string(i) + ".tif"));
            // The hole covers h1's pixels 161 to 239, which on h0 are columns 311 to 389 and rows
            // 181 to 259. That lies partly within the grid of their overlap, so some points must
            // fall on nodata and others not.
            writeCut(paths.back(), cuts[i][0], cuts[i][1], true, i == 1);
        }
        plan = planDataset(paths, planFor(smallWindows(), 5), 2);
    }
    TempFolder dir;
    std::vector<std::string> paths;
    DatasetPlan plan;
};

/// Equal, or both not a number.
bool same(double a, double b)
{
    // NaN differs from itself, so a plain == would report a difference for points that have no
    // match in either run. Numbers must be equal to the last bit.
    return std::isnan(a) ? std::isnan(b) : a == b;
}

TEST(DatasetPlan, PairsAreInTheDatasetsOrderWhateverTheWorkingSet)
{
    TempFolder dir;
    std::vector<std::string> paths;
    // A row of five overlapping cuts and one below them all: with a working
    // set of 2 the matching order differs from the dataset's.
    const std::pair<int, int> cuts[] = {{0, 0}, {120, 0}, {240, 0}, {360, 0}, {480, 0}, {200, 150}};
    for (const auto& [ox, oy] : cuts) {
        paths.push_back(dir.file(std::to_string(paths.size()) + ".tif"));
        writeCut(paths.back(), ox, oy);
    }
    const PlanOptions options = planFor(smallWindows(), 3);
    // The two plans differ only in the working set; 64 is more than the six rasters, so nothing
    // needs to be dropped there.
    const DatasetPlan small = planDataset(paths, options, 2), large = planDataset(paths, options, 64);
    ASSERT_TRUE(small.status.ok()) << small.status.message;
    ASSERT_GT(small.pairs.size(), 5u);
    ASSERT_EQ(small.pairs.size(), large.pairs.size());
    for (std::size_t k = 0; k < small.pairs.size(); ++k) {
        EXPECT_EQ(small.pairs[k].first, large.pairs[k].first);
        EXPECT_EQ(small.pairs[k].second, large.pairs[k].second);
        // Strictly increasing pairs show the order and also that no pair is planned twice.
        if (k > 0) {
            EXPECT_LT(std::make_pair(small.pairs[k - 1].first, small.pairs[k - 1].second),
                      std::make_pair(small.pairs[k].first, small.pairs[k].second));
        }
    }
    // Matched with working sets of 2 and 6: the same CSV, byte for byte.
    std::string csv[2];
    for (int run = 0; run < 2; ++run) {
        DatasetJob job;
        job.settings = smallWindows();
        // Thread count and working set change together, so neither the order in which workers
        // finish nor the order in which rasters are loaded may show in the text.
        job.settings.threads = run == 0 ? 1 : 8;
        job.maxOpen = run == 0 ? 2 : 6;
        const DatasetResult result = runDataset(small, job);
        ASSERT_TRUE(result.status.ok()) << result.status.message;
        std::ostringstream out;
        ASSERT_TRUE(writeTiePointCsv(out, small, result).ok());
        csv[run] = out.str();
    }
    EXPECT_EQ(csv[0], csv[1]);
}

TEST(DatasetRun, RecordsAreThoseOfEachPairsOwnJobWhateverTheThreadsAndWorkingSet)
{
    const HoledDataset data;
    ASSERT_TRUE(data.plan.status.ok()) << data.plan.status.message;
    ASSERT_EQ(data.plan.pairs.size(), 3u);
    struct Run {
        int threads;
        std::size_t maxOpen;
        bool inMemory;
    };
    // The runs vary one thread against many, a working set smaller than the dataset against one
    // that holds it, and pixels in memory against pixels read from the files.
    for (const Run run : {Run{1, 2, true}, Run{8, 2, true}, Run{3, 3, true}, Run{8, 2, false}}) {
        SCOPED_TRACE(std::to_string(run.threads) + " threads, " + std::to_string(run.maxOpen) +
                     (run.inMemory ? " in memory" : " from files"));
        DatasetJob job;
        job.settings = smallWindows();
        job.settings.threads = run.threads;
        job.maxOpen = run.maxOpen;
        job.holdInMemory = run.inMemory;
        const DatasetResult result = runDataset(data.plan, job);
        ASSERT_TRUE(result.status.ok()) << result.status.message;
        // In memory the bound is the working set. From files it grows with the workers, at two
        // rasters of a pair for each of threads + 1 holders: 18 for 8 threads.
        EXPECT_LE(result.peakOpen, run.inMemory ? run.maxOpen : 2 * (run.threads + 1));
        ASSERT_EQ(result.pairs.size(), data.plan.pairs.size());
        std::size_t holes = 0;
        for (std::size_t p = 0; p < result.pairs.size(); ++p) {
            const PlannedPair& planned = data.plan.pairs[p];
            // The reference is a single job given the planned points and mapping, so the records
            // can differ only through what the dataset run shares between pairs and threads.
            TiePointJob own;
            own.settings = job.settings;
            own.first.path = data.paths[planned.first];
            own.second.path = data.paths[planned.second];
            // The image class has to follow the way the run holds its pixels, so that both sides
            // read them by the same route.
            own.first.imageClass = own.second.imageClass =
                run.inMemory ? "CFZImage_Memory" : "CFZImage_GDAL";
            own.points = planned.points;
            own.mapping = planned.mapping;
            const TiePointResult expected = runTiePointJob(own);
            const TiePointResult& got = result.pairs[p].result;
            ASSERT_TRUE(got.status.ok()) << got.status.message;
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

/// A damaged block read from the file is the pair's unreadable points, as
/// in the pair's own job: the dataset run keeps the points read, and its
/// status names the raster.
TEST(DatasetRun, ADamagedBlockGivesTheUnreadablePointsOfThePairsOwnJob)
{
    HoledDataset data;
    ASSERT_TRUE(data.plan.status.ok()) << data.plan.status.message;
    // h0 again in 256 px tiles, its first one damaged: the pairs' points
    // over it cannot be read, the others can.
    RasterLayout tiled{side, side};
    tiled.tiled = true;
    tiled.blockSize = 256;
    writeRaster(data.paths[0], tiled,
                [](int, int x, int y) { return std::max(1.0, double(texture(x, y))); });
    // Writing the raster anew dropped its georeferencing. With the size and placement restored,
    // the plan made from the old file still holds.
    georeference(data.paths[0], 0, 0, true);
    // The damage comes last, because an update of the file after it might write the tile again.
    fztest::corruptFirstTile(data.paths[0]);
    DatasetJob job;
    job.settings = smallWindows();
    // Read from the file, a bad block costs just the windows that touch it.
    job.holdInMemory = false;
    const DatasetResult result = runDataset(data.plan, job);
    EXPECT_EQ(result.status.kind, StatusKind::cannotRead) << result.status.message;
    EXPECT_NE(result.status.message.find("h0.tif"), std::string::npos) << result.status.message;
    ASSERT_EQ(result.pairs.size(), data.plan.pairs.size());
    std::size_t unreadable = 0, accepted = 0;
    for (std::size_t p = 0; p < result.pairs.size(); ++p) {
        const PlannedPair& planned = data.plan.pairs[p];
        TiePointJob own;
        own.settings = job.settings;
        own.first = {data.paths[planned.first], "CFZImage_GDAL", 1};
        own.second = {data.paths[planned.second], "CFZImage_GDAL", 1};
        own.points = planned.points;
        own.mapping = planned.mapping;
        const TiePointResult expected = runTiePointJob(own);
        const TiePointResult& got = result.pairs[p].result;
        // The damage shows at two levels: the pair's own status stays ok and its points carry the
        // fault, while the status of the whole run reports cannotRead.
        ASSERT_TRUE(got.status.ok()) << got.status.message;
        ASSERT_EQ(got.points.size(), expected.points.size());
        for (std::size_t i = 0; i < got.points.size(); ++i) {
            EXPECT_EQ(got.points[i].status, expected.points[i].status) << "point " << i;
            EXPECT_TRUE(same(got.points[i].x2, expected.points[i].x2)) << "point " << i;
            unreadable += got.points[i].status == PointStatus::unreadable;
            accepted += got.points[i].status == PointStatus::accepted;
        }
    }
    EXPECT_GT(unreadable, 0u);
    EXPECT_GT(accepted, 0u);
}

/// A copy of `from` warped into `crs` by GDAL's warper.
void warpInto(const std::string& from, const std::string& to, const char* crs)
{
    // GDAL reads the arguments up to the null, as in a gdalwarp command line.
    const char* args[] = {"-t_srs", crs, "-r", "cubic", "-of", "GTiff", nullptr};
    GDALWarpAppOptions* options = GDALWarpAppOptionsNew(const_cast<char**>(args), nullptr);
    GDALDatasetH source = GDALOpen(from.c_str(), GA_ReadOnly);
    int usageError = 0;
    GDALDatasetH warped = GDALWarp(to.c_str(), nullptr, 1, &source, options, &usageError);
    // A failed ASSERT leaves this helper but not the test that called it, which then goes on with
    // the file missing.
    ASSERT_NE(warped, nullptr);
    // Closing the result writes it to disk, which must happen before the caller plans with it.
    GDALClose(warped);
    GDALClose(source);
    GDALWarpAppOptionsFree(options);
}

TEST(DatasetPlan, KeepsEachPairsGuessAsTheSingleJobWorksItOutFromTheGeoreferencing)
{
    struct Case {
        const char* name;
        /// The second raster warped into this CRS; null: kept in UTM 32.
        const char* secondCrs;
        Mapping::Kind kind;
    };
    // Within one CRS the guess is an exact affine. Between two UTM zones the grids are turned and
    // bent against each other, which an affine does not follow across the overlap, so a projective
    // one is expected.
    for (const Case c : {Case{"one CRS", nullptr, Mapping::Kind::affine},
                         Case{"UTM 32 and UTM 31", "EPSG:32631", Mapping::Kind::projective}}) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        writeCut(dir.file("a.tif"), 0, 0);
        writeCut(dir.file("b.tif"), 150, 20);
        std::string second = dir.file("b.tif");
        if (c.secondCrs != nullptr) {
            second = dir.file("b_other.tif");
            warpInto(dir.file("b.tif"), second, c.secondCrs);
        }
        const std::vector<std::string> paths = {dir.file("a.tif"), second};
        const DatasetPlan plan = planDataset(paths, planFor(smallWindows(), 3));
        ASSERT_TRUE(plan.status.ok()) << plan.status.message;
        ASSERT_EQ(plan.pairs.size(), 1u);
        const PlannedPair& pair = plan.pairs[0];
        EXPECT_EQ(pair.mapping.kind, c.kind);

        TiePointJob own;
        own.first.path = paths[0];
        own.second.path = paths[1];
        own.settings = smallWindows();
        own.settings.threads = 1;
        // One point is enough, since the mapping is under test and not the matches. No mapping is
        // set on this job, so it has to derive one from the georeferencing.
        own.points = {pair.points.front()};
        const TiePointResult derived = runTiePointJob(own);
        ASSERT_TRUE(derived.status.ok()) << derived.status.message;
        EXPECT_EQ(derived.mapping.kind, pair.mapping.kind);
        // The tolerance is relative for large terms and absolute for small ones: an offset of 150
        // may differ by 1.5e-10, a term near zero by 1e-12.
        for (std::size_t k = 0; k < 9; ++k)
            EXPECT_NEAR(pair.mapping.h[k], derived.mapping.h[k],
                        1e-12 * std::max(1.0, std::abs(derived.mapping.h[k])))
                << "h[" << k << "]";
    }
}

TEST(RasterOpens, PlanningAndTheDatasetRunOpenEachRasterOnce)
{
    TempFolder dir;
    std::vector<std::string> paths;
    for (const auto& [name, x, y] : {std::tuple{"a.tif", 0, 0}, std::tuple{"b.tif", 150, 20},
                                     std::tuple{"d.tif", 40, 160}}) {
        writeCut(dir.file(name), x, y);
        paths.push_back(dir.file(name));
    }
    // Created after the rasters are written, so the opens made by writeCut do not count.
    fztest::GdalOpenCounter counter;
    const DatasetPlan plan = planDataset(paths, planFor(smallWindows(), 3));
    ASSERT_TRUE(plan.status.ok()) << plan.status.message;
    ASSERT_EQ(plan.pairs.size(), 3u);
    for (const std::string& path : paths)
        EXPECT_EQ(counter.opens(path), 1u) << "planning " << path;
    counter.clear();
    DatasetJob job;
    job.settings = smallWindows();
    // The working set holds all three rasters. With a smaller one a raster could be dropped and
    // loaded again, and the count of 1 would not hold.
    job.maxOpen = paths.size();
    const DatasetResult result = runDataset(plan, job);
    ASSERT_TRUE(result.status.ok()) << result.status.message;
    // Its load into the working set, which every pair it belongs to shares.
    for (const std::string& path : paths)
        EXPECT_EQ(counter.opens(path), 1u) << "running " << path;
}

TEST(RasterOpens, ASingleJobOpensEachRasterOnceThenAnImageForEveryTwoWorkers)
{
    TempFolder dir;
    writeCut(dir.file("a.tif"), 0, 0);
    // The hole gives b a mask, so its counts exceed those of a by one open per worker.
    writeCut(dir.file("b.tif"), 150, 20, true, true);
    const DatasetPlan plan =
        planDataset({dir.file("a.tif"), dir.file("b.tif")}, planFor(smallWindows(), 2));
    ASSERT_TRUE(plan.status.ok()) << plan.status.message;
    struct Case {
        const char* imageClass;
        int threads;
        /// The plan's facts given: no open for them.
        bool given;
        /// The facts' open, then the images the workers share (read from the
        /// file, one for every two workers; held in memory, one for all),
        /// and each worker's view of the mask of b, which has a hole.
        std::size_t first, second;
    };
    // The counts by hand: one thread from the file is 1 for the facts + 1 image for a, and 1 more
    // mask view for b. Three threads need 2 images, hence 1 + 2 = 3 and 1 + 2 + 3 = 6. In memory
    // one image serves them, 1 + 1 = 2 and 1 + 1 + 3 = 5. Facts given take one off: 1 and 2.
    for (const Case c :
         {Case{"CFZImage_GDAL", 1, false, 2, 3}, Case{"CFZImage_GDAL", 3, false, 3, 6},
          Case{"CFZImage_Memory", 3, false, 2, 5}, Case{"CFZImage_GDAL", 1, true, 1, 2}}) {
        SCOPED_TRACE(std::string(c.imageClass) + " on " + std::to_string(c.threads) + " threads" +
                     (c.given ? ", the plan's facts given" : ""));
        TiePointJob job;
        job.first = {dir.file("a.tif"), c.imageClass, 1};
        job.second = {dir.file("b.tif"), c.imageClass, 1};
        if (c.given) {
            // The facts of the plan follow the order of its paths, so index 0 is a and 1 is b.
            job.first.facts = plan.rasters[0];
            job.second.facts = plan.rasters[1];
        }
        job.settings = smallWindows();
        job.settings.threads = c.threads;
        job.gridColumns = job.gridRows = 2;
        fztest::GdalOpenCounter counter;
        const TiePointResult result = runTiePointJob(job);
        ASSERT_TRUE(result.status.ok()) << result.status.message;
        EXPECT_EQ(counter.opens(job.first.path), c.first);
        EXPECT_EQ(counter.opens(job.second.path), c.second);
    }
}

TEST(DatasetRun, StopsCleanlyOnCancel)
{
    HoledDataset data;
    ASSERT_TRUE(data.plan.status.ok()) << data.plan.status.message;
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
    // The flag is set from inside the run, so the cancel arrives while points are being matched,
    // unlike the flag set beforehand in the Dataset suite.
    cancelling.progress = [&cancel](std::size_t, std::size_t, std::size_t) { cancel = true; };
    // A grid of 30 gives up to 900 points a pair. On a sparse grid the run could end before its
    // first report, and no point would be left to cancel.
    const DatasetPlan dense = planDataset(data.paths, planFor(smallWindows(), 30), 2);
    const DatasetResult cancelled = runDataset(dense, cancelling);
    EXPECT_EQ(cancelled.status.kind, StatusKind::cancelled) << cancelled.status.message;
    std::size_t notReached = 0;
    for (const PairResult& pair : cancelled.pairs) {
        // Being cancelled is not a failure: callers can tell a stopped pair, whose finished points
        // are usable, from one that broke.
        EXPECT_FALSE(pair.result.status.failed()) << pair.result.status.message;
        for (const TiePointRecord& r : pair.result.points)
            notReached += r.status == PointStatus::cancelled;
    }
    EXPECT_GT(notReached, 0u);

}

/// A raster removed, emptied, cut short or replaced by a raster of another
/// size after planning fails the pairs that need it, each with the reason;
/// the run names it and the other pairs are matched in full.
TEST(DatasetRun, ARasterFailingAfterPlanningFailsOnlyItsPairs)
{
    struct Case {
        const char* fault;
        /// Bytes h1.tif keeps; -1: removed; -2: replaced by a valid raster
        /// of a third of its size.
        long keep;
        bool inMemory;
        StatusKind kind;
    };
    for (const Case c : {Case{"removed", -1, true, StatusKind::notFound},
                         Case{"removed", -1, false, StatusKind::notFound},
                         Case{"emptied", 0, true, StatusKind::cannotRead},
                         Case{"emptied", 0, false, StatusKind::cannotRead},
                         Case{"cut to half", 160000, true, StatusKind::cannotRead},
                         Case{"cut to half", 160000, false, StatusKind::cannotRead},
                         Case{"replaced", -2, true, StatusKind::cannotRead},
                         Case{"replaced", -2, false, StatusKind::cannotRead}}) {
        SCOPED_TRACE(std::string(c.fault) + (c.inMemory ? ", in memory" : ", from files"));
        // A fresh dataset for each case, as the fault destroys h1.tif.
        HoledDataset data;
        ASSERT_TRUE(data.plan.status.ok()) << data.plan.status.message;
        ASSERT_EQ(data.plan.pairs.size(), 3u);
        if (c.keep == -1) {
            ASSERT_EQ(std::remove(data.paths[1].c_str()), 0);
        } else if (c.keep == -2) {
            // The side becomes 133 px with the origin kept, so the file opens and reads well and
            // just its size contradicts the plan. Matching it would put points beyond its edge.
            RasterLayout smaller{side / 3, side / 3};
            writeRaster(data.paths[1], smaller, [](int, int x, int y) { return texture(x, y); });
            georeference(data.paths[1], 150, 20, true);
        } else
            std::filesystem::resize_file(data.paths[1], std::uintmax_t(c.keep));
        DatasetJob job;
        job.settings = smallWindows();
        job.maxOpen = 2;
        job.holdInMemory = c.inMemory;
        const DatasetResult result = runDataset(data.plan, job);
        EXPECT_TRUE(result.status.failed());
        EXPECT_NE(result.status.message.find("h1.tif"), std::string::npos) << result.status.message;
        EXPECT_EQ(result.status.kind, c.kind) << result.status.message;
        ASSERT_EQ(result.pairs.size(), 3u);
        // A failed pair keeps its entry, so results can be matched to planned pairs by index.
        for (std::size_t k = 0; k < 3; ++k) {
            const PairResult& pair = result.pairs[k];
            EXPECT_EQ(pair.first, data.plan.pairs[k].first);
            EXPECT_EQ(pair.second, data.plan.pairs[k].second);
            // h1 is raster 1, so pairs (0, 1) and (1, 2) fail and (0, 2) must come through with
            // its full grid. Failed pairs hold no points at all, not points with a bad status.
            if (pair.first == 1 || pair.second == 1) {
                EXPECT_TRUE(pair.result.status.failed());
                EXPECT_NE(pair.result.status.message.find("h1.tif"), std::string::npos)
                    << pair.result.status.message;
                EXPECT_TRUE(pair.result.points.empty());
            } else {
                EXPECT_TRUE(pair.result.status.ok()) << pair.result.status.message;
                EXPECT_EQ(pair.result.points.size(), data.plan.pairs[k].points.size());
            }
        }
    }
}

/// A mask given for a raster the plan found unmasked: the dataset run reads
/// that raster's mask through the mask, not from the plan's facts.
TEST(DatasetRun, AMaskGivenForARasterMarksItsNodata)
{
    TempFolder dir;
    const std::vector<std::string> paths = {dir.file("a.tif"), dir.file("b.tif")};
    writeCut(paths[0], 0, 0);
    writeCut(paths[1], 150, 20);
    // No data in a's leftmost 200 columns, as 0 and 1 say.
    RasterLayout layout;
    layout.width = layout.height = side;
    writeRaster(dir.file("mask.tif"), layout, [](int, int x, int) { return x < 200 ? 0 : 1; });
    // Planned before any mask is named, so the plan's facts call a unmasked; the assertion below
    // makes sure of it, as otherwise the run could find the nodata without the mask given.
    const DatasetPlan plan = planDataset(paths, planFor(smallWindows(), 6));
    ASSERT_TRUE(plan.status.ok()) << plan.status.message;
    ASSERT_EQ(plan.pairs.size(), 1u);
    ASSERT_FALSE(plan.rasters[0].masked);
    DatasetJob job;
    job.settings = smallWindows();
    // Every window that reaches the masked part is then nodata.
    job.settings.allowedInvalidShare = 0;
    // Masks go by raster index, so the first entry is a's.
    job.masks = {dir.file("mask.tif"), ""};
    const DatasetResult result = runDataset(plan, job);
    ASSERT_TRUE(result.status.ok()) << result.status.message;
    std::size_t nodata = 0, accepted = 0;
    for (const TiePointRecord& r : result.pairs[0].result.points) {
        // The template reaches 32 px left of its point, so it touches the masked columns 0 to 199
        // when x1 is below 232. The points of the overlap lie from about 182 to 368, so both
        // branches are taken.
        if (r.x1 - 32 < 200) {
            EXPECT_EQ(r.status, PointStatus::nodata) << r.x1;
            nodata += r.status == PointStatus::nodata;
        } else {
            accepted += r.status == PointStatus::accepted;
        }
    }
    EXPECT_GT(nodata, 0u);
    EXPECT_GT(accepted, 0u);
}

struct Refusal {
    const char* name;
    /// Rasters: g georeferenced, p plain, m missing, n a geotransform
    /// without a CRS, c complex samples (georeferenced).
    const char* rasters;
    // A value of 0 leaves the grid to its other options; a positive one sets the distance between
    // points.
    double pixelSpacing;
    const char* message;
    // Most refusals are the caller's mistake, so usage is the default and the rows about
    // unreadable or missing files name their own kind.
    StatusKind kind = StatusKind::usage;
};

class DatasetRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(DatasetRefusal, SaysWhy)
{
    TempFolder dir;
    std::vector<std::string> paths;
    // One raster per letter, named by its position: 0.tif, 1.tif and so on, which is how the
    // expected messages can tell them apart.
    for (const char* r = GetParam().rasters; *r; ++r) {
        paths.push_back(dir.file(std::to_string(paths.size()) + ".tif"));
        // The path is already in the list, so the cuts start at 10, 20 and 30 and overlap almost
        // wholly. A refusal is therefore not due to a lack of overlap.
        const int ox = 10 * int(paths.size());
        if (*r == 'c') {
            RasterLayout layout{side, side};
            layout.type = GDT_CInt16;
            // The pattern does not matter, since the raster is to be refused for its sample type
            // before pixels are compared.
            writeRaster(paths.back(), layout, [](int, int x, int y) { return double(x ^ y); });
            georeference(paths.back(), ox, 0, true);
        } else if (*r != 'm') {
            // An 'm' gets a path but no file. An 'n' is written plain here and receives its bare
            // geotransform below.
            writeCut(paths.back(), ox, 0, *r == 'g');
        }
        if (*r == 'n')
            georeference(paths.back(), ox, 0, false);
    }
    PlanOptions options;
    // At 0.01 over an overlap 390 px wide the grid would run to tens of thousands of points along
    // a side, which the limit on points has to stop before they are laid.
    options.pixelSpacing = GetParam().pixelSpacing;
    const DatasetPlan plan = planDataset(paths, options);
    EXPECT_EQ(plan.status.kind, GetParam().kind);
    EXPECT_TRUE(plan.pairs.empty());
    EXPECT_NE(plan.status.message.find(GetParam().message), std::string::npos)
        << plan.status.message;
    DatasetJob job;
    // A refused plan may be handed straight to the run, which passes its status kind on; callers
    // need not check in between.
    const DatasetResult result = runDataset(plan, job);
    EXPECT_EQ(result.status.kind, GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DatasetRefusal,
    ::testing::Values(Refusal{"one_raster", "g", 0, "at least two rasters"},
                      Refusal{"missing", "gm", 0, "does not exist", StatusKind::notFound},
                      Refusal{"mixed", "gp", 0, "has no georeferencing"},
                      // Not taken to share the other's CRS: named, whichever comes first.
                      Refusal{"no_crs_second", "gn", 0, "1.tif\" has a geotransform but no CRS"},
                      Refusal{"no_crs_first", "ngg", 0, "0.tif\" has a geotransform but no CRS"},
                      Refusal{"complex", "gc", 0, "complex samples (CInt16), which are not supported",
                              StatusKind::cannotRead},
                      Refusal{"too_many_points", "gg", 0.01, "(the limit)"}),
    [](const auto& info) { return std::string(info.param.name); });


/// A VRT of `source` carrying `gt` and the CRS `definition` (anything
/// OGR reads; empty: none), as a raster of broken or foreign georeferencing
/// is written by hand.
void writeVrt(const std::string& path, const std::string& source, const double* gt,
              const char* definition)
{
    // The VRT driver can be looked up only once the drivers are registered, and this may be the
    // first GDAL call of a test. Repeating it does no harm.
    GDALAllRegister();
    GDALDatasetH from = GDALOpen(source.c_str(), GA_ReadOnly);
    ASSERT_NE(from, nullptr);
    // A VRT copy refers to the source's pixels and does not hold them, so the source file must
    // stay in place as long as the VRT is used.
    GDALDatasetH vrt = GDALCreateCopy(GDALGetDriverByName("VRT"), path.c_str(), from, FALSE,
                                      nullptr, nullptr, nullptr);
    ASSERT_NE(vrt, nullptr);
    // Replaces the placement taken over from the source. The cast is needed as the C function
    // takes a non-const pointer, though it only reads the values.
    GDALSetGeoTransform(vrt, const_cast<double*>(gt));
    if (*definition != '\0') {
        OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
        ASSERT_EQ(OSRSetFromUserInput(srs, definition), OGRERR_NONE) << definition;
        GDALSetSpatialRef(vrt, srs);
        OSRDestroySpatialReference(srs);
    }
    // The VRT is closed first: that writes its XML, and it still refers to the source until then.
    GDALClose(vrt);
    GDALClose(from);
}

/// Rasters of one footprint: every pair overlaps wholly, and without a
/// bound the pairs grow with the square of the rasters.
TEST(DatasetPlan, RastersOfOneFootprintGetAtMostTheBoundOfPartnersEach)
{
    TempFolder dir;
    RasterLayout layout{64, 64};
    writeRaster(dir.file("tile.tif"), layout,
                [](int, int x, int y) { return std::max(1.0, double(texture(x, y))); });
    const double gt[6] = {500000, 1, 0, 5000000, 0, -1};
    // With 800 rasters there are 800 * 799 / 2 = 319,600 overlapping pairs, enough for a planner
    // that laid points for each of them to show in the time limit. The VRTs share one small tile,
    // so the rasters themselves cost little.
    const std::size_t count = 800;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < count; ++i) {
        paths.push_back(dir.file("r" + std::to_string(i) + ".vrt"));
        writeVrt(paths.back(), dir.file("tile.tif"), gt, "EPSG:32632");
    }
    PlanOptions options;
    options.templateWidth = options.templateHeight = 16;
    options.searchWidth = options.searchHeight = 24;
    options.gridColumns = options.gridRows = 2;
    for (const std::size_t bound : {std::size_t(1), std::size_t(8)}) {
        SCOPED_TRACE("bound " + std::to_string(bound));
        options.maxPartners = bound;
        const auto start = std::chrono::steady_clock::now();
        const DatasetPlan plan = planDataset(paths, options);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_TRUE(plan.status.ok()) << plan.status.message;
        EXPECT_LT(seconds, 10.0);
        // A pair uses up one place at both of its rasters, so it is counted twice here.
        std::vector<std::size_t> partners(count, 0);
        for (const PlannedPair& pair : plan.pairs) {
            ++partners[pair.first];
            ++partners[pair.second];
            EXPECT_EQ(pair.points.size(), 4u);
        }
        EXPECT_LE(*std::max_element(partners.begin(), partners.end()), bound);
        // Every raster is paired, and the rest of the pairs is said.
        EXPECT_GE(*std::min_element(partners.begin(), partners.end()), 1u);
        // Full use of the bound would give count * bound / 2 pairs, and a few places may stay
        // unfilled at the end: at least 400 - 1 = 399 pairs for a bound of 1 and 3200 - 64 = 3136
        // for 8.
        EXPECT_GE(plan.pairs.size(), count * bound / 2 - bound * bound);
        // Planned and left-out pairs must add up to all of them, so no pair goes missing without
        // being counted.
        EXPECT_EQ(plan.pairs.size() + plan.pairsBeyondBound, count * (count - 1) / 2);
        EXPECT_TRUE(std::is_sorted(plan.pairs.begin(), plan.pairs.end(),
                                   [](const PlannedPair& a, const PlannedPair& b) {
                                       return std::make_pair(a.first, a.second) <
                                              std::make_pair(b.first, b.second);
                                   }));
    }
}

/// A raster whose CRS cannot be converted to the others' lies nowhere on
/// their map: its pairs are refused with a note naming both CRSs, and the
/// other pairs are planned.
TEST(DatasetPlan, PairsBetweenCrssThatCannotBeConvertedAreLeftOutNamingBoth)
{
    TempFolder dir;
    const std::vector<std::string> utm = {dir.file("a.tif"), dir.file("b.tif")};
    writeCut(utm[0], 0, 0);
    writeCut(utm[1], 150, 20);
    // The Mars raster is in degrees on another body. The site grid has the same numbers as the UTM
    // cuts, so a planner that ignored the CRS would find it overlapping both of them.
    const struct {
        const char* definition;
        const char* name;
        std::array<double, 6> gt;
    } foreign[] = {
        {"IAU_2015:49900", "Mars", {10, 0.001, 0, 45, 0, -0.001}},
        {"LOCAL_CS[\"site grid\",LOCAL_DATUM[\"site\",0],UNIT[\"metre\",1],"
         "AXIS[\"X\",EAST],AXIS[\"Y\",NORTH]]",
         "site grid", {500040, 1, 0, 5000000, 0, -1}},
    };
    for (const auto& f : foreign) {
        SCOPED_TRACE(f.name);
        std::vector<std::string> paths = utm;
        paths.push_back(dir.file("x.vrt"));
        writeVrt(paths.back(), utm[0], f.gt.data(), f.definition);
        const DatasetPlan plan = planDataset(paths, planFor(smallWindows(), 4));
        ASSERT_TRUE(plan.status.ok()) << plan.status.message;
        // Just a with b is left, and the plan stays ok: a raster that cannot be placed does not
        // spoil the rest.
        ASSERT_EQ(plan.pairs.size(), 1u);
        EXPECT_EQ(plan.pairs[0].second, 1u);
        std::string said;
        // The foreign raster may be named in a note for each partner, so the notes that mention it
        // are joined and searched as one text.
        for (const std::string& note : plan.notes)
            if (note.find("x.vrt") != std::string::npos)
                said += note + "\n";
        EXPECT_NE(said.find("no conversion between the CRS"), std::string::npos) << said;
        EXPECT_NE(said.find(f.name), std::string::npos) << said;
        EXPECT_NE(said.find("UTM zone 32N"), std::string::npos) << said;
        // Saying that it overlaps nothing would be misleading, as its position relative to the
        // others is unknown.
        EXPECT_EQ(said.find("overlaps no other raster"), std::string::npos) << said;
    }
}

/// Georeferencing that cannot place a raster is named with its flaw, not
/// taken for a raster that overlaps nothing.
TEST(DatasetPlan, BrokenGeoreferencingIsNamed)
{
    const double nan = std::nan(""), inf = HUGE_VAL;
    // The singular case has 1 * 1 - 1 * 1 = 0 as its determinant although no term is zero, so
    // checking the pixel sizes alone would not find it. In beyond_pole the 400 rows of 0.01
    // degrees run from latitude 93 down to 89.
    const struct {
        const char* name;
        std::array<double, 6> gt;
        const char* crs;
        const char* message;
    } cases[] = {
        {"zero_size", {500000, 0, 0, 5000000, 0, -1}, "EPSG:32632", "a pixel size of 0"},
        {"nan_size", {500000, nan, 0, 5000000, 0, -1}, "EPSG:32632", "a NaN pixel size"},
        {"infinite_size", {500000, 1, 0, 5000000, 0, -inf}, "EPSG:32632",
         "an infinite pixel size"},
        {"singular", {500000, 1, 1, 5000000, 1, 1}, "EPSG:32632", "singular geotransform"},
        {"infinite_origin", {inf, 1, 0, 5000000, 0, -1}, "EPSG:32632",
         "infinite or NaN origin"},
        {"beyond_pole", {10, 0.01, 0, 93, 0, -0.01}, "EPSG:4326", "reaches latitude 93"},
    };
    TempFolder dir;
    writeCut(dir.file("a.tif"), 0, 0, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> paths = {dir.file(std::string(c.name) + "_good.vrt"),
                                                dir.file(std::string(c.name) + ".vrt")};
        // A sound raster beside it, in the same CRS.
        const bool geographic = std::string(c.crs) == "EPSG:4326";
        // The sound raster has to suit the CRS of the case: at 0.01 degrees from latitude 80 it
        // covers 4 degrees and stays on the globe, where the UTM numbers would make no sense.
        const double good[6] = {geographic ? 10.0 : 500000, geographic ? 0.01 : 1, 0,
                                geographic ? 80.0 : 5000000, 0, geographic ? -0.01 : -1};
        writeVrt(paths[0], dir.file("a.tif"), good, c.crs);
        writeVrt(paths[1], dir.file("a.tif"), c.gt.data(), c.crs);
        const DatasetPlan plan = planDataset(paths, planFor(smallWindows(), 4));
        // Unlike an unconvertible CRS, which costs some pairs and a note, broken georeferencing
        // refuses the whole plan.
        EXPECT_EQ(plan.status.kind, StatusKind::usage) << plan.status.message;
        // The closing quote after .vrt matters: it keeps the name of the sound raster, which ends
        // in _good.vrt, from satisfying the check.
        EXPECT_NE(plan.status.message.find(c.name + std::string(".vrt\"")), std::string::npos)
            << plan.status.message;
        EXPECT_NE(plan.status.message.find(c.message), std::string::npos) << plan.status.message;
    }
}

TEST(DatasetGrid, AStripNarrowerThanTheTemplateIsMatchedWithWindowsCutToIt)
{
    // b lies 340 px right of a: their overlap is a strip 60 px wide, which
    // the default 96 px template does not fit across.
    TempFolder dir;
    const std::vector<std::string> paths = {dir.file("a.tif"), dir.file("b.tif")};
    writeCut(paths[0], 0, 0);
    writeCut(paths[1], side - 60, 7);
    DatasetJob job;
    job.settings.threads = 2;
    const DatasetPlan plan = planDataset(paths, PlanOptions{});
    ASSERT_TRUE(plan.status.ok()) << plan.status.message;
    ASSERT_EQ(plan.pairs.size(), 1u);
    const PlannedPair& pair = plan.pairs[0];
    EXPECT_EQ(pair.points.size(), 100u);
    // Only the narrow side is cut, 49 px for a strip of 60. The overlap is 393 px high, so the
    // height keeps its 96.
    EXPECT_EQ(pair.templateWidth, 49);
    EXPECT_EQ(pair.templateHeight, 96);
    // The search window shrinks with the template and keeps the same room around it: 49 + 64 = 113
    // across and 96 + 64 = 160 down.
    EXPECT_EQ(pair.searchWidth, 113);
    EXPECT_EQ(pair.searchHeight, 160);
    ASSERT_EQ(plan.notes.size(), 1u);
    EXPECT_NE(plan.notes[0].find("49 x 96 template and a 113 x 160 search window"),
              std::string::npos)
        << plan.notes[0];

    // The job still asks for the default windows; the run has to take the sizes stored with the
    // pair, or its templates would reach out of the strip.
    const DatasetResult result = runDataset(plan, job);
    ASSERT_TRUE(result.status.ok()) << result.status.message;
    int accepted = 0;
    for (const TiePointRecord& r : result.pairs[0].result.points) {
        if (r.status != PointStatus::accepted)
            continue;
        ++accepted;
        EXPECT_NEAR(r.x2, r.x1 - (side - 60), 0.2);
        EXPECT_NEAR(r.y2, r.y1 - 7, 0.2);
    }
    // Half of the 100 points is enough, and the tolerance is wider than elsewhere, as the narrow
    // template has less texture to hold on to.
    EXPECT_GE(accepted, 50);
}

TEST(DatasetGrid, StripsBelowTheLeastTemplateAreLeftWithTheSizeThatWouldFit)
{
    TempFolder dir;
    const std::vector<std::string> paths = {dir.file("a.tif"), dir.file("b.tif")};
    writeCut(paths[0], 0, 0);
    writeCut(paths[1], 5, side - 20);
    const DatasetPlan plan = planDataset(paths, PlanOptions{});
    // A plan without a single pair is still ok; the note is what tells the user why.
    ASSERT_TRUE(plan.status.ok()) << plan.status.message;
    EXPECT_TRUE(plan.pairs.empty());
    ASSERT_EQ(plan.notes.size(), 1u);
    // The overlap is 395 x 20 px, and the note gives the narrow side, whichever way the strip
    // runs.
    EXPECT_NE(plan.notes[0].find("20 px across"), std::string::npos) << plan.notes[0];
    EXPECT_NE(plan.notes[0].find("a template of 9 px would fit"), std::string::npos)
        << plan.notes[0];
}

TEST(DatasetGrid, ThePlanAndTheSingleJobLayTheSamePoints)
{
    TempFolder dir;
    const std::vector<std::string> paths = {dir.file("a.tif"), dir.file("b.tif")};
    writeCut(paths[0], 0, 0);
    // The negative offset puts b's top above a's, so the overlap starts at a's row 0 and ends at
    // 280, the case where clipping has to happen on the first raster's side.
    writeCut(paths[1], 50, -120);
    for (const double factor : {1.0, 2.0}) {
        SCOPED_TRACE(factor);
        PlanOptions options;
        options.factor = factor;
        options.templateWidth = options.templateHeight = 48;
        options.searchWidth = options.searchHeight = 80;
        const DatasetPlan plan = planDataset(paths, options);
        ASSERT_TRUE(plan.status.ok()) << plan.status.message;
        ASSERT_EQ(plan.pairs.size(), 1u);
        TiePointJob job;
        job.first = {paths[0], "CFZImage_GDAL", factor};
        job.second = {paths[1], "CFZImage_GDAL", factor};
        job.settings.templateWidth = job.settings.templateHeight = 48;
        job.settings.searchWidth = job.settings.searchHeight = 80;
        // Just the laid points are compared, so no model is fitted that could fail or sort points
        // out.
        job.settings.model = ModelKind::none;
        const TiePointResult single = runTiePointJob(job);
        ASSERT_TRUE(single.status.ok()) << single.status.message;
        ASSERT_EQ(single.points.size(), 100u);
        ASSERT_EQ(plan.pairs[0].points.size(), 100u);
        for (std::size_t i = 0; i < single.points.size(); ++i) {
            // Exact equality is asked for: the two routes have to compute the grid in the same
            // way, as a plan's points stand in for those a single job would lay itself.
            EXPECT_EQ(single.points[i].x1, plan.pairs[0].points[i][0]);
            EXPECT_EQ(single.points[i].y1, plan.pairs[0].points[i][1]);
        }
    }
}

}  // namespace
}  // namespace fz
