// The joint adjustment on records made from a known truth: tiles whose
// recorded geotransforms are off by known shifts, tie points placed where the
// true geotransforms put one world point on both tiles.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gdal.h>
#include <gdal_alg.h>
#include <gdal_utils.h>
#include <sstream>

#include "FZAdjust.h"
#include "TestRasters.h"

namespace fz {
namespace {

// Tiles are 400 px square. With mosaic's step of three quarters of a side, direct neighbours lie
// 300 px apart and share a strip 100 px wide; tiles two steps apart share nothing.
constexpr int side = 400;
// Map units per pixel. A recorded origin that is off by 2 px is therefore off by 1 map unit, and
// the tests convert between pixel and map shifts with this factor.
constexpr double pixel = 0.5;

// The truth and the fault injected into it are kept apart: recordsOf places tie points from x and
// y alone, while infoOf adds the error to the geotransform. A correct adjustment thus finds a
// shift of minus the error.
struct Tile {
    double x = 0, y = 0;           ///< True map origin (top left).
    double errorX = 0, errorY = 0;  ///< What the recorded origin adds, pixels.
};

/// Tiles of a mosaic: `columns` x `rows`, overlapping by a quarter, the first
/// true, the others off by 1 to 3 px; `gap` moves the whole mosaic away.
std::vector<Tile> mosaic(int columns, int rows, unsigned seed, double gap = 0)
{
    // The seed fixes the generator's sequence, but the standard leaves the distributions'
    // algorithms to the library, so the errors may differ between standard libraries. The tests
    // should rely on the 1 to 3 px range, not on particular values.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> size(1, 3);
    std::bernoulli_distribution sign;
    std::vector<Tile> tiles;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            // Tiles are numbered row by row, so in a 3 x 3 mosaic tile 4 is the centre and tile 5
            // its right neighbour. The step is 150 map units and rows run south: row 1, column 2
            // has its true origin at (gap + 300, -150).
            Tile t{gap + c * side * 0.75 * pixel, -r * side * 0.75 * pixel, 0, 0};
            // The first tile keeps zero error because most tests hold it fixed as the reference;
            // the others can then be compared with the truth directly.
            if (!tiles.empty()) {
                t.errorX = (sign(random) ? 1 : -1) * size(random);
                t.errorY = (sign(random) ? 1 : -1) * size(random);
            }
            tiles.push_back(t);
        }
    return tiles;
}

// Gives the raster the description the adjustment would read from a file, with the wrong origin in
// it. The name built from the index must stay "tileN.tif", since settingsFor's default reference
// and several expected messages name tiles that way.
RasterInfo infoOf(const Tile& t, std::size_t index)
{
    RasterInfo info;
    info.path = "tile" + std::to_string(index) + ".tif";
    info.width = info.height = side;
    info.georeferenced = true;
    // GDAL's order: origin x, pixel width, rotation, origin y, rotation, pixel height. Rows grow
    // downwards while map y grows upwards, hence the minus on errorY: an errorY of 2 px puts the
    // recorded origin 1 map unit too far south.
    info.geotransform = {500000 + t.x + t.errorX * pixel, pixel, 0,
                         5000000 + t.y - t.errorY * pixel, 0, -pixel};
    return info;
}

/// The plan and the run's records of `tiles`: every pair that overlaps, a
/// grid of points over the overlap, each matched where the truth puts it
/// (plus noise of `noise` px, which the records give as its sigma).
struct Records {
    DatasetPlan plan;
    DatasetResult result;
};

Records recordsOf(const std::vector<Tile>& tiles, double noise = 0, unsigned seed = 7)
{
    std::mt19937 random(seed);
    // A normal distribution needs a standard deviation above zero, so 1 stands in when there is no
    // noise; in that case nothing is drawn from it.
    std::normal_distribution<double> error(0, noise > 0 ? noise : 1);
    Records out;
    out.plan.status = {};
    for (std::size_t i = 0; i < tiles.size(); ++i)
        out.plan.rasters.push_back(infoOf(tiles[i], i));
    for (std::size_t a = 0; a < tiles.size(); ++a)
        for (std::size_t b = a + 1; b < tiles.size(); ++b) {
            PairResult pair;
            pair.first = a;
            pair.second = b;
            pair.result.status = {};
            // Offset of tile b from tile a in pixels, taken from the true origins. The sign of dy
            // turns from map to row direction: a right neighbour has (300, 0), the tile below has
            // (0, 300).
            const double dx = (tiles[b].x - tiles[a].x) / pixel,
                         dy = -(tiles[b].y - tiles[a].y) / pixel;
            // The overlap in a's pixels, kept 10 px away from its borders. For dx = 300 the
            // columns run from 310 to 390; for dx = -300, a neighbour down and to the left, from
            // 10 to 90.
            const double x0 = std::max(0.0, dx) + 10, x1 = std::min<double>(side, side + dx) - 10;
            const double y0 = std::max(0.0, dy) + 10, y1 = std::min<double>(side, side + dy) - 10;
            // Tiles two steps apart have dx = 600, which gives x0 = 610 and x1 = 390, so they form
            // no pair. Diagonal neighbours do overlap and stay: a 3 x 3 mosaic has 6 horizontal, 6
            // vertical and 8 diagonal pairs, 20 in all.
            if (x1 <= x0 || y1 <= y0)
                continue;
            // The grid includes both ends of the range, which is why the step divides by 7. Each
            // pair gets 64 points, a number that the ground control test counts on.
            for (int i = 0; i < 8; ++i)
                for (int j = 0; j < 8; ++j) {
                    TiePointRecord r;
                    r.x1 = x0 + (x1 - x0) * i / 7;
                    r.y1 = y0 + (y1 - y0) * j / 7;
                    // The same world point seen from tile b: with dx = 300, column 310 of a is
                    // column 10 of b. The recorded errors play no part here, and noise goes into
                    // the second tile's coordinates alone.
                    r.x2 = r.x1 - dx + (noise > 0 ? error(random) : 0);
                    r.y2 = r.y1 - dy + (noise > 0 ? error(random) : 0);
                    // Without noise the sigmas stay at the record's default, so exact points carry
                    // no claim about their accuracy.
                    if (noise > 0)
                        r.sigmaX = r.sigmaY = noise;
                    r.status = PointStatus::accepted;
                    pair.result.points.push_back(r);
                }
            out.result.pairs.push_back(pair);
        }
    out.result.status = {};
    return out;
}

/// Root mean square, over the tiles, of the correction's miss of the error.
double missOf(const AdjustResult& adjusted, const std::vector<Tile>& tiles)
{
    // Shift and error are added, not subtracted, because a perfect correction is the error's
    // negative: an error of 2 px with a shift of -1.9 px leaves a miss of 0.1 px.
    double sum = 0;
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        const RasterCorrection& c = adjusted.rasters[i];
        sum += std::pow(c.shiftX + tiles[i].errorX, 2) + std::pow(c.shiftY + tiles[i].errorY, 2);
    }
    return std::sqrt(sum / static_cast<double>(tiles.size()));
}

