/*
 * Draws the matches of one image as crosses on a reduced grey copy of its raster and saves that as
 * a PNG. The raster is read into three equal bands, the crosses overwrite single pixels in them,
 * and the bands are written out through GDAL. The reduction factor found while reading is what
 * later turns full-resolution positions into picture positions.
 */
#include "MatchPlot.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include <gdal_priv.h>

#include "CFZImage.h"

namespace tiepoints {

namespace {

constexpr int kLongestSide = 1024;
// Pixels on each side of the centre, so a cross is 11 pixels wide and high.
constexpr int kArm = 5;

using Colour = std::array<unsigned char, 3>;

/// Three bands of one picture, band-sequential.
struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> bands;

    // Points off the picture are dropped here, so cross can draw over an edge without checks of
    // its own.
    void put(int x, int y, const Colour& colour)
    {
        if (x < 0 || y < 0 || x >= width || y >= height)
            return;
        for (int b = 0; b < 3; ++b)
            bands[(std::size_t(b) * height + y) * width + x] = colour[b];
    }

    void cross(double x, double y, const Colour& colour)
    {
        // Floor, unlike a plain cast, sends -0.5 to -1 and not to column 0.
        const int cx = int(std::floor(x)), cy = int(std::floor(y));
        for (int d = -kArm; d <= kArm; ++d) {
            put(cx + d, cy, colour);
            put(cx, cy + d, colour);
        }
    }
};

/// The raster in grey, read through the library at a factor that makes it
/// small: the image's own 8-bit conversion stretches a 16-bit raster.
bool readGrey(const std::string& path, Picture& picture, double& factor)
{
    std::unique_ptr<CFZImage> image(CFZImage::createObject("CFZImage_GDAL"));
    if (!image || !image->open(path.c_str(), 1.0))
        return false;
    // The first open serves to learn the full size. A longest side of 4096 gives factor 4, and the
    // lower bound of 1 keeps small rasters from being enlarged.
    factor = std::max(1.0, double(std::max(image->getWidth(), image->getHeight())) / kLongestSide);
    if (!image->open(path.c_str(), factor))
        return false;
    // The size is read again because the second open changed the working scale.
    picture.width = image->getWidth();
    picture.height = image->getHeight();
    std::unique_ptr<CFZLocalImage> whole(
        image->getLocalImage(0, 0, picture.width, picture.height));
    // The pixels still belong to `whole`, which must live until they have been copied.
    IplImage* grey = whole ? whole->getImage() : nullptr;
    if (grey == nullptr)
        return false;
    const std::size_t plane = std::size_t(picture.width) * picture.height;
    picture.bands.resize(3 * plane);
    // Rows are copied singly because the source's rows are widthStep bytes apart, which may be
    // more than the width, while the picture's are packed.
    for (int y = 0; y < picture.height; ++y)
        for (int b = 0; b < 3; ++b)
            std::memcpy(&picture.bands[b * plane + std::size_t(y) * picture.width],
                        grey->imageData + std::size_t(y) * grey->widthStep, picture.width);
    return true;
}

bool writePng(const Picture& picture, const std::string& png)
{
    GDALAllRegister();
    GDALDriver* memory = GetGDALDriverManager()->GetDriverByName("MEM");
    GDALDriver* pngDriver = GetGDALDriverManager()->GetDriverByName("PNG");
    if (memory == nullptr || pngDriver == nullptr)
        return false;
    // GDAL's PNG driver writes only by copying an existing dataset, so the picture goes into one
    // in memory first.
    GDALDataset* canvas =
        memory->Create("", picture.width, picture.height, 3, GDT_Byte, nullptr);
    if (canvas == nullptr)
        return false;
    // RasterIO takes a non-const buffer for both directions but only reads it when writing. The
    // zero spacings mean packed, band after band, as the picture is laid out.
    bool written = canvas->RasterIO(GF_Write, 0, 0, picture.width, picture.height,
                                    const_cast<unsigned char*>(picture.bands.data()),
                                    picture.width, picture.height, GDT_Byte, 3, nullptr, 0, 0,
                                    0, nullptr) == CE_None;
    if (written) {
        GDALDataset* copy =
            pngDriver->CreateCopy(png.c_str(), canvas, FALSE, nullptr, nullptr, nullptr);
        written = copy != nullptr;
        // Closing the copy flushes the file and frees it.
        if (copy != nullptr)
            GDALClose(GDALDataset::ToHandle(copy));
    }
    GDALClose(GDALDataset::ToHandle(canvas));
    return written;
}

}  // namespace

bool drawMatches(const std::string& path, int image, const std::vector<TiePoint>& points,
                 const std::string& png)
{
    Picture picture;
    double factor = 1;
    if (!readGrey(path, picture, factor)) {
        std::fprintf(stderr, "cannot read %s for the picture\n", path.c_str());
        return false;
    }
    const Colour green{0, 220, 0}, red{255, 40, 40};
    for (const TiePoint& p : points) {
        // The list may hold points of several images; only this one's are drawn.
        if (p.image != image)
            continue;
        // Picture pixel i covers [i, i + 1) x factor in full resolution.
        if (p.status == PointStatus::accepted)
            picture.cross(p.x2 / factor, p.y2 / factor, green);
        else if (p.status == PointStatus::rejected)
            picture.cross(p.predictedX / factor, p.predictedY / factor, red);
    }
    if (!writePng(picture, png)) {
        std::fprintf(stderr, "cannot write %s\n", png.c_str());
        return false;
    }
    return true;
}

}  // namespace tiepoints
