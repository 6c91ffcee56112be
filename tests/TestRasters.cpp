#include "TestRasters.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include <cpl_conv.h>
#include <cpl_string.h>
#include <gdal_priv.h>

namespace fztest {

namespace {

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "test raster: %s\n", what.c_str());
    std::abort();
}

}  // namespace

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "fztest.XXXXXX").string();
    if (mkdtemp(&pattern[0]) == nullptr)
        fail("cannot make a temporary folder");
    root = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

std::string TempDir::file(const std::string& name) const { return root + "/" + name; }

void writeRaster(const std::string& path, const RasterLayout& layout,
                 const SampleFunction& sample)
{
    GDALAllRegister();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    CPLStringList options;
    if (layout.tiled) {
        options.SetNameValue("TILED", "YES");
        options.SetNameValue("COMPRESS", "DEFLATE");
    }
    GDALDataset* dataset = driver->Create(path.c_str(), layout.width, layout.height,
                                          layout.bands, layout.type, options.List());
    if (dataset == nullptr)
        fail("cannot create " + path);
    std::vector<double> row(size_t(layout.width));
    for (int band = 1; band <= layout.bands; ++band) {
        GDALRasterBand* raster = dataset->GetRasterBand(band);
        for (int y = 0; y < layout.height; ++y) {
            for (int x = 0; x < layout.width; ++x)
                row[size_t(x)] = sample(band, x, y);
            if (raster->RasterIO(GF_Write, 0, y, layout.width, 1, row.data(), layout.width, 1,
                                 GDT_Float64, 0, 0, nullptr) != CE_None)
                fail("cannot write " + path);
        }
    }
    GDALClose(GDALDataset::ToHandle(dataset));
}

void addAverageOverviews(const std::string& path)
{
    GDALDatasetH dataset = GDALOpen(path.c_str(), GA_Update);
    if (dataset == nullptr)
        fail("cannot open " + path + " to add overviews");
    int levels[] = {2, 4, 8, 16};
    const CPLErr built =
        GDALBuildOverviews(dataset, "AVERAGE", 4, levels, 0, nullptr, nullptr, nullptr);
    GDALClose(dataset);
    if (built != CE_None)
        fail("cannot build overviews of " + path);
}

void writeText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out)
        fail("cannot write " + path);
}

void corruptFirstTile(const std::string& path)
{
    long long offset = 0, size = 0;
    {
        GDALDataset* dataset = GDALDataset::FromHandle(GDALOpen(path.c_str(), GA_ReadOnly));
        if (dataset == nullptr)
            fail("cannot open " + path);
        GDALRasterBand* band = dataset->GetRasterBand(1);
        const char* at = band->GetMetadataItem("BLOCK_OFFSET_0_0", "TIFF");
        const char* bytes = band->GetMetadataItem("BLOCK_SIZE_0_0", "TIFF");
        if (at == nullptr || bytes == nullptr)
            fail("no tile offsets in " + path);
        offset = std::atoll(at);
        size = std::atoll(bytes);
        GDALClose(GDALDataset::ToHandle(dataset));
    }
    if (size < 16)
        fail("first tile too small in " + path);
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(offset + 2);
    for (long long i = 2; i < size - 2; ++i)
        file.put(char(0xA5 ^ (i * 37)));
    if (!file)
        fail("cannot corrupt " + path);
}

int texture(int x, int y)
{
    const double v = 128 + 50 * std::sin(x * 0.37) * std::cos(y * 0.23) +
                     40 * std::sin((x + 2 * y) * 0.11) + 30 * std::cos((3 * x - y) * 0.05);
    return int(std::lround(std::fmin(255.0, std::fmax(0.0, v))));
}

int textureAlongX(int x)
{
    return int(std::lround(128 + 100 * std::sin(x * 0.013) + 20 * std::sin(x * 0.051)));
}

}  // namespace fztest
