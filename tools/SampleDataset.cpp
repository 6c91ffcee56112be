#include "SampleDataset.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <thread>

#include <gdal.h>
#include <ogr_spatialref.h>

#include "FZTiePoints.h"
#include "testsupport/GeoTiff.h"
#include "testsupport/WaveTexture.h"

namespace fz {

namespace {

constexpr double pi = 3.14159265358979323846;
/// The first raster's upper left corner in UTM zone 32 north, 1 m pixels.
constexpr double originEast = 500000, originNorth = 5000000;
constexpr int mainZone = 32632, otherZone = 32631;

using Affine = std::array<double, 6>;
using testing::WaveTexture;

// x and y are passed by value, so the outputs may be the same variables as the inputs.
void apply(const Affine& m, double x, double y, double& outX, double& outY)
{
    outX = m[0] * x + m[1] * y + m[2];
    outY = m[3] * x + m[4] * y + m[5];
}

Affine inverse(const Affine& m)
{
    const double det = m[0] * m[4] - m[1] * m[3];
    const double a = m[4] / det, b = -m[1] / det, d = -m[3] / det, e = m[0] / det;
    return {a, b, -(a * m[2] + b * m[5]), d, e, -(d * m[2] + e * m[5])};
}

/// Raster k's turn, scale and place on the grid, about its centre.
Affine placement(int k, int size, int columns)
{
    // A step of 0.55 of the side leaves 45 % shared with the next raster.
    const double step = 0.55 * size;
    // The remainders spread the values without random numbers, so a given k gets the same
    // placement each time. The angle lies within 2.4 degrees either way and the scale within 2 %:
    // k = 1 gives 37 % 7 = 2, so -0.8 degrees, and 13 % 5 = 3, so 1.01.
    const double angle = (((k * 37) % 7) - 3) * 0.8 * pi / 180;
    const double scale = 1 + (((k * 13) % 5) - 2) * 0.01;
    const double c = size / 2.0;
    // The extra 0, 0.37 or 0.74 pixel keeps the shifts between rasters from being whole pixels.
    const double cx = c + (k % columns) * step + ((k * 7) % 3) * 0.37;
    const double cy = c + (k / columns) * step + ((k * 5) % 3) * 0.29;
    const double a = scale * std::cos(angle), b = scale * std::sin(angle);
    // p -> R s (p - c) + centre
    return {a, -b, cx - (a * c - b * c), b, a, cy - (b * c + a * c)};
}

/// Raster k's pixel to its map in `epsg`: the truth, then the first raster's
/// map, then the change of CRS, fitted through three corners, then an error
/// of up to 3 m.
bool geotransform(const Affine& toTexture, int size, int epsg, int k, Affine& gt)
{
    OGRSpatialReference main, own;
    main.importFromEPSG(mainZone);
    own.importFromEPSG(epsg);
    main.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    own.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<OGRCoordinateTransformation> change(
        OGRCreateCoordinateTransformation(&main, &own));
    if (!change)
        return false;
    const double px[3] = {0, double(size), 0}, py[3] = {0, 0, double(size)};
    double mx[3], my[3];
    for (int i = 0; i < 3; ++i) {
        double tx = 0, ty = 0;
        apply(toTexture, px[i], py[i], tx, ty);
        mx[i] = originEast + tx;
        my[i] = originNorth - ty;
        if (!change->Transform(1, &mx[i], &my[i]))
            return false;
    }
    const double errorX = (((k * 7) % 5) - 2) * 1.3, errorY = (((k * 3) % 5) - 2) * 1.1;
    gt[0] = mx[0] + (k == 0 ? 0 : errorX);
    gt[1] = (mx[1] - mx[0]) / size;
    gt[2] = (mx[2] - mx[0]) / size;
    gt[3] = my[0] + (k == 0 ? 0 : errorY);
    gt[4] = (my[1] - my[0]) / size;
    gt[5] = (my[2] - my[0]) / size;
    return true;
}

/// Writes raster k of the sample, `raster` named and described first; false
/// with `error` set when it cannot be written.
bool writeRaster(const std::string& folder, const WaveTexture& texture, int k, int size,
                 int columns, SampleRaster& raster, std::string& error)
{
    // The first raster is the texture's frame itself.
    const Affine toTexture = k == 0 ? Affine{1, 0, 0, 0, 1, 0} : placement(k, size, columns);
    const int epsg = k % 4 == 3 ? otherZone : mainZone;
    const bool wide = k % 4 == 1;
    char name[32];
    std::snprintf(name, sizeof name, "sample_%02d.tif", k);
    raster = {folder + "/" + name, toTexture, ""};
    raster.description = std::string(name) + (wide ? " 16-bit" : " 8-bit") + ", EPSG:" +
                         std::to_string(epsg);
    testing::RasterLayout layout{size, size, 1, wide ? GDT_UInt16 : GDT_Byte, true};
    layout.compression.clear();
    layout.epsg = epsg;
    layout.overviews = true;
    try {
        Affine gt;
        const std::vector<float> values = texture.seenThrough(toTexture).render(size);
        if (!geotransform(toTexture, size, epsg, k, gt))
            return false;
        layout.geoTransform = gt;
        if (wide) {
            std::vector<std::uint16_t> pixels =
                testing::quantize<std::uint16_t>(values, 32767.5, 10000);
            return testing::writeGeoTiff(raster.path, layout, pixels.data(), error);
        }
        std::vector<std::uint8_t> pixels = testing::quantize<std::uint8_t>(values, 127.5, 40);
        return testing::writeGeoTiff(raster.path, layout, pixels.data(), error);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

/// Rasters written at once: one a core, as many as keep their pixels being
/// made (a float and a quantized copy each) within about 256 MB.
int rastersAtOnce(int size, int count)
{
    const double bytesEach = 6.0 * size * size;
    const int fit = int(std::max(1.0, std::floor(256e6 / bytesEach)));
    return std::max(1, std::min({fit, count, availableCores()}));
}

}  // namespace

bool SampleDataset::write(const std::string& folder, int size, int count, std::string& error)
{
    if (size < 256 || size > maxSize || count < 2 || count > maxRasters) {
        error = "the sample takes 256 to " + std::to_string(maxSize) + " pixels a side and 2 to " +
                std::to_string(maxRasters) + " rasters";
        return false;
    }
    GDALAllRegister();
    const WaveTexture texture;
    const int columns = std::max(2, int(std::ceil(std::sqrt(double(count)))));
    // Each raster is made on its own and alike on any thread.
    std::vector<SampleRaster> rasters(static_cast<std::size_t>(count));
    std::vector<std::string> errors(static_cast<std::size_t>(count));
    std::vector<char> written(static_cast<std::size_t>(count), 0);
    std::atomic<int> next{0};
    const auto work = [&] {
        for (int k = next++; k < count; k = next++) {
            const std::size_t at = std::size_t(k);
            written[at] = writeRaster(folder, texture, k, size, columns, rasters[at], errors[at]);
        }
    };
    std::vector<std::thread> threads;
    const int atOnce = rastersAtOnce(size, count);
    try {
        for (int t = 1; t < atOnce; ++t)
            threads.emplace_back(work);
    } catch (const std::exception&) {
        // Fewer threads than asked for: those made and this one do it all.
    }
    work();
    for (std::thread& thread : threads)
        thread.join();
    list.clear();
    for (int k = 0; k < count; ++k) {
        const std::size_t at = std::size_t(k);
        if (!written[at]) {
            error = "cannot write the sample raster " + rasters[at].path +
                    (errors[at].empty() ? "" : " (" + errors[at] + ")");
            return false;
        }
        list.push_back(rasters[at]);
    }
    return true;
}

// Goes through the texture's frame: forward with one map, back with the inverse of the other. The
// indices are not checked, and the answer may lie outside the target raster where the two do not
// overlap.
void SampleDataset::truth(std::size_t from, std::size_t to, double x, double y, double& outX,
                          double& outY) const
{
    double tx = 0, ty = 0;
    apply(list[from].toTexture, x, y, tx, ty);
    apply(inverse(list[to].toTexture), tx, ty, outX, outY);
}

}  // namespace fz