// Tie points fix tiles only relative to one another, so something has to anchor them. The default
// names the one tile that mosaic leaves true; passing an empty list leaves the choice of anchor to
// the adjustment or to ground control.
AdjustSettings settingsFor(AdjustModel model, std::vector<std::string> references = {"tile0.tif"})
{
    AdjustSettings s;
    s.model = model;
    s.references = std::move(references);
    return s;
}

TEST(Adjust, RecoversEachTileOfAMosaicWithEveryModel)
{
    // The injected errors are pure shifts and the points exact, so the affine and projective
    // models must come down to the same translation as the shift model. The loop can therefore
    // hold them all to one tolerance.
    const auto tiles = mosaic(3, 3, 1);
    const Records records = recordsOf(tiles);
    for (AdjustModel model : {AdjustModel::shift, AdjustModel::affine, AdjustModel::projective}) {
        SCOPED_TRACE(adjustModelName(model));
        const AdjustResult adjusted =
            adjustDataset(records.plan, records.result, settingsFor(model));
        ASSERT_TRUE(adjusted.status.ok()) << adjusted.status.message;
        EXPECT_LT(missOf(adjusted, tiles), 1e-5);
        ASSERT_EQ(adjusted.components.size(), 1u);
        EXPECT_TRUE(adjusted.components[0].hasReference);
        EXPECT_TRUE(adjusted.rasters[0].fixed);
        for (const RasterCorrection& c : adjusted.rasters) {
            EXPECT_LT(c.rmsAfter, 1e-5) << c.path;
            EXPECT_GT(c.pairs, 0u);
        }
        // The map shift is the pixel shift through the geotransform, and the
        // corrected geotransform puts the true origin back.
        const RasterCorrection& c = adjusted.rasters[4];
        // The pixel shift times the pixel size gives the map shift, with the sign turned for y
        // because the pixel height is negative: a shift of (2, 2) px is (1, -1) in map units.
        EXPECT_NEAR(c.mapShiftX, c.shiftX * pixel, 1e-9);
        EXPECT_NEAR(c.mapShiftY, -c.shiftY * pixel, 1e-9);
        // Compared with the true origin and not the recorded one. For the centre tile the true x
        // is 500000 + 150, whatever error was drawn for it.
        EXPECT_NEAR(c.geotransform[0], 500000 + tiles[4].x, 1e-5);
        EXPECT_NEAR(c.geotransform[3], 5000000 + tiles[4].y, 1e-5);
        for (const PairAdjustment& p : adjusted.pairs)
            EXPECT_LT(p.rmseAfter, 1e-5);
    }
}

TEST(Adjust, NoisyPointsGiveSigmasThatCoverTheMiss)
{
    const auto tiles = mosaic(3, 3, 2);
    const Records records = recordsOf(tiles, 0.05);
    const AdjustResult adjusted =
        adjustDataset(records.plan, records.result, settingsFor(AdjustModel::shift));
    ASSERT_TRUE(adjusted.status.ok()) << adjusted.status.message;
    EXPECT_LT(missOf(adjusted, tiles), 0.02);
    // Starts at 1 because tile 0 is the fixed reference and has no estimated shift to give a sigma
    // for.
    for (std::size_t i = 1; i < tiles.size(); ++i) {
        const RasterCorrection& c = adjusted.rasters[i];
        ASSERT_TRUE(std::isfinite(c.sigmaX)) << c.path;
        // The bounds follow from averaging: noise of 0.05 px over one pair's 64 points gives 0.05
        // / 8, about 0.006 px. A sigma near 0.05 would mean that the number of points was not
        // taken into account.
        EXPECT_GT(c.sigmaX, 0.001);
        EXPECT_LT(c.sigmaX, 0.02);
        EXPECT_NEAR(c.mapSigmaX, c.sigmaX * pixel, 1e-12);
        EXPECT_LT(std::fabs(c.shiftX + tiles[i].errorX), 5 * c.sigmaX) << c.path;
        EXPECT_GT(c.rmsBefore, 1.0);
        // The noise enters x and y independently, so the length of a residual has a root mean
        // square of 0.05 times the square root of 2, about 0.071 px.
        EXPECT_NEAR(c.rmsAfter, 0.05 * std::sqrt(2.0), 0.03);
    }
}

TEST(Adjust, AWrongPairDoesNotSpreadIntoTheOthers)
{
    const auto tiles = mosaic(3, 3, 3);
    Records records = recordsOf(tiles, 0.02);
    // The pair of tiles 4 and 5 (the centre and its right neighbour) put
    // 5 px off.
    std::size_t wrong = 0;
    // recordsOf puts the lower index first, so the pair can appear only as (4, 5), not as (5, 4).
    // The index found here is used again on the adjusted pairs, which relies on the result keeping
    // the records' order.
    for (std::size_t p = 0; p < records.result.pairs.size(); ++p)
        if (records.result.pairs[p].first == 4 && records.result.pairs[p].second == 5)
            wrong = p;
    // Moving all the points by the same amount leaves the pair consistent in itself. It can be
    // recognised only by its contradiction with the other pairs that tie tiles 4 and 5 into the
    // mosaic, so this needs the redundancy of the 3 x 3 layout.
    for (TiePointRecord& r : records.result.pairs[wrong].result.points)
        r.x2 += 5;
    for (AdjustLoss loss : {AdjustLoss::huber, AdjustLoss::cauchy}) {
        AdjustSettings s = settingsFor(AdjustModel::shift);
        s.loss = loss;
        const AdjustResult adjusted = adjustDataset(records.plan, records.result, s);
        ASSERT_TRUE(adjusted.status.ok()) << adjusted.status.message;
        for (std::size_t i = 0; i < tiles.size(); ++i)
            EXPECT_LT(std::hypot(adjusted.rasters[i].shiftX + tiles[i].errorX,
                                 adjusted.rasters[i].shiftY + tiles[i].errorY),
                      0.1)
                << adjusted.rasters[i].path;
        // The whole pair has to lose weight and keep its misfit. A residual well under 5 px would
        // mean that the tiles had moved to meet the wrong points, spreading the fault to their
        // neighbours.
        EXPECT_EQ(adjusted.pairs[wrong].downweighted, adjusted.pairs[wrong].points);
        EXPECT_NEAR(adjusted.pairs[wrong].rmseAfter, 5, 0.2);
    }
}

