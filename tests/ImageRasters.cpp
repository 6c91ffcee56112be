#include "ImageRasters.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <set>
#include <utility>

namespace fztest {

namespace {

using Writer = std::function<void(const std::string&)>;

Writer raster(RasterLayout layout, SampleFunction sample)
{
    return [layout, sample](const std::string& path) { writeRaster(path, layout, sample); };
}

Writer rampOf(GDALDataType type, int width, double first, double step)
{
    return raster({width, 4, 1, type}, [=](int, int x, int) { return first + step * x; });
}

/// A 64 x 64 raster whose 4-pixel border holds `border` (the nodata value)
/// around a ramp along x from `first` in steps of `step`.
Writer borderedRamp(GDALDataType type, double border, double first, double step)
{
    RasterLayout layout{64, 64, 1, type};
    layout.noData = border;
    return raster(layout, [=](int, int x, int y) {
        const bool inside = x >= 4 && y >= 4 && x < 60 && y < 60;
        return inside ? first + step * (x - 4) : border;
    });
}

/// A VRT header declaring a raster of the given size with no data behind it.
Writer hugeHeader(const std::string& size)
{
    return [size](const std::string& path) {
        writeText(path, "<VRTDataset rasterXSize=\"" + size +
                            "\">\n  <VRTRasterBand dataType=\"Byte\" band=\"1\"/>\n"
                            "</VRTDataset>\n");
    };
}

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

const std::map<std::string, Writer>& writers()
{
    static const std::map<std::string, Writer> table = {
        {"texture.tif", raster({1024, 768}, [](int, int x, int y) { return fineTexture(x, y); })},
        {"smooth.tif", raster({1024, 768}, [](int, int x, int y) { return smoothTexture(x, y); })},
        {"overviews.tif",
         [](const std::string& path) {
             writeRaster(path, {1024, 768}, [](int, int x, int y) { return smoothTexture(x, y); });
             addAverageOverviews(path);
         }},
        // 1024 columns at s = 0.3: 3413 working columns, which span only
        // 1023.9 full-resolution ones.
        {"ones.tif",
         raster({1024, 200}, [](int, int x, int y) { return std::max(1, fineTexture(x, y)); })},
        {"notraster.txt",
         [](const std::string& path) { writeText(path, "This is a text file, not a raster.\n"); }},
        // Working images 40000 pixels long, beyond what OpenCV's quadrangle
        // sampler takes in one piece.
        {"wide.tif", raster({40000, 64}, [](int, int x, int y) { return smoothTexture(x, y); })},
        {"tall.tif", raster({64, 40000}, [](int, int x, int y) { return smoothTexture(x, y); })},
        // 2e7 columns: a float holds x near 1.9e7 only to the nearest even number.
        {"far.tif", raster({20000000, 2}, [](int, int x, int y) { return fineTexture(x % 4096, y); })},
        {"corrupt.tif",
         [](const std::string& path) {
             RasterLayout layout{1024, 1024};
             layout.tiled = true;
             writeRaster(path, layout, [](int, int x, int y) { return fineTexture(x, y); });
             corruptFirstTile(path);
         }},
        {"stride.vrt", hugeHeader("2147483647\" rasterYSize=\"1")},
        {"bytes.vrt", hugeHeader("100000\" rasterYSize=\"100000")},
        // A row of 600000000 bytes fits an int, its 4.8e9 bits do not.
        {"bits.vrt", hugeHeader("600000000\" rasterYSize=\"1")},

        // Band layouts and the unsigned 16-bit path.
        {"rgb.tif", raster({64, 16, 3}, [](int band, int x, int) {
             return x < 32 ? (band == 1 ? 10 : band == 2 ? 20 : 31) : 255;
         })},
        {"two.tif", raster({64, 64, 2}, [](int, int, int) { return 200; })},
        {"u16.tif", raster({300, 200, 1, GDT_UInt16},
                           [](int, int x, int) { return 100 + (x % 11) * 100; })},
        {"u16rgb.tif", raster({60, 8, 3, GDT_UInt16}, [](int band, int x, int) {
             if (x < 20)
                 return band * 1000.0;  // 6000 / 48 = 125
             return x < 40 ? 0.0 : (band == 3 ? 4240.0 : 4000.0);  // 12240 / 48 = 255
         })},
        {"int16.tif", rampOf(GDT_Int16, 100, -500, 20)},
        {"float32.tif", rampOf(GDT_Float32, 100, 10.25, 3.5)},

        // The other sample types, each a ramp of 256 columns unless named.
        {"float01.tif", rampOf(GDT_Float32, 256, 0, 1 / 255.0)},
        {"int16wide.tif", rampOf(GDT_Int16, 201, -1000, 10)},
        {"uint32.tif", rampOf(GDT_UInt32, 256, 3e9, 1e6)},
        {"int32.tif", rampOf(GDT_Int32, 256, -2e9, 1.5e7)},
        // Steps of 1 at 1e9, which a float rounds to multiples of 64.
        {"float64.tif", rampOf(GDT_Float64, 256, 1e9, 1)},
        {"nodataf32.tif", borderedRamp(GDT_Float32, -9999, 100, 1)},
        {"nodatau16.tif", borderedRamp(GDT_UInt16, 65535, 1000, 10)},
        {"nonfinite.tif", raster({64, 4, 1, GDT_Float32}, [](int, int x, int) {
             switch (x % 8) {
             case 3: return nan;
             case 5: return inf;
             case 6: return -inf;
             default: return double(x);
             }
         })},
        {"allnodata.tif",
         [](const std::string& path) {
             RasterLayout layout{16, 16, 1, GDT_Float32};
             layout.noData = 5;
             writeRaster(path, layout, [](int, int, int) { return 5; });
         }},
        {"flat.tif", raster({16, 16, 1, GDT_Float32}, [](int, int, int) { return 42.5; })},
        {"cint16.tif", raster({16, 16, 1, GDT_CInt16}, [](int, int x, int) { return x; })},
        {"cfloat32.tif", raster({16, 16, 1, GDT_CFloat32}, [](int, int x, int) { return x; })},
    };
    return table;
}

}  // namespace

std::string imageRaster(const std::string& name)
{
    static TempFolder folder;
    static std::set<std::string> written;
    static std::mutex writing;
    const std::string path = folder.file(name);
    std::lock_guard<std::mutex> lock(writing);
    if (written.insert(name).second) {
        const auto writer = writers().find(name);
        if (writer == writers().end()) {
            std::fprintf(stderr, "no image raster named %s\n", name.c_str());
            std::abort();
        }
        writer->second(path);
    }
    return path;
}

}  // namespace fztest
