/*
 * Writes and damages the rasters that tests read, and counts dataset opens by parsing GDAL's debug
 * messages. The writers pass their work to the support library or a stream and end the program
 * through one helper on failure, so callers get no status to check. The counter works through
 * process-wide state: its constructor installs a handler that finds the live counter through an
 * atomic pointer, so only one counter should exist at a time.
 */
#include "TestRasters.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <cpl_conv.h>
#include <gdal_priv.h>

namespace fztest {

namespace {

/// The counter being filled: a handler that GDAL calls past the handlers a
/// thread pushed is given the top one's user data, not its own.
std::atomic<GdalOpenCounter*> counting{nullptr};

}  // namespace

GdalOpenCounter::GdalOpenCounter()
{
    // Set before the handler is installed, since the handler drops messages while this pointer is
    // null.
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

// Messages that don't match are dropped, not passed to the previous handler, so GDAL errors
// reaching this one go unprinted.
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
    // For "GDALOpen(/tmp/a.tif, this=" at = 0, the mark has 9 characters and end = 19, so the key
    // is the 10 characters "/tmp/a.tif".
    ++self->counts[text.substr(at + mark.size(), end - at - mark.size())];
}

std::size_t GdalOpenCounter::opens(const std::string& path) const
{
    // The path must be spelled as GDAL logged it; one never opened gives 0 without adding an
    // entry.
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

void writeRaster(const std::string& path, const RasterLayout& layout,
                 const SampleFunction& sample)
{
    std::string error;
    if (!fz::testing::writeGeoTiff(path, layout, sample, error))
        fail(error);
}

void addAverageOverviews(const std::string& path)
{
    std::string error;
    if (!fz::testing::addAverageOverviews(path, error))
        fail(error);
}

void writeShiftedScenes(const TempFolder& folder)
{
    const RasterLayout layout{800, 800};
    writeRaster(folder.file("smooth.tif"), layout,
                [](int, int x, int y) { return texture(x, y, 16, 128); });
    // Pixel (x, y) takes the scene's value at (x + dx, y + dy): with dx = 3, dy = 1 the detail at
    // (100, 100) moves to (97, 99).
    for (int dy = 0; dy < 4; ++dy)
        for (int dx = 0; dx < 4; ++dx)
            writeRaster(folder.file(shiftedScene(dx, dy)), layout,
                        [=](int, int x, int y) { return texture(x + dx, y + dy, 16, 128); });
}

std::string shiftedScene(int dx, int dy)
{
    return "smooth_" + std::to_string(dx) + "_" + std::to_string(dy) + ".tif";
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
        // Parsed before the close, because GDAL owns both strings.
        offset = std::atoll(at);
        size = std::atoll(bytes);
        GDALClose(GDALDataset::ToHandle(dataset));
    }
    if (size < 16)
        fail("first tile too small in " + path);
    // Opening for both input and output keeps the existing bytes; output alone would truncate the
    // file.
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(offset + 2);
    // The tile's first and last two bytes stay: a 16-byte tile has bytes 2 to 13 replaced.
    for (long long i = 2; i < size - 2; ++i)
        file.put(char(0xA5 ^ (i * 37)));
    if (!file)
        fail("cannot corrupt " + path);
}

}  // namespace fztest
