/*
 * Makes a pair of GeoTIFFs whose relation is known exactly, so that tie points found between them
 * can be checked. One texture is rendered twice, once as it is and once through the inverse of the
 * true transform taken about the raster's centre, then quantized to 8 and 16 bits and written with
 * overviews. Drivers are registered first, because the writer looks GTiff up by name. The
 * transforms are filled in before anything is written, so they are set even when writing fails.
 */
#include "SamplePair.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

#include <cpl_string.h>
#include <gdal_priv.h>

#include "WaveTexture.h"

namespace tiepoints {

namespace {

bool writeTiff(const std::string& path, int size, GDALDataType type, void* pixels)
{
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    if (driver == nullptr)
        return false;
    CPLStringList options;
    options.SetNameValue("TILED", "YES");
    GDALDataset* dataset = driver->Create(path.c_str(), size, size, 1, type, options.List());
    if (dataset == nullptr)
        return false;
    int levels[] = {2, 4, 8, 16};
    bool written = dataset->RasterIO(GF_Write, 0, 0, size, size, pixels, size, size, type, 1,
                                     nullptr, 0, 0, 0, nullptr) == CE_None;
    // Overviews are averaged from the pixels just written, so a failed write skips them; the
    // dataset is closed either way.
    written = written && dataset->BuildOverviews("AVERAGE", 4, levels, 0, nullptr, nullptr,
                                                 nullptr) == CE_None;
    // Closing writes the last tiles; it reports nothing, so a full disk shows
    // up when the image is opened.
    GDALClose(GDALDataset::ToHandle(dataset));
    return written;
}

}  // namespace

bool writeSamplePair(const std::string& folder, int size, SamplePair& pair)
{
    GDALAllRegister();
    pair.first = folder + "/first.tif";
    pair.second = folder + "/second.tif";
    pair.truth = Similarity{4.37, -2.81, 2.7, 1.013};
    pair.roughGuess = Similarity{4, -3, 2.5, 1.01};

    const fz::WaveTexture texture;
    const double centre = size / 2.0;
    std::vector<std::uint8_t> first = fz::quantize<std::uint8_t>(texture.render(size), 127.5, 40);
    // The second raster's pixel at p shows the first's texture at truth^-1(p).
    const AffineMap back = pair.truth.about(centre, centre).inverse();
    // The map is handed over row by row, each row's offset after its two factors.
    std::vector<std::uint16_t> second =
        fz::quantize<std::uint16_t>(texture.seenThrough({back.a11, back.a12, back.tx, back.a21, back.a22, back.ty})
                                .render(size), 32767.5, 10000);

    if (!writeTiff(pair.first, size, GDT_Byte, first.data()) ||
        !writeTiff(pair.second, size, GDT_UInt16, second.data())) {
        std::fprintf(stderr, "cannot write the sample rasters into %s\n", folder.c_str());
        return false;
    }
    return true;
}

}  // namespace tiepoints
