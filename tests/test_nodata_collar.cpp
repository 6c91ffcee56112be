// Windows that reach a nodata collar match on their valid pixels: two crops
// of a real Landsat 7 band, the second with a collar declared nodata and the
// guess off by a fraction of a pixel, against the same crops without it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gdal.h>
#include <gtest/gtest.h>

#include "FZTiePoints.h"
#include "TestRasters.h"
#include "testsupport/LandsatScene.h"

using namespace fztest;

namespace {

constexpr int side = 300, collarWidth = 30;
/// Where the crops start in the scene: the truth is x2 = x1 - 20, y2 = y1 - 15.
constexpr int firstX = 20, firstY = 20, secondX = 40, secondY = 35;

/// Writes the side x side crop at (x, y) of the scene's band 1; with a
/// collar, its outer collarWidth pixels are 0, declared nodata, and the rest at
/// least 1.
bool writeCrop(const std::string& path, int x, int y, bool collar)
{
    GDALAllRegister();
    GDALDatasetH scene = GDALOpen(fz::testing::landsatScenePath, GA_ReadOnly);
    if (scene == nullptr)
        return false;
    std::vector<std::uint8_t> pixels(std::size_t(side) * side);
    const bool read = GDALRasterIO(GDALGetRasterBand(scene, 1), GF_Read, x, y, side, side,
                                   pixels.data(), side, side, GDT_Byte, 0, 0) == CE_None;
    GDALClose(scene);
    if (!read)
        return false;
    if (collar)
        for (int row = 0; row < side; ++row)
            for (int col = 0; col < side; ++col) {
                std::uint8_t& v = pixels[std::size_t(row) * side + std::size_t(col)];
                const bool edge =
                    std::min({row, col, side - 1 - row, side - 1 - col}) < collarWidth;
                v = edge ? 0 : std::max<std::uint8_t>(v, 1);
            }
    GDALDatasetH out = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), side, side, 1,
                                  GDT_Byte, nullptr);
    if (out == nullptr)
        return false;
    GDALRasterBandH band = GDALGetRasterBand(out, 1);
    const bool written = GDALRasterIO(band, GF_Write, 0, 0, side, side, pixels.data(), side,
                                      side, GDT_Byte, 0, 0) == CE_None;
    if (collar)
        GDALSetRasterNoDataValue(band, 0);
    GDALClose(out);
    return written;
}

struct Outcome {
    int accepted = 0;
    double medianError = 0;
};

Outcome matchCrops(const TempFolder& dir, const std::string& second)
{
    fz::TiePointJob job;
    job.first = {dir.file("first.tif"), "CFZImage_GDAL", 1};
    job.second = {dir.file(second), "CFZImage_GDAL", 1};
    job.settings.templateWidth = job.settings.templateHeight = 48;
    job.settings.searchWidth = job.settings.searchHeight = 80;
    job.gridColumns = job.gridRows = 9;
    // The guess is off by (0.7, 0.4) px.
    const double dx = firstX - secondX, dy = firstY - secondY;
    job.mapping = fz::Mapping::affine(1, 0, dx - 0.7, 0, 1, dy - 0.4);
    const fz::TiePointResult result = fz::runTiePointJob(job);
    EXPECT_TRUE(result.status.ok()) << result.status.message;
    Outcome outcome;
    std::vector<double> errors;
    for (const fz::TiePointRecord& r : result.points)
        if (r.status == fz::PointStatus::accepted)
            errors.push_back(std::hypot(r.x2 - (r.x1 + dx), r.y2 - (r.y1 + dy)));
    outcome.accepted = int(errors.size());
    if (!errors.empty()) {
        std::nth_element(errors.begin(), errors.begin() + errors.size() / 2, errors.end());
        outcome.medianError = errors[errors.size() / 2];
    }
    return outcome;
}

TEST(NodataCollar, WindowsReachingItMatchOnTheirValidPixels)
{
    if (!std::filesystem::exists(fz::testing::landsatScenePath))
        GTEST_SKIP() << fz::testing::landsatScenePath << " is not installed (package r-cran-stars)";
    TempFolder dir;
    ASSERT_TRUE(writeCrop(dir.file("first.tif"), firstX, firstY, false));
    ASSERT_TRUE(writeCrop(dir.file("whole.tif"), secondX, secondY, false));
    ASSERT_TRUE(writeCrop(dir.file("collar.tif"), secondX, secondY, true));
    const Outcome whole = matchCrops(dir, "whole.tif");
    const Outcome collar = matchCrops(dir, "collar.tif");
    ASSERT_GE(whole.accepted, 75);
    EXPECT_GE(collar.accepted, 0.9 * whole.accepted);
    EXPECT_LE(collar.medianError, whole.medianError + 0.002);
    EXPECT_LE(collar.medianError, 0.01);
}

}  // namespace
