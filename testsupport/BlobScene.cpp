#include "BlobScene.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "GeoTiff.h"
#include "PixelHash.h"

namespace fz::testing {

namespace {

/// Blob weights are spread so that the scene has a standard deviation of
/// about 40 grey levels around 128 (seven octaves of variance pi / 48 each),
/// the same for every pose so that rasters of one scene match value for value.
constexpr double sceneGain = 60;
constexpr int finestSpacing = 2, coarsestSpacing = 128;

/// Weight in [-0.5, 0.5] of lattice node (i, j) of one octave; the indices
/// wrap as unsigned, which keeps negative ones distinct.
double blobWeight(long i, long j, int spacing)
{
    return (pixelHash(std::uint32_t(i), std::uint32_t(j), std::uint32_t(spacing)) & 0xFFFFu) /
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

bool writeSceneRaster(const std::string& path, int size, const ScenePose& pose,
                      std::string& error)
{
    std::vector<float> field(size_t(size) * size_t(size), 0.0f);
    for (int spacing = finestSpacing; spacing <= coarsestSpacing; spacing *= 2)
        addOctave(field, size, spacing, pose);
    std::vector<std::uint8_t> pixels(field.size());
    for (size_t k = 0; k < field.size(); ++k)
        pixels[k] = std::uint8_t(std::clamp(std::lround(128 + sceneGain * field[k]), 0L, 255L));
    RasterLayout layout{size, size, 1, GDT_Byte, true};
    layout.compression.clear();
    return writeGeoTiff(path, layout, pixels.data(), error);
}

}  // namespace fz::testing
