#include "bench_rasters.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal_priv.h>

namespace fz::bench {

namespace {

constexpr int kTile = 256;

/// A cheap integer hash: every pixel differs from its neighbours, so no read
/// can profit from flat areas and the averaged overviews keep some texture.
std::uint32_t noise(std::uint32_t x, std::uint32_t y, std::uint32_t band)
{
    std::uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u ^ band * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

/// A diagonal ramp under the noise, so that windows differ in level as well
/// as in detail (the 16-bit stretch then works on a different range each time).
template <class Sample>
Sample textureAt(int x, int y, int band);

template <>
std::uint8_t textureAt<std::uint8_t>(int x, int y, int band)
{
    const std::uint32_t ramp = std::uint32_t(x / 16 + y / 8 + band * 85);
    return std::uint8_t((ramp + (noise(x, y, band) & 31u)) & 0xFFu);
}

template <>
std::uint16_t textureAt<std::uint16_t>(int x, int y, int band)
{
    const std::uint32_t ramp = std::uint32_t(x * 7 + y * 5 + band * 9000);
    return std::uint16_t((ramp + (noise(x, y, band) & 0x3FFu)) & 0xFFFFu);
}

/// Fills one tile-sized block, band after band, and writes it in one call so
/// that the driver sees whole tiles only.
template <class Sample>
bool writeTiles(GDALDataset* dataset, int size, int bands, GDALDataType type)
{
    std::vector<Sample> block(size_t(kTile) * kTile * size_t(bands));
    for (int ty = 0; ty < size; ty += kTile) {
        for (int tx = 0; tx < size; tx += kTile) {
            Sample* out = block.data();
            for (int b = 0; b < bands; ++b)
                for (int y = ty; y < ty + kTile; ++y)
                    for (int x = tx; x < tx + kTile; ++x)
                        *out++ = textureAt<Sample>(x, y, b);
            if (dataset->RasterIO(GF_Write, tx, ty, kTile, kTile, block.data(), kTile, kTile,
                                  type, bands, nullptr, 0, 0, 0, nullptr) != CE_None)
                return false;
        }
    }
    return true;
}

/// A new size x size GeoTIFF of 256 x 256 tiles, or null with a message on
/// stderr.
GDALDataset* createTiledGeoTiff(const std::string& path, int size, int bands, GDALDataType type)
{
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    if (driver == nullptr) {
        std::fprintf(stderr, "GDAL has no GTiff driver\n");
        return nullptr;
    }
    CPLStringList options;
    options.SetNameValue("TILED", "YES");
    options.SetNameValue("BLOCKXSIZE", "256");
    options.SetNameValue("BLOCKYSIZE", "256");
    GDALDataset* dataset = driver->Create(path.c_str(), size, size, bands, type, options.List());
    if (dataset == nullptr)
        std::fprintf(stderr, "cannot create %s: %s\n", path.c_str(), CPLGetLastErrorMsg());
    return dataset;
}

/// Closes a dataset that was written, and tells whether all of it was: `ok`
/// says the writes went through, and closing flushes the last tiles, whose
/// failure only shows as the last error, so that is cleared first.
bool closeWritten(GDALDataset* dataset, const std::string& path, bool ok)
{
    CPLErrorReset();
    GDALClose(GDALDataset::ToHandle(dataset));
    if (CPLGetLastErrorType() == CE_Failure || CPLGetLastErrorType() == CE_Fatal)
        ok = false;
    if (!ok)
        std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), CPLGetLastErrorMsg());
    return ok;
}

}  // namespace

ScratchFolder::ScratchFolder()
{
    const char* parent = std::getenv("FZ_BENCH_DIR");
    if (parent == nullptr || *parent == '\0')
        parent = std::getenv("TMPDIR");
    if (parent == nullptr || *parent == '\0')
        parent = "/tmp";
    std::error_code ignored;
    std::filesystem::create_directories(parent, ignored);
    std::string pattern = std::string(parent) + "/fz_bench_reads.XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr)
        folder = pattern;
    else
        std::fprintf(stderr, "cannot make a folder under %s\n", parent);
}

