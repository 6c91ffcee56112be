// Cuts a few windows from a raster with the file-backed image and prints
// where each one lies. With no argument it first writes a small textured
// GeoTIFF of its own into the temporary folder.
//
//   cut_windows [raster [factor]]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gdal_priv.h>
#include <opencv2/core/core_c.h>

#include "CFZImage.h"

namespace cutwindows {
namespace {

// Returns the path of a 1024 x 768 byte raster, or an empty string when GDAL cannot create it;
// main hands either one to open.
std::string writeSampleRaster()
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string path = std::string(tmp != nullptr ? tmp : "/tmp") + "/fz_cut_windows.tif";
    GDALAllRegister();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    const int width = 1024, height = 768;
    GDALDataset* dataset = driver->Create(path.c_str(), width, height, 1, GDT_Byte, nullptr);
    if (dataset == nullptr)
        return std::string();
    std::vector<unsigned char> row(width);
    for (int y = 0; y < height; ++y) {
        // The two waves move the grey by at most 60 each around 127.5, so values stay between 7.5
        // and 247.5 and the cast to a byte cannot wrap.
        for (int x = 0; x < width; ++x)
            row[x] = static_cast<unsigned char>(127.5 + 60 * std::sin(x * 0.05) +
                                                60 * std::cos(y * 0.07));
        if (dataset->GetRasterBand(1)->RasterIO(GF_Write, 0, y, width, 1, row.data(), width, 1,
                                                GDT_Byte, 0, 0, nullptr) != CE_None)
            break;
    }
    // Closing writes out the blocks GDAL still holds, which main needs before it opens the file by
    // name.
    GDALClose(dataset);
    return path;
}

double meanOf(CFZLocalImage* local)
{
    IplImage* pixels = local->getImage();
    return pixels != nullptr ? cvAvg(pixels).val[0] : 0.0;
}

void report(const char* what, CFZLocalImage* local)
{
    // Local (0, 0) is the window's top-left corner; the call overwrites it with the raster
    // coordinates.
    double x = 0, y = 0;
    local->localToGlobal(x, y);
    int w = 0, h = 0;
    local->getSize(w, h);
    std::printf("%-28s %3d x %-3d top-left corner at (%9.3f, %9.3f), mean grey %6.2f\n", what,
                w, h, x, y, meanOf(local));
}

}  // namespace
}  // namespace cutwindows

using namespace cutwindows;

int main(int argc, char** argv)
{
    const std::string path = argc > 1 ? argv[1] : writeSampleRaster();
    const double factor = argc > 2 ? std::atof(argv[2]) : 2.0;

    // Declared before the windows cut from it, so it is destroyed after them.
    std::unique_ptr<CFZImage> image(CFZImage::createObject("CFZImage_GDAL"));
    if (!image || !image->open(path.c_str(), factor)) {
        std::fprintf(stderr, "cannot open %s as a raster at factor %g\n", path.c_str(), factor);
        return 1;
    }
    std::printf("%s at factor %g: working size %d x %d\n", path.c_str(), factor,
                image->getWidth(), image->getHeight());

    // The working size times the factor gives full-resolution pixels: a 1024-wide raster at factor
    // 2 has its centre at x = 512. A 64-pixel window then spans 128 of them, hence the step back
    // of 64 to the corner below.
    const double cx = image->getWidth() * factor / 2, cy = image->getHeight() * factor / 2;
    std::unique_ptr<CFZLocalImage> straight(
        image->getLocalImage(int(cx) - 64, int(cy) - 64, 64, 64));
    report("whole-pixel corner read", straight.get());
    std::unique_ptr<CFZLocalImage> subPixel(image->getLocalImageAt(cx + 0.25, cy + 0.75, 64, 64));
    report("sub-pixel centred read", subPixel.get());
    std::unique_ptr<CFZLocalImage> rotated(image->getRotatedLocalImage(cx, cy, 0.5, 64, 64));
    report("rotated read (0.5 rad)", rotated.get());
    return 0;
}
