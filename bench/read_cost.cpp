// Instructions per whole-pixel read, ours and the bare RasterIO call it
// makes, for callgrind, whose counts hold steady on a busy machine where
// timings do not:
//
//   valgrind --tool=callgrind --toggle-collect='*oursLoop*'
//            --toggle-collect='*rawLoop*' fz_read_cost S OVERVIEWS
//   callgrind_annotate --inclusive=yes callgrind.out.<pid> | grep Loop
//
// S is the factor (a whole number), OVERVIEWS 1 for a raster with AVERAGE
// overviews 2 4 8 16. Each loop reads the same 2,000 random 64 x 64 windows
// of a 2048 x 2048 tiled GeoTIFF, after a first pass has filled the block
// cache; the difference of the two loops' inclusive counts over 2,000 is our
// fixed cost per read.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gdal_priv.h>

#include "bench_rasters.h"
#include "CFZImage.h"
#include "CFZLocalImage.h"

namespace fz::bench {
namespace {

constexpr int size = 2048, windowSide = 64, readCount = 2000;

struct Corner {
    int left, top;
};

unsigned char rawPixels[windowSide * windowSide];

bool rawRead(GDALRasterBand* band, int s, const Corner& c)
{
    GDALRasterIOExtraArg extra;
    INIT_RASTERIO_EXTRA_ARG(extra);
    if (s != 1)
        extra.eResampleAlg = GRIORA_Average;
    return band->RasterIO(GF_Read, c.left, c.top, windowSide * s, windowSide * s, rawPixels,
                          windowSide, windowSide, GDT_Byte, 0, 0, &extra) == CE_None;
}

__attribute__((noinline)) void oursLoop(CFZImage* image, CFZLocalImage* local,
                                        const std::vector<Corner>& corners)
{
    for (const Corner& c : corners)
        image->readLocalImage(local, c.left, c.top);
}

__attribute__((noinline)) bool rawLoop(GDALRasterBand* band, int s,
                                       const std::vector<Corner>& corners)
{
    bool ok = true;
    for (const Corner& c : corners)
        ok = rawRead(band, s, c) && ok;
    return ok;
}

struct DatasetCloser {
    void operator()(GDALDataset* dataset) const { GDALClose(GDALDataset::ToHandle(dataset)); }
};

int run(int s, bool overviews)
{
    GDALAllRegister();
    testing::TempFolder folder = scratchFolder();
    const std::string path = folder.path() + "/raster.tif";
    if (folder.path().empty() || !writeTexturedRaster(path, size, 1, GDT_Byte, overviews))
        return 1;
    std::unique_ptr<CFZImage> image(CFZImage::createObject("CFZImage_GDAL"));
    std::unique_ptr<GDALDataset, DatasetCloser> raw(
        GDALDataset::FromHandle(GDALOpen(path.c_str(), GA_ReadOnly)));
    if (!image || !image->open(path.c_str(), s) || !raw) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return 1;
    }
    std::unique_ptr<CFZLocalImage> local(
        CFZLocalImage::createObject(const_cast<char*>("CFZLocalImageImpl")));
    local->setSize(image->getWidth(), image->getHeight(), windowSide, windowSide);

    std::mt19937 random(7);
    const unsigned span = unsigned(size - windowSide * s + 1);
    std::vector<Corner> corners(readCount);
    for (Corner& c : corners)
        c = {int(random() % span), int(random() % span)};
    GDALRasterBand* band = raw->GetRasterBand(1);
    for (const Corner& c : corners) {  // fills the block cache, not counted
        image->readLocalImage(local.get(), c.left, c.top);
        if (!rawRead(band, s, c))
            return 1;
    }
    oursLoop(image.get(), local.get(), corners);
    return rawLoop(band, s, corners) ? 0 : 1;
}

}  // namespace
}  // namespace fz::bench

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s S OVERVIEWS\n", argv[0]);
        return 2;
    }
    const int s = std::atoi(argv[1]);
    if (s < 1 || s > 16)
        return 2;
    return fz::bench::run(s, std::atoi(argv[2]) != 0);
}