void ScratchFolder::remove()
{
    if (folder.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    folder.clear();
}

bool writeTexturedRaster(const std::string& path, int size, int bands, GDALDataType type,
                         bool overviews)
{
    GDALDataset* dataset = createTiledGeoTiff(path, size, bands, type);
    if (dataset == nullptr)
        return false;
    bool ok = type == GDT_Byte ? writeTiles<std::uint8_t>(dataset, size, bands, type)
                               : writeTiles<std::uint16_t>(dataset, size, bands, type);
    if (ok && overviews) {
        const int levels[] = {2, 4, 8, 16};
        ok = dataset->BuildOverviews("AVERAGE", 4, levels, 0, nullptr, GDALDummyProgress,
                                     nullptr, nullptr) == CE_None;
    }
    return closeWritten(dataset, path, ok);
}

namespace {

/// Blob weights are spread so that the scene has a standard deviation of
/// about 40 grey levels around 128 (seven octaves of variance pi / 48 each),
/// the same for every pose so that rasters of one scene match value for value.
constexpr double kSceneGain = 60;
constexpr int kFinestSpacing = 2, kCoarsestSpacing = 128;

/// Weight in [-0.5, 0.5] of lattice node (i, j) of one octave; the indices
/// wrap as unsigned, which keeps negative ones distinct.
double blobWeight(long i, long j, int spacing)
{
    return (noise(std::uint32_t(i), std::uint32_t(j), std::uint32_t(spacing)) & 0xFFFFu) /
               65535.0 - 0.5;
}

/// Adds one octave: a blob on every node of a lattice `spacing` pixels
/// apart, cut off at four sigma, where it has fallen to 0.03 %.
void addOctave(std::vector<float>& field, int size, int spacing, const ScenePose& pose)
{
    const double sigma = 0.5 * spacing, reach = 4 * sigma;
    const double c = std::cos(pose.angle), s = std::sin(pose.angle);
    // Each octave's lattice has its own origin, so that no two share nodes.
    const double originX = spacing * (blobWeight(-1, 0, spacing) + 0.5);
    const double originY = spacing * (blobWeight(0, -1, spacing) + 0.5);

    // The scene under the raster grown by the blobs' reach: the raster's
    // corners taken back through the pose.
    double lowX = 1e300, highX = -1e300, lowY = 1e300, highY = -1e300;
    for (double cornerY : {-reach, size + reach})
        for (double cornerX : {-reach, size + reach}) {
            const double dx = cornerX - pose.shiftX - pose.pivotX;
            const double dy = cornerY - pose.shiftY - pose.pivotY;
            const double x = pose.pivotX + c * dx + s * dy, y = pose.pivotY - s * dx + c * dy;
            lowX = std::min(lowX, x), highX = std::max(highX, x);
            lowY = std::min(lowY, y), highY = std::max(highY, y);
        }

    std::vector<float> weightX, weightY;
    const long i0 = long(std::floor((lowX - originX) / spacing));
    const long i1 = long(std::ceil((highX - originX) / spacing));
    const long j0 = long(std::floor((lowY - originY) / spacing));
    const long j1 = long(std::ceil((highY - originY) / spacing));
    for (long j = j0; j <= j1; ++j)
        for (long i = i0; i <= i1; ++i) {
            const double dx = originX + double(i) * spacing - pose.pivotX;
            const double dy = originY + double(j) * spacing - pose.pivotY;
            const double x = pose.pivotX + c * dx - s * dy + pose.shiftX;
            const double y = pose.pivotY + s * dx + c * dy + pose.shiftY;
            // Pixels whose centres p + 0.5 lie within reach of the blob.
            const int p0 = std::max(0, int(std::ceil(x - reach - 0.5)));
            const int p1 = std::min(size - 1, int(std::floor(x + reach - 0.5)));
            const int q0 = std::max(0, int(std::ceil(y - reach - 0.5)));
            const int q1 = std::min(size - 1, int(std::floor(y + reach - 0.5)));
            if (p0 > p1 || q0 > q1)
                continue;
            const double spread = -0.5 / (sigma * sigma), weight = blobWeight(i, j, spacing);
            weightX.resize(size_t(p1 - p0 + 1));
            weightY.resize(size_t(q1 - q0 + 1));
            for (int p = p0; p <= p1; ++p)
                weightX[size_t(p - p0)] = float(std::exp(spread * (p + 0.5 - x) * (p + 0.5 - x)));
            for (int q = q0; q <= q1; ++q)
                weightY[size_t(q - q0)] =
                    float(weight * std::exp(spread * (q + 0.5 - y) * (q + 0.5 - y)));
            for (int q = q0; q <= q1; ++q) {
                float* row = &field[size_t(q) * size_t(size)];
                const float wy = weightY[size_t(q - q0)];
                for (int p = p0; p <= p1; ++p)
                    row[p] += wy * weightX[size_t(p - p0)];
            }
        }
}

}  // namespace

bool writeSceneRaster(const std::string& path, int size, const ScenePose& pose)
{
    std::vector<float> field(size_t(size) * size_t(size), 0.0f);
    for (int spacing = kFinestSpacing; spacing <= kCoarsestSpacing; spacing *= 2)
        addOctave(field, size, spacing, pose);
    std::vector<std::uint8_t> pixels(field.size());
    for (size_t k = 0; k < field.size(); ++k)
        pixels[k] = std::uint8_t(std::clamp(std::lround(128 + kSceneGain * field[k]), 0L, 255L));

    GDALDataset* dataset = createTiledGeoTiff(path, size, 1, GDT_Byte);
    if (dataset == nullptr)
        return false;
    bool ok = dataset->RasterIO(GF_Write, 0, 0, size, size, pixels.data(), size, size, GDT_Byte,
                                1, nullptr, 0, 0, 0, nullptr) == CE_None;
    return closeWritten(dataset, path, ok);
}

}  // namespace fz::bench