TEST(Adjust, EachComponentOnItsOwnTheOneWithoutAReferenceFixingItsFirst)
{
    auto tiles = mosaic(2, 1, 4);
    // A gap of 100000 map units is 200000 px, far beyond a tile's side, so recordsOf finds no pair
    // between the two mosaics and they form separate components. The appended tiles get the
    // indices 2 and 3.
    for (Tile t : mosaic(2, 1, 5, 100000)) {
        t.errorX += 1;  // Its first tile is off too: held fixed, it carries that.
        tiles.push_back(t);
    }
    const Records records = recordsOf(tiles);
    const AdjustResult adjusted =
        adjustDataset(records.plan, records.result, settingsFor(AdjustModel::shift));
    ASSERT_TRUE(adjusted.status.ok()) << adjusted.status.message;
    ASSERT_EQ(adjusted.components.size(), 2u);
    EXPECT_TRUE(adjusted.components[0].hasReference);
    EXPECT_FALSE(adjusted.components[1].hasReference);
    // The indices are those of the whole dataset, not positions within the component.
    EXPECT_EQ(adjusted.components[1].rasters, (std::vector<std::size_t>{2, 3}));
    EXPECT_EQ(adjusted.components[1].fixed, (std::vector<std::size_t>{2}));
    EXPECT_TRUE(adjusted.rasters[2].fixed);
    EXPECT_FALSE(adjusted.rasters[2].note.empty());
    ASSERT_EQ(adjusted.notes.size(), 1u);
    EXPECT_NE(adjusted.notes[0].find("tile2.tif is held fixed"), std::string::npos);
    EXPECT_NEAR(adjusted.rasters[1].shiftX, -tiles[1].errorX, 1e-5);
    // Relative to its fixed first tile.
    EXPECT_NEAR(adjusted.rasters[3].shiftX, tiles[2].errorX - tiles[3].errorX, 1e-5);
    // If tile 2 is off by 1 px in x and tile 3 by 3 px, tile 3 is moved by -2 px, into line with
    // tile 2 and not with the truth. In y tile 2 has no error, so this shift is simply minus tile
    // 3's own.
    EXPECT_NEAR(adjusted.rasters[3].shiftY, tiles[2].errorY - tiles[3].errorY, 1e-5);
}

TEST(Adjust, TooFewPointsGiveASimplerModelOrNone)
{
    // In a single row, tile 0 overlaps tile 1 and tile 1 overlaps tile 2. Tile 1 keeps its full
    // grid towards tile 0, so cutting down tile 2's points leaves tile 1 enough for the affine
    // model.
    const auto tiles = mosaic(3, 1, 6);
    Records records = recordsOf(tiles);
    // Tile 2 keeps one point of its pair with tile 1 and none with tile 0;
    // a fourth raster is tied to nothing.
    for (PairResult& pair : records.result.pairs)
        if (pair.second == 2)
            pair.result.points.resize(pair.first == 1 ? 1 : 0);
    // Placed a million map units away and added to the plan after the records were made, so no
    // pair refers to it. The run must still succeed and report the raster as left without a model.
    records.plan.rasters.push_back(infoOf(Tile{1e6, 0, 0, 0}, 3));
    const AdjustResult adjusted =
        adjustDataset(records.plan, records.result, settingsFor(AdjustModel::affine));
    ASSERT_TRUE(adjusted.status.ok()) << adjusted.status.message;
    EXPECT_EQ(adjusted.rasters[1].model, AdjustModel::affine);
    // One point gives two equations, one in x and one in y. That settles the two unknowns of a
    // shift but not the six of an affine model, hence the step down, which the note has to report.
    EXPECT_EQ(adjusted.rasters[2].model, AdjustModel::shift);
    EXPECT_NE(adjusted.rasters[2].note.find("shift instead of affine"), std::string::npos);
    EXPECT_NEAR(adjusted.rasters[2].shiftX, -tiles[2].errorX, 1e-5);
    EXPECT_EQ(adjusted.rasters[3].model, AdjustModel::none);
    EXPECT_EQ(adjusted.rasters[3].points, 0u);
    EXPECT_FALSE(adjusted.rasters[3].note.empty());
}

