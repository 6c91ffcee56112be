/*
 * Computes a ramp plus hashed noise for each pixel and hands it to writeGeoTiff as the sample
 * function.
 */
#include "RampTexture.h"

#include <cstdint>

#include "GeoTiff.h"
#include "PixelHash.h"

namespace fz::testing {

namespace {

double rampByte(int x, int y, int band)
{
    // Pixel (32, 16) of band 1 has ramp 2 + 2 + 85 = 89, and the noise lifts it to 89..120; sums
    // past 255 wrap around.
    const std::uint32_t ramp = std::uint32_t(x / 16 + y / 8 + band * 85);
    return double((ramp + (pixelHash(x, y, band) & 31u)) & 0xFFu);
}

double rampWord(int x, int y, int band)
{
    const std::uint32_t ramp = std::uint32_t(x * 7 + y * 5 + band * 9000);
    return double((ramp + (pixelHash(x, y, band) & 0x3FFu)) & 0xFFFFu);
}

}  // namespace

bool writeRampRaster(const std::string& path, int size, int bands, GDALDataType type,
                     bool overviews, std::string& error)
{
    RasterLayout layout{size, size, bands, type, true};
    layout.compression.clear();
    // Every type but GDT_Byte takes the 16-bit texture.
    layout.overviews = overviews;
    // The texture counts bands from 0.
    const auto ramp = type == GDT_Byte ? rampByte : rampWord;
    return writeGeoTiff(path, layout, [ramp](int band, int x, int y) {
        return ramp(x, y, band - 1);
    }, error);
}

}  // namespace fz::testing
