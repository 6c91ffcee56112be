/*
 * Reads one band of the Landsat scene into memory as doubles and judges from such a band whether a
 * square is land.
 */
#include "testsupport/LandsatScene.h"

#include <gdal.h>

#include "testsupport/GeoTiff.h"

namespace fz::testing {

const char* const landsatScenePath = "/usr/lib/R/site-library/stars/tif/L7_ETMs.tif";

SceneBand readSceneBand(int number)
{
    SceneBand band;
    registerDrivers();
    GDALDatasetH scene = GDALOpen(landsatScenePath, GA_ReadOnly);
    if (scene == nullptr)
        return band;
    GDALRasterBandH raster = GDALGetRasterBand(scene, number);
    band.width = GDALGetRasterXSize(scene);
    band.height = GDALGetRasterYSize(scene);
    band.values.resize(std::size_t(band.width) * std::size_t(band.height));
    // A band number the scene lacks gives a null raster, tested before the read. Either failure
    // resets the size as well as the values.
    if (raster == nullptr ||
        GDALRasterIO(raster, GF_Read, 0, 0, band.width, band.height, band.values.data(),
                     band.width, band.height, GDT_Float64, 0, 0) != CE_None)
        band = SceneBand();
    GDALClose(scene);
    return band;
}

// The square must lie wholly inside the band, as at() does not check its indices.
bool onLand(const SceneBand& nearInfrared, int left, int top, int side)
{
    int dark = 0;
    for (int y = top; y < top + side; ++y)
        for (int x = left; x < left + side; ++x)
            dark += nearInfrared.at(x, y) < 25;
    // The division rounds down: for side 64, 4096 / 5 gives 819, so 819 dark pixels still pass and
    // 820 do not.
    return dark <= side * side / 5;
}

}  // namespace fz::testing