TEST(Adjust, RefusesWhatCannotBeAdjusted)
{
    const Records good = recordsOf(mosaic(2, 1, 8));
    struct Case {
        const char* name;
        std::function<void(Records&, AdjustSettings&)> edit;
        StatusKind kind;
        const char* says;
    };
    // Each case spoils one thing in otherwise good input and names a fragment the message must
    // contain, so a refusal for some other reason does not pass. With two tiles there is a single
    // pair, and spoiling its points leaves no points at all.
    const std::vector<Case> cases = {
        {"reference not in the dataset",
         [](Records&, AdjustSettings& s) { s.references = {"elsewhere.tif"}; }, StatusKind::usage,
         "elsewhere.tif"},
        {"model none", [](Records&, AdjustSettings& s) { s.model = AdjustModel::none; },
         StatusKind::usage, "model"},
        {"loss scale", [](Records&, AdjustSettings& s) { s.lossScale = NAN; }, StatusKind::usage,
         "loss scale"},
        {"pair beyond the plan", [](Records& r, AdjustSettings&) { r.result.pairs[0].second = 9; },
         StatusKind::usage, "(0, 9)"},
        {"no accepted point",
         [](Records& r, AdjustSettings&) {
             for (auto& p : r.result.pairs[0].result.points)
                 p.status = PointStatus::outlier;
         },
         StatusKind::tooFewPoints, "accepted"},
        {"not georeferenced",
         [](Records& r, AdjustSettings&) { r.plan.rasters[1].georeferenced = false; },
         StatusKind::usage, "tile1.tif"},
        {"pixels of no size",
         [](Records& r, AdjustSettings&) { r.plan.rasters[1].geotransform[1] = 0; },
         StatusKind::usage, "not invertible"},
        {"two CRSs",
         [](Records& r, AdjustSettings&) {
             r.plan.rasters[0].crs = "EPSG:32632";
             r.plan.rasters[1].crs = "EPSG:4326";
         },
         StatusKind::usage, "CRS"},
        {"coordinates not finite",
         [](Records& r, AdjustSettings&) {
             // The points keep the status accepted, so the adjustment must look at the coordinates
             // too: a point that is not finite counts as missing, which ends in the same status as
             // having no accepted point.
             for (auto& p : r.result.pairs[0].result.points)
                 p.x2 = INFINITY;
         },
         StatusKind::tooFewPoints, "accepted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, because the edits change the records in place and would
        // otherwise pile up from one case to the next.
        Records records = good;
        AdjustSettings s = settingsFor(AdjustModel::shift);
        c.edit(records, s);
        const AdjustResult adjusted = adjustDataset(records.plan, records.result, s);
        EXPECT_EQ(adjusted.status.kind, c.kind) << adjusted.status.message;
        EXPECT_NE(adjusted.status.message.find(c.says), std::string::npos)
            << adjusted.status.message;
    }
}

/// A record accepted where the matcher gave coordinates and sigmas as given.
TiePointRecord acceptedAt(double x1, double y1, double x2, double y2, double sigma = NAN)
{
    TiePointRecord r;
    r.x1 = x1;
    r.y1 = y1;
    r.x2 = x2;
    r.y2 = y2;
    r.sigmaX = r.sigmaY = sigma;
    r.status = PointStatus::accepted;
    return r;
}

/// Every number the adjustment hands out is finite where it claims success,
/// and the report can be written whatever it holds.
void expectSound(const AdjustResult& adjusted)
{
    // The report is written before the status is looked at, so writing must succeed for refused
    // adjustments as well. The numbers are checked only on success. Sigmas are not among them,
    // since they may be unknown, as the report test shows.
    std::ostringstream report;
    EXPECT_TRUE(writeAdjustReport(report, adjusted).ok());
    if (!adjusted.status.ok())
        return;
    for (const RasterCorrection& c : adjusted.rasters) {
        for (double v : {c.shiftX, c.shiftY, c.mapShiftX, c.mapShiftY, c.rmsBefore, c.rmsAfter})
            EXPECT_TRUE(std::isfinite(v)) << c.path;
        for (double v : c.h)
            EXPECT_TRUE(std::isfinite(v)) << c.path;
    }
}

TEST(Adjust, SurvivesHostileRecords)
{
    const auto tiles = mosaic(3, 1, 13);
    // The rasters are files, so that another spelling of one can name it.
    const fztest::TempFolder dir;
    Records good = recordsOf(tiles);
    // A single newline is enough content: the files have to exist so that paths can be compared on
    // disk, but the adjustment works from the records and not from pixels.
    for (RasterInfo& info : good.plan.rasters) {
        info.path = dir.file(info.path);
        std::ofstream(info.path).put('\n');
    }
    const std::string first = good.plan.rasters[0].path;
    // The folder must exist because a path such as sub/.././tile0.tif is resolved on disk
    // component by component.
    std::filesystem::create_directories(dir.file("sub"));
    std::filesystem::create_symlink(first, dir.file("link.tif"));
    // Some edits leave the truth recoverable (the good points still tie every
    // tile); the others must be refused with the status given.
    const bool recovers = true;
    // Where recovers is set, the correction of all the tiles is compared with the truth. Otherwise
    // kind gives the expected status, which may still be ok: a raster with far-off georeferencing
    // does not stop the run, but its own correction is not judged.
    struct Case {
        const char* name;
        std::function<void(Records&, AdjustSettings&)> edit;
        bool recovers;
        StatusKind kind;
    };
    const double huge = 1e300;
    const std::vector<Case> cases = {
        {"NaN and infinite points among good ones",
         [](Records& r, AdjustSettings&) {
             auto& points = r.result.pairs[0].result.points;
             points.push_back(acceptedAt(NAN, 10, 10, 10));
             points.push_back(acceptedAt(10, INFINITY, 10, 10));
             points.push_back(acceptedAt(10, 10, -INFINITY, NAN));
         },
         recovers, StatusKind::ok},
        {"sigmas not finite, negative or zero",
         [](Records& r, AdjustSettings&) {
             // The five values are dealt out in turn over all 64 points, so not one point of this
             // pair has a usable sigma. The tie between tiles 0 and 1 must then hold on the
             // coordinates alone, without the points being dropped.
             const double sigmas[] = {NAN, INFINITY, -1, 0, -INFINITY};
             auto& points = r.result.pairs[0].result.points;
             for (std::size_t i = 0; i < points.size(); ++i)
                 points[i].sigmaX = points[i].sigmaY = sigmas[i % 5];
         },
         recovers, StatusKind::ok},
        {"an empty record and a pair with no points",
         [](Records& r, AdjustSettings&) {
             r.result.pairs[0].result.points.push_back(TiePointRecord{});
             PairResult empty;
             // This pair names its rasters in descending order and joins tiles 0 and 2, which do
             // not overlap, so it must neither break the run nor tie anything.
             empty.first = 2;
             empty.second = 0;
             r.result.pairs.push_back(empty);
         },
         recovers, StatusKind::ok},
        {"the same pair twice",
         [](Records& r, AdjustSettings&) { r.result.pairs.push_back(r.result.pairs[0]); },
         recovers, StatusKind::ok},
        {"a reference named twice",
         [&](Records&, AdjustSettings& s) { s.references = {first, first}; }, recovers,
         StatusKind::ok},
        {"a reference spelled differently",
         [&](Records&, AdjustSettings& s) {
             s.references = {dir.path() + "/sub/.././/tile0.tif", dir.file("link.tif")};
         },
         recovers, StatusKind::ok},
        {"huge coordinates among good points",
         [huge](Records& r, AdjustSettings&) {
             auto& points = r.result.pairs[0].result.points;
             // Finite values, so a test for NaN or infinity lets them through, but 1e300 squared
             // overflows a double.
             points.push_back(acceptedAt(huge, huge, -huge, huge));
             // A narrower miss: 1e154 squared is 1e308 and still fits, while the sum of two such
             // squares does not. The sigma of 1e-300 would also give a weight, one over its
             // square, beyond the range of a double.
             points.push_back(acceptedAt(1e154, 1e154, 0, 0, 1e-300));
             // Right, but with sigmas that would set every other point's.
             for (double sigma : {1e300, 1e200, 1e-300}) {
                 // Copies of a correct point, so the coordinates agree with the rest and the
                 // sigmas alone are extreme. Inverse-square weights would underflow to 0 for 1e300
                 // and overflow for 1e-300. Pushing an element of the vector onto itself is
                 // allowed, even when it reallocates.
                 points.push_back(points[0]);
                 points.back().sigmaX = points.back().sigmaY = sigma;
             }
         },
         recovers, StatusKind::ok},
        {"a raster whose georeferencing is far off the others'",
         [huge](Records& r, AdjustSettings&) { r.plan.rasters[2].geotransform[3] = huge; },
         !recovers, StatusKind::ok},
        {"a ground control point far off its raster",
         [&](Records&, AdjustSettings& s) {
             s.control.push_back({first, 10, 10, huge, 0, 0.5});
         },
         !recovers, StatusKind::usage},
        {"a geotransform of sliver pixels",
         [](Records& r, AdjustSettings&) { r.plan.rasters[1].geotransform[2] = -3.5e305; },
         !recovers, StatusKind::usage},
        {"a geotransform of pixels 1e150 long, square",
         [](Records& r, AdjustSettings&) {
             // The determinant is about -7e302, finite and not zero, so a plain test for
             // invertibility would accept this geotransform; it has to be refused all the same.
             r.plan.rasters[1].geotransform[2] = 1.7e153;
             r.plan.rasters[1].geotransform[4] = 4.1e149;
         },
         !recovers, StatusKind::usage},
        {"no pairs", [](Records& r, AdjustSettings&) { r.result.pairs.clear(); }, !recovers,
         StatusKind::tooFewPoints},
        {"no rasters",
         [](Records& r, AdjustSettings&) {
             // The pairs go too, since they refer to rasters by index and would otherwise point
             // beyond the empty plan, which is a different case.
             r.plan.rasters.clear();
             r.result.pairs.clear();
         },
         !recovers, StatusKind::usage},
        {"a pair of one raster with itself",
         [](Records& r, AdjustSettings&) { r.result.pairs[0].second = r.result.pairs[0].first; },
         !recovers, StatusKind::usage},
        {"only huge points",
         [huge](Records& r, AdjustSettings&) {
             for (auto& pair : r.result.pairs)
                 for (auto& p : pair.result.points)
                     p = acceptedAt(huge, -huge, huge, huge);
         },
         !recovers, StatusKind::tooFewPoints},
        {"huge geotransforms",
         [huge](Records& r, AdjustSettings&) {
             for (RasterInfo& info : r.plan.rasters) {
                 // The determinant, 1e290 times 1e290, overflows to infinity, although each entry
                 // is finite.
                 info.geotransform[0] = huge;
                 info.geotransform[1] = info.geotransform[5] = 1e290;
             }
         },
         !recovers, StatusKind::usage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Records records = good;
        // The reference has to be the full path, because the plan's names were moved into the
        // temporary folder and the default "tile0.tif" no longer matches.
        AdjustSettings s = settingsFor(AdjustModel::affine, {first});
        c.edit(records, s);
        const AdjustResult adjusted = adjustDataset(records.plan, records.result, s);
        expectSound(adjusted);
        if (c.recovers) {
            ASSERT_TRUE(adjusted.status.ok()) << adjusted.status.message;
            EXPECT_LT(missOf(adjusted, tiles), 1e-4);
            // Naming the reference twice, or through other spellings and a symbolic link, must
            // still come down to one fixed raster, index 0.
            EXPECT_EQ(adjusted.components.at(0).fixed, (std::vector<std::size_t>{0}));
        } else {
            EXPECT_EQ(adjusted.status.kind, c.kind) << adjusted.status.message;
        }
        // Tile 1 keeps its good points to tile 0 wherever the adjustment runs.
        if (c.kind == StatusKind::ok) {
            EXPECT_LT(std::hypot(adjusted.rasters.at(1).shiftX + tiles[1].errorX,
                                 adjusted.rasters.at(1).shiftY + tiles[1].errorY),
                      1e-4);
        }
    }
}

/// The tiles of `tiles` written as rasters of one texture, two bands, 0 as
/// nodata, with their recorded geotransforms; the records' plan names them.
Records writtenTiles(const fztest::TempFolder& dir, const std::vector<Tile>& tiles)
{
    // The tie points come from recordsOf and not from the images. All tiles get the same pixels,
    // since the texture is read at the tile's own x and y, so matching neighbouring images would
    // not reproduce these records.
    Records records = recordsOf(tiles);
    fztest::RasterLayout layout{side, side, 2, GDT_Byte, false, 0.0};
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        RasterInfo& info = records.plan.rasters[i];
        info.path = dir.file(info.path);
        fztest::writeRaster(info.path, layout, [](int band, int x, int y) {
            return 1 + (fztest::texture(x, y) + band * 40) % 250;
        });
        // The file is opened again for update to store the recorded, wrong geotransform; closing
        // it is what makes sure the change reaches the disk before a test reads the file.
        GDALDatasetH dataset = GDALOpen(info.path.c_str(), GA_Update);
        GDALSetGeoTransform(dataset, info.geotransform.data());
        GDALClose(dataset);
    }
    return records;
}

// Ties the dataset's lifetime to a scope, so that a failed ASSERT, which returns early, still
// closes it. One object stands for one handle and should not be copied, because the destructor
// closes the handle.
struct Opened {
    GDALDatasetH dataset = nullptr;
    explicit Opened(const std::string& path) : dataset(GDALOpen(path.c_str(), GA_ReadOnly)) {}
    ~Opened() { GDALClose(dataset); }
    std::array<double, 6> geotransform() const
    {
        std::array<double, 6> g{};
        EXPECT_EQ(GDALGetGeoTransform(dataset, g.data()), CE_None);
        return g;
    }
    int checksum(int band) const
    {
        // Runs over the whole band at its own size, so two equal checksums stand for equal pixel
        // content. GDAL numbers bands from 1.
        GDALRasterBandH b = GDALGetRasterBand(dataset, band);
        return GDALChecksumImage(b, 0, 0, GDALGetRasterBandXSize(b), GDALGetRasterBandYSize(b));
    }
};

TEST(AdjustOutputs, CorrectedRastersCarryTheCorrectionWithoutResampling)
{
    fztest::TempFolder dir;
    const auto tiles = mosaic(3, 2, 9);
    const Records records = writtenTiles(dir, tiles);
    const std::size_t tile = 4;
    const Opened original(records.plan.rasters[tile].path);
    struct Case {
        const char* name;
        AdjustModel model;
        CorrectOptions options;
    };
    // The georeference mode is tried with each model, since the way a correction can be stored
    // depends on it; the warp uses nearest neighbour, which copies source values instead of
    // blending them.
    const std::vector<Case> cases = {
        {"shift VRT", AdjustModel::shift, {CorrectMode::georeference, "VRT", "cubic"}},
        {"affine GTiff", AdjustModel::affine, {CorrectMode::georeference, "GTiff", "cubic"}},
        {"projective VRT", AdjustModel::projective, {CorrectMode::georeference, "VRT", "cubic"}},
        {"shift warp", AdjustModel::shift, {CorrectMode::warp, "VRT", "near"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AdjustResult adjusted =
            adjustDataset(records.plan, records.result,
                          settingsFor(c.model, {records.plan.rasters[0].path}));
        ASSERT_TRUE(adjusted.status.ok()) << adjusted.status.message;
        const RasterCorrection& correction = adjusted.rasters[tile];
        const std::string path = dir.file(std::string("out/") + c.name);
        // The folder is made first because the writer does not create it, as the failed-write test
        // expects. The output names carry no extension, so the driver must come from the options.
        std::filesystem::create_directories(dir.file("out"));
        ASSERT_TRUE(writeCorrectedRaster(path, records.plan, adjusted, tile, c.options).ok());
        const Opened out(path);
        ASSERT_NE(out.dataset, nullptr);
        ASSERT_EQ(GDALGetRasterCount(out.dataset), 2);
        EXPECT_EQ(GDALGetRasterNoDataValue(GDALGetRasterBand(out.dataset, 2), nullptr), 0);
        if (c.options.mode == CorrectMode::warp) {
            // The original lattice and pixel size, moved by the correction:
            // whole pixels of nearest-neighbour resampling.
            const auto g = out.geotransform();
            const auto o = original.geotransform();
            EXPECT_DOUBLE_EQ(g[1], o[1]);
            const double columns = (g[0] - o[0]) / o[1];
            EXPECT_NEAR(columns, std::round(columns), 1e-6);
            // Allows 400 to 402 columns: moving the tile by a fraction of a pixel on an unchanged
            // lattice can make it touch an extra column.
            EXPECT_NEAR(GDALGetRasterXSize(out.dataset), side + 1, 1);
            continue;
        }
        // In georeference mode the pixels must come through untouched, so the checksums have to be
        // equal. The warp case has left the loop before this point.
        for (int band = 1; band <= 2; ++band)
            EXPECT_EQ(out.checksum(band), original.checksum(band));
        if (c.model == AdjustModel::projective) {
            // The six numbers of a geotransform can express an affine mapping at most, so a
            // projective correction travels as ground control points and the file must report no
            // geotransform beside them.
            EXPECT_EQ(GDALGetGCPCount(out.dataset), 25);
            std::array<double, 6> g{};
            EXPECT_NE(GDALGetGeoTransform(out.dataset, g.data()), CE_None);
            continue;
        }
        const auto g = out.geotransform();
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(g[i], correction.geotransform[i], 1e-9);
        EXPECT_NEAR(g[0], 500000 + tiles[tile].x, 1e-4);
    }
}

TEST(AdjustOutputs, AFailedWriteLeavesNothingAndABadRequestIsRefused)
{
    fztest::TempFolder dir;
    const Records records = writtenTiles(dir, mosaic(2, 1, 10));
    // With no reference named, the component's first raster is held fixed, so there is a valid
    // result for the writers to work on.
    const AdjustResult adjusted =
        adjustDataset(records.plan, records.result, settingsFor(AdjustModel::shift, {}));
    ASSERT_TRUE(adjusted.status.ok()) << adjusted.status.message;
    EXPECT_EQ(writeCorrectedRaster(dir.file("none/x.vrt"), records.plan, adjusted, 1, {}).kind,
              StatusKind::cannotWrite);
    EXPECT_FALSE(std::filesystem::exists(dir.file("none")));
    EXPECT_EQ(writeAdjustPicture(dir.file("none/x.png"), records.plan, records.result, adjusted,
                                 {})
                  .kind,
              StatusKind::cannotWrite);
    EXPECT_FALSE(std::filesystem::exists(dir.file("none")));
    ASSERT_TRUE(
        writeAdjustPicture(dir.file("x.png"), records.plan, records.result, adjusted, {}).ok());
    EXPECT_GT(std::filesystem::file_size(dir.file("x.png")), 1000u);
    // The plan has two rasters, so index 7 is out of range and counts as a wrong request, unlike
    // the missing folder above, which is a failure to write.
    EXPECT_EQ(writeCorrectedRaster(dir.file("x.vrt"), records.plan, adjusted, 7, {}).kind,
              StatusKind::usage);
    CorrectOptions png;
    png.format = "PNG";
    EXPECT_EQ(writeCorrectedRaster(dir.file("x.png"), records.plan, adjusted, 1, png).kind,
              StatusKind::usage);
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.vrt")));

    // Corrections of a result made by hand whose footprints are no map box.
    for (const std::array<double, 9>& h :
         {std::array<double, 9>{1e308, 0, 1e308, 0, 1, 0, 0, 0, 1},
          std::array<double, 9>{NAN, 0, 0, 0, 1, 0, 0, 0, 1}}) {
        // Only the correction matrix of raster 1 is replaced. With 1e308 as both scale and offset,
        // x = 1 already gives 2e308, which overflows to infinity; the second matrix carries a NaN
        // into the footprint.
        AdjustResult hostile = adjusted;
        hostile.rasters[1].h = h;
        EXPECT_EQ(writeAdjustPicture(dir.file("y.png"), records.plan, records.result, hostile, {})
                      .kind,
                  StatusKind::usage);
        EXPECT_FALSE(std::filesystem::exists(dir.file("y.png")));
    }
}

TEST(AdjustOutputs, TheReportHoldsEveryRasterAndPairAndNullForWhatIsUnknown)
{
    const Records records = recordsOf(mosaic(2, 1, 11));
    AdjustSettings s = settingsFor(AdjustModel::shift);
    s.computeSigma = false;
    const AdjustResult adjusted = adjustDataset(records.plan, records.result, s);
    std::ostringstream out;
    ASSERT_TRUE(writeAdjustReport(out, adjusted).ok());
    const std::string json = out.str();
    // JSON has no NaN, so sigmas that were not computed appear as null. The keys are compared as
    // plain text, which makes the spacing and the order of the fields part of what is expected.
    for (const char* key : {"\"solver\"", "{\"rasters\": [0, 1], \"fixed\": [0]",
                            "\"has_reference\": true", "\"path\": \"tile1.tif\"",
                            "\"sigma_px\": [null, null]", "\"rmse_before_px\"", "\"notes\": []"})
        EXPECT_NE(json.find(key), std::string::npos) << key << "\n" << json;
}

TEST(AdjustGroundControl, PointsFromACsvOrAVrtHoldAComponentWithoutAReference)
{
    fztest::TempFolder dir;
    auto tiles = mosaic(3, 1, 12);
    tiles[0].errorX = 1.5;  // Every tile off, the first too: only the map can tell.
    tiles[0].errorY = -2.5;
    const Records records = writtenTiles(dir, tiles);
    // Where the truth puts pixel (x, y) of tile i.
    auto truth = [&](std::size_t i, double x, double y) {
        // Uses the true origin without the recorded error. For tile 2, whose true x is 300 map
        // units along, pixel (40, 40) lies at (500320, 4999980).
        return std::array<double, 2>{500000 + tiles[i].x + x * pixel,
                                     5000000 + tiles[i].y - y * pixel};
    };
    // Tile 0's points in a CSV naming it relative to the CSV's folder; tile
    // 2's in a VRT carrying them as GCPs.
    std::string csv = "raster,pixel,line,map_x,map_y,sigma\n";
    for (auto [x, y] : {std::array<double, 2>{50, 60}, {350, 80}, {200, 340}}) {
        const auto m = truth(0, x, y);
        char line[160];
        std::snprintf(line, sizeof line, "tile0.tif,%g,%g,%.6f,%.6f,0.1\n", x, y, m[0], m[1]);
        csv += line;
    }
    fztest::writeText(dir.file("control.csv"), csv);
    std::vector<std::string> args = {"-of", "VRT"};
    for (auto [x, y] : {std::array<double, 2>{40, 40}, {360, 50}, {100, 350}, {300, 300}}) {
        const auto m = truth(2, x, y);
        for (double v : {x, y, m[0], m[1]})
            args.push_back(std::to_string(v));
        // The option has to come before its four values, pixel, line, map x and map y, which were
        // just appended; inserting it four places from the end puts it there.
        args.insert(args.end() - 4, "-gcp");
    }
    std::vector<char*> argv;
    // The pointers are taken once args is complete, because further insertions could move the
    // strings and leave the pointers dangling. GDAL expects the list to end with a null pointer.
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    GDALTranslateOptions* options = GDALTranslateOptionsNew(argv.data(), nullptr);
    GDALDatasetH source = GDALOpen(records.plan.rasters[2].path.c_str(), GA_ReadOnly);
    // Closing the translated dataset is what writes the VRT to disk. It refers to the source tile,
    // and that is how the reader can tell which raster the points are on.
    GDALClose(GDALTranslate(dir.file("control.vrt").c_str(), source, options, nullptr));
    GDALClose(source);
    GDALTranslateOptionsFree(options);

    AdjustSettings s = settingsFor(AdjustModel::shift, {});
    ASSERT_TRUE(readGroundControl(dir.file("control.csv"), s.control).ok());
    ASSERT_TRUE(readGroundControl(dir.file("control.vrt"), s.control).ok());
    // The second read appends to the list and does not replace it: three points from the CSV, then
    // four from the VRT, so index 3 is the VRT's first.
    ASSERT_EQ(s.control.size(), 7u);
    EXPECT_TRUE(std::filesystem::equivalent(s.control[0].raster, records.plan.rasters[0].path));
    EXPECT_TRUE(std::filesystem::equivalent(s.control[3].raster, records.plan.rasters[2].path));
    const AdjustResult adjusted = adjustDataset(records.plan, records.result, s);
    ASSERT_TRUE(adjusted.status.ok()) << adjusted.status.message;
    ASSERT_EQ(adjusted.components.size(), 1u);
    // The control points take the place of a fixed raster, so even tile 0 may move. This is what
    // lets the miss be small for all three tiles, the first being off by (1.5, -2.5) px.
    EXPECT_TRUE(adjusted.components[0].fixed.empty());
    EXPECT_EQ(adjusted.components[0].controlPoints, 7u);
    EXPECT_LT(missOf(adjusted, tiles), 1e-3);
    // Tile 0 overlaps only tile 1, which gives the 64 tie points; its own three control points are
    // counted on top.
    EXPECT_EQ(adjusted.rasters[0].points, 64u + 3u);
}

TEST(AdjustGroundControl, ARastersOwnGcpsAreOnItWhateverSidecarsItLists)
{
    // GDAL lists a raster's sidecars after it: only a VRT's second file is
    // the raster its GCPs are on.
    fztest::TempFolder dir;
    const Records records = writtenTiles(dir, mosaic(1, 1, 14));
    const std::string gcps = dir.file("gcps.tif");
    std::vector<std::string> args = {"-of", "GTiff", "-gcp", "1", "2", "500000", "5000000"};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    GDALTranslateOptions* options = GDALTranslateOptionsNew(argv.data(), nullptr);
    GDALDatasetH source = GDALOpen(records.plan.rasters[0].path.c_str(), GA_ReadOnly);
    GDALClose(GDALTranslate(gcps.c_str(), source, options, nullptr));
    GDALClose(source);
    GDALTranslateOptionsFree(options);
    // Written after the translation so that GDAL lists a second file beside the GeoTIFF. Its
    // content is empty, and the point must still be assigned to gcps.tif and not to the sidecar.
    fztest::writeText(gcps + ".aux.xml", "<PAMDataset></PAMDataset>\n");

    std::vector<GroundControlPoint> points;
    ASSERT_TRUE(readGroundControl(gcps, points).ok());
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].raster, gcps);
}

TEST(AdjustGroundControl, RefusesAFileThatDoesNotParseAndAPointOffTheDataset)
{
    fztest::TempFolder dir;
    struct Case {
        const char* text;
        StatusKind kind;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"raster,pixel,line,map_x\nt.tif,1,2,3\n", StatusKind::usage, "map_y"},
        {"raster,pixel,line,map_x,map_y\nt.tif,1,2,x,4\n", StatusKind::usage, ":2:"},
        {"raster,pixel,line,map_x,map_y\n", StatusKind::usage, "no ground control point"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        fztest::writeText(dir.file("bad.csv"), c.text);
        std::vector<GroundControlPoint> points;
        const Status read = readGroundControl(dir.file("bad.csv"), points);
        EXPECT_EQ(read.kind, c.kind);
        EXPECT_NE(read.message.find(c.says), std::string::npos) << read.message;
        // A failed read must leave the caller's list as it was, since callers collect several
        // files into one list.
        EXPECT_TRUE(points.empty());
    }
    std::vector<GroundControlPoint> points;
    fztest::writeText(dir.file("not.vrt"), "<VRTDataset");
    EXPECT_EQ(readGroundControl(dir.file("not.vrt"), points).kind, StatusKind::usage);
    EXPECT_EQ(readGroundControl(dir.file("missing.csv"), points).kind, StatusKind::notFound);

    const Records records = recordsOf(mosaic(2, 1, 13));
    AdjustSettings s = settingsFor(AdjustModel::shift);
    // The reader knows nothing of the dataset, so a point on a raster outside it is found only
    // when the adjustment matches control points to the plan.
    s.control = {{"elsewhere.tif", 1, 2, 3, 4, 0.5}};
    const AdjustResult adjusted = adjustDataset(records.plan, records.result, s);
    EXPECT_EQ(adjusted.status.kind, StatusKind::usage);
    EXPECT_NE(adjusted.status.message.find("elsewhere.tif"), std::string::npos);
}

const char* const orthophoto = "/usr/lib/R/site-library/rgdal/pictures/SP27GTIF.TIF";

/// The window (x, y, 280, 360) of the orthophoto as `path`, its
/// geotransform moved by (dx, dy) of its pixels.
void cutTile(const std::string& path, int x, int y, double dx, double dy)
{
    GDALDatasetH source = GDALOpen(orthophoto, GA_ReadOnly);
    // An ASSERT in a helper returns from the helper alone, so the calling test goes on after a
    // failure here and reports its own failures later.
    ASSERT_NE(source, nullptr);
    const std::string window[] = {std::to_string(x), std::to_string(y), "280", "360"};
    const char* argv[] = {"-of", "GTiff", "-srcwin", window[0].c_str(), window[1].c_str(),
                          window[2].c_str(), window[3].c_str(), nullptr};
    GDALTranslateOptions* options = GDALTranslateOptionsNew(const_cast<char**>(argv), nullptr);
    GDALDatasetH made = GDALTranslate(path.c_str(), source, options, nullptr);
    GDALTranslateOptionsFree(options);
    GDALClose(source);
    ASSERT_NE(made, nullptr);
    double gt[6];
    GDALGetGeoTransform(made, gt);
    // The shift is given in pixels and scaled by the raster's own pixel size. With a negative
    // gt[5], as in a north-up raster, a positive dy moves the origin south, the same convention as
    // in infoOf.
    gt[0] += dx * gt[1];
    gt[3] += dy * gt[5];
    GDALSetGeoTransform(made, gt);
    GDALClose(made);
}

TEST(AdjustRealTiles, ATileWithOneWrongPairStaysWithinATenthOfAPixel)
{
    if (!std::filesystem::exists(orthophoto))
        GTEST_SKIP() << orthophoto << " is not installed (package r-cran-rgdal)";
    GDALAllRegister();
    fztest::TempFolder dir;
    std::mt19937 random(5);
    std::uniform_real_distribution<double> size(1, 3);
    std::vector<std::string> paths;
    std::vector<std::array<double, 2>> errors;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            std::array<double, 2> e{0, 0};
            if (!paths.empty())
                e = {size(random) * (random() % 2 ? 1 : -1), size(random) * (random() % 2 ? 1 : -1)};
            paths.push_back(dir.file("r" + std::to_string(r) + "c" + std::to_string(c) + ".tif"));
            // Windows of 280 x 360 px at steps of 210 and 290 px overlap by 70 px both ways. The
            // last one ends at column 720 and row 960, so the source image must be at least that
            // large.
            cutTile(paths.back(), 20 + c * 210, 20 + r * 290, e[0], e[1]);
            errors.push_back(e);
        }
    const DatasetPlan plan = planDataset(paths, PlanOptions{});
    ASSERT_TRUE(plan.status.ok()) << plan.status.message;
    // Unlike the synthetic tests, the tie points here come from matching real pixels, so the
    // tolerance of 0.1 px covers matching errors as well as the adjustment.
    DatasetResult result = runDataset(plan, DatasetJob{});
    ASSERT_TRUE(result.status.ok()) << result.status.message;
    // The pair of the centre tile and its right neighbour, every point of it
    // 5 px off.
    bool found = false;
    for (PairResult& pair : result.pairs)
        if (pair.first == 4 && pair.second == 5) {
            found = true;
            for (TiePointRecord& r : pair.result.points)
                r.x2 += 5;
        }
    // Without this check, a run that produced no pair (4, 5) would leave the records unspoiled and
    // the test would pass without trying anything.
    ASSERT_TRUE(found);
    for (AdjustLoss loss : {AdjustLoss::huber, AdjustLoss::cauchy}) {
        AdjustSettings s = settingsFor(AdjustModel::shift, {paths[0]});
        s.loss = loss;
        const AdjustResult adjusted = adjustDataset(plan, result, s);
        ASSERT_TRUE(adjusted.status.ok()) << adjusted.status.message;
        for (std::size_t i = 0; i < paths.size(); ++i)
            EXPECT_LT(std::hypot(adjusted.rasters[i].shiftX + errors[i][0],
                                 adjusted.rasters[i].shiftY + errors[i][1]),
                      0.1)
                << paths[i];
    }
}

}  // namespace
}  // namespace fz
