#include "TestRasters.h"

#include <atomic>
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

/// The counter being filled: a handler that GDAL calls past the handlers a
/// thread pushed is given the top one's user data, not its own.
std::atomic<GdalOpenCounter*> counting{nullptr};

}  // namespace

GdalOpenCounter::GdalOpenCounter()
{
    counting = this;
    CPLSetConfigOption("CPL_DEBUG", "ON");
    previous = CPLSetErrorHandler(&GdalOpenCounter::handle);
}

GdalOpenCounter::~GdalOpenCounter()
{
    CPLSetErrorHandler(previous);
    CPLSetConfigOption("CPL_DEBUG", nullptr);
    counting = nullptr;
}

void CPL_STDCALL GdalOpenCounter::handle(CPLErr level, CPLErrorNum, const char* message)
{
    // "GDALOpen(<path>, this=0x...) succeeds as <driver>."
    const std::string text = message != nullptr ? message : "";
    const std::string mark = "GDALOpen(";
    const std::size_t at = text.find(mark);
    if (level != CE_Debug || at == std::string::npos)
        return;
    const std::size_t end = text.find(", this=", at);
    if (end == std::string::npos)
        return;
    GdalOpenCounter* self = counting;
    if (self == nullptr)
        return;
    const std::lock_guard<std::mutex> hold(self->lock);
    ++self->counts[text.substr(at + mark.size(), end - at - mark.size())];
}

std::size_t GdalOpenCounter::opens(const std::string& path) const
{
    const std::lock_guard<std::mutex> hold(lock);
    const auto found = counts.find(path);
    return found == counts.end() ? 0 : found->second;
}

void GdalOpenCounter::clear()
{
    const std::lock_guard<std::mutex> hold(lock);
    counts.clear();
}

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
        if (layout.noData && raster->SetNoDataValue(*layout.noData) != CE_None)
            fail("cannot set the nodata value of " + path);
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

double textureAt(double x, double y, int finest, int coarsest, std::uint32_t seed)
{
    const auto lattice = [seed](int i, int j, int octave) {
        std::uint32_t h = std::uint32_t(i) * 0x8DA6B343u ^ std::uint32_t(j) * 0xD8163841u ^
                          std::uint32_t(octave) * 0xCB1AB31Fu ^ seed * 0x9E3779B9u;
        h ^= h >> 15;
        h *= 0x2C1B3C6Du;
        h ^= h >> 12;
        h *= 0x297A2D39u;
        h ^= h >> 15;
        return (h & 0xFFFF) / 65535.0 - 0.5;
    };
    const auto smoothStep = [](double t) { return t * t * (3 - 2 * t); };
    double value = 0, weight = 0;
    for (int cell = coarsest; cell >= finest; cell /= 2) {
        const double fx = std::floor(x / cell), fy = std::floor(y / cell);
        const double tx = smoothStep(x / cell - fx), ty = smoothStep(y / cell - fy);
        const int i = int(fx), j = int(fy);
        const double top = lattice(i, j, cell) * (1 - tx) + lattice(i + 1, j, cell) * tx;
        const double bottom =
            lattice(i, j + 1, cell) * (1 - tx) + lattice(i + 1, j + 1, cell) * tx;
        const double amplitude = std::sqrt(double(cell));
        value += amplitude * (top * (1 - ty) + bottom * ty);
        weight += amplitude;
    }
    return std::fmin(255.0, std::fmax(0.0, 128 + 400 * value / weight));
}

int texture(int x, int y, int finest, int coarsest, std::uint32_t seed)
{
    return int(std::lround(textureAt(x, y, finest, coarsest, seed)));
}

}  // namespace fztest
