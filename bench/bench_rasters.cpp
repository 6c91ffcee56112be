#include "bench_rasters.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal_priv.h>

namespace fzbench {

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
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    if (driver == nullptr) {
        std::fprintf(stderr, "GDAL has no GTiff driver\n");
        return false;
    }
    CPLStringList options;
    options.SetNameValue("TILED", "YES");
    options.SetNameValue("BLOCKXSIZE", "256");
    options.SetNameValue("BLOCKYSIZE", "256");
    GDALDataset* dataset =
        driver->Create(path.c_str(), size, size, bands, type, options.List());
    if (dataset == nullptr) {
        std::fprintf(stderr, "cannot create %s: %s\n", path.c_str(), CPLGetLastErrorMsg());
        return false;
    }
    bool ok = type == GDT_Byte ? writeTiles<std::uint8_t>(dataset, size, bands, type)
                               : writeTiles<std::uint16_t>(dataset, size, bands, type);
    if (ok && overviews) {
        const int levels[] = {2, 4, 8, 16};
        ok = dataset->BuildOverviews("AVERAGE", 4, levels, 0, nullptr, GDALDummyProgress,
                                     nullptr, nullptr) == CE_None;
    }
    // Closing flushes the last tiles; a failure there only shows as the last
    // error, so clear it first.
    CPLErrorReset();
    GDALClose(GDALDataset::ToHandle(dataset));
    if (CPLGetLastErrorType() == CE_Failure || CPLGetLastErrorType() == CE_Fatal)
        ok = false;
    if (!ok)
        std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), CPLGetLastErrorMsg());
    return ok;
}

}  // namespace fzbench
