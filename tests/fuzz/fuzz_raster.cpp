// Fuzz target: raster files of any content opened by both image classes, then
// straight, sub-pixel, centred and rotated reads at positions, sizes and
// angles from the input.
//
// Input: the first 96 bytes steer the calls, the rest is the raster file.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include <gdal.h>
#include <opencv2/core/core_c.h>

#include "CFZImage.h"
#include "FuzzGdal.h"
#include "FuzzInput.h"
#include "FuzzWindows.h"

using namespace fz::fuzz;

namespace fz::fuzz {
namespace {

const std::size_t controlBytes = 96;
/// Window sides used most of the time; larger ones now and then.
const int saneSide = 256;

/// Full-resolution extent of the raster, for positions around it.
struct Extent {
    double width;
    double height;
};

Extent extentOf(CFZImage& image, double factor)
{
    const double s = std::isfinite(factor) && factor > 0 && factor < 1e3 ? factor : 1.0;
    return {image.getWidth() * s, image.getHeight() * s};
}

double xIn(FuzzInput& in, const Extent& e) { return in.coordinate(-64, e.width + 64); }
double yIn(FuzzInput& in, const Extent& e) { return in.coordinate(-64, e.height + 64); }

/// A whole-pixel position: mostly around the raster, sometimes any int.
int intPosition(FuzzInput& in, const Extent& e, bool vertical)
{
    if (in.choice(8) == 0)
        return in.anyInt();
    const double extent = vertical ? e.height : e.width;
    return int(std::trunc(in.realIn(-64, std::min(extent + 64, 1e9))));
}

/// A caller's window to read into: usually a plain one of a size from the
/// input, sometimes one holding an image that is not 8-bit grey or none.
Window callerWindow(FuzzInput& in)
{
    Window window = newWindow();
    setSizeFrom(*window, in, saneSide);
    switch (in.choice(8)) {
    case 0: {
        static const int depths[] = {IPL_DEPTH_8U, IPL_DEPTH_16U, IPL_DEPTH_32F,
                                     static_cast<int>(IPL_DEPTH_8S)};
        const int depth = depths[in.choice(4)], channels = 1 + in.choice(4);
        const int width = in.intIn(1, 64), height = in.intIn(1, 64);
        window->setImage(cvCreateImage(cvSize(width, height), depth, channels));
        break;
    }
    case 1:
        window->setImage(nullptr);
        break;
    default:
        break;
    }
    return window;
}

/// A returned window must be the caller's to delete, of the size asked for.
void checkGot(CFZLocalImage* got, int width, int height)
{
    Window owned(got);
    if (!owned)
        return;
    int w, h;
    owned->getSize(w, h);
    if (width > 0 && height > 0)
        require(w == width && h == height, "window of another size than asked");
    checkWindowImage(owned.get());
}

/// One read into a caller's window. On an image that is not open the
/// window's pixels must stay as they were.
void readInto(CFZImage& image, bool open, FuzzInput& in, const Extent& e)
{
    Window window = callerWindow(in);
    IplImage* pixels = window->getImage();
    int width, height;
    window->getSize(width, height);
    const bool small = (long long)width * height <= (1 << 22);
    if (small)
        fillPixels(pixels, in);
    const std::uint64_t before = small ? digest(pixels) : 0;
    CFZLocalImage* target = in.choice(16) == 0 ? nullptr : window.get();
    switch (in.choice(5)) {
    case 0:
        image.readLocalImage(target, xIn(in, e), yIn(in, e));
        break;
    case 1:
        image.readLocalImage(target, intPosition(in, e, false), intPosition(in, e, true));
        break;
    case 2:
        image.readLocalImageAt(target, xIn(in, e), yIn(in, e));
        break;
    case 3:
        image.readLocalImageAt(target, intPosition(in, e, false), intPosition(in, e, true));
        break;
    default:
        image.readRotatedLocalImage(target, xIn(in, e), yIn(in, e), in.angle());
        break;
    }
    require(window->getImage() == pixels, "a read replaced the caller's pixel image");
    if (!open && small)
        require(digest(pixels) == before, "a read on an image not open changed the window");
    digest(pixels);
}

void getWindow(CFZImage& image, bool open, FuzzInput& in, const Extent& e)
{
    const int width = in.side(saneSide), height = in.side(saneSide);
    CFZLocalImage* got = nullptr;
    switch (in.choice(5)) {
    case 0:
        got = image.getLocalImage(xIn(in, e), yIn(in, e), width, height);
        break;
    case 1:
        got = image.getLocalImage(intPosition(in, e, false), intPosition(in, e, true), width,
                                  height);
        break;
    case 2:
        got = image.getLocalImageAt(xIn(in, e), yIn(in, e), width, height);
        break;
    case 3:
        got = image.getLocalImageAt(intPosition(in, e, false), intPosition(in, e, true), width,
                                    height);
        break;
    default:
        got = image.getRotatedLocalImage(xIn(in, e), yIn(in, e), in.angle(), width, height);
        break;
    }
    require(open || got == nullptr, "a get on an image not open gave a window");
    checkGot(got, width, height);
}

/// Whether the in-memory image may be opened on the file at this factor
/// within the fuzzer's memory limit. A file of a few bytes can declare a
/// raster of 2^31 x 2^31 pixels; a working image of up to 2 GB is then
/// allocated and read as asked, with scratch buffers of up to six times that
/// for 16-bit colour, which is no fault but ends the run at the fuzzer's
/// memory limit. Working images beyond 2 GB are let through: they are
/// refused before anything is allocated.
bool memoryImageFits(const std::string& path, double factor)
{
    if (!(std::isfinite(factor) && factor > 0))
        return true;
    GDALDatasetH dataset = GDALOpen(path.c_str(), GA_ReadOnly);
    if (dataset == nullptr)
        return true;
    const double width = std::trunc(GDALGetRasterXSize(dataset) / factor + 0.5);
    const double height = std::trunc(GDALGetRasterYSize(dataset) / factor + 0.5);
    GDALClose(dataset);
    const double bytes = width * height;
    return bytes <= double(1 << 24) || bytes > double(INT_MAX);
}

void exercise(const char* className, const std::string& path, FuzzInput& in)
{
    std::unique_ptr<CFZImage> image(CFZImage::createObject(className));
    require(image != nullptr, "the image factory refused its own class name");
    const double factor = in.factor();
    if (std::strcmp(className, "CFZImage_Memory") == 0 && !memoryImageFits(path, factor))
        return;
    const bool open = image->open(path.c_str(), factor);
    if (open)
        require(std::isfinite(factor) && factor > 0, "opened at a factor that is not usable");
    const Extent e = extentOf(*image, factor);
    const int calls = 1 + in.choice(6);
    for (int i = 0; i < calls; ++i) {
        if (in.flag())
            readInto(*image, open, in, e);
        else
            getWindow(*image, open, in, e);
    }
    if (in.choice(4) == 0) {
        // Closing twice, then reads on the closed image.
        image->close();
        image->close();
        getWindow(*image, false, in, e);
    }
}

bool hasByteSamples(const std::string& path)
{
    GDALDatasetH dataset = GDALOpen(path.c_str(), GA_ReadOnly);
    if (dataset == nullptr)
        return false;
    const bool bytes = GDALGetRasterCount(dataset) > 0 &&
                       GDALGetRasterDataType(GDALGetRasterBand(dataset, 1)) == GDT_Byte;
    GDALClose(dataset);
    return bytes;
}

/// At factor 1 an 8-bit raster's working pixels are its own pixels, so a
/// whole-pixel window must come out the same from both classes, the part off
/// the raster included (zeros): one reads the file window by window, the
/// other copies from its copy of the whole raster. Only corners at or right
/// of and below the origin are compared: for a negative corner the in-memory
/// image rounds by trunc(v + 0.5), so that -5 starts at -4, while the
/// file-backed image starts at -5.
void compareClasses(const std::string& path, FuzzInput& in)
{
    if (!memoryImageFits(path, 1.0) || !hasByteSamples(path))
        return;
    std::unique_ptr<CFZImage> file(CFZImage::createObject("CFZImage_GDAL"));
    std::unique_ptr<CFZImage> memory(CFZImage::createObject("CFZImage_Memory"));
    if (!file->open(path.c_str(), 1.0) || !memory->open(path.c_str(), 1.0))
        return;
    require(file->getWidth() == memory->getWidth() && file->getHeight() == memory->getHeight(),
            "the image classes give different working sizes");
    const Extent e = extentOf(*file, 1.0);
    for (int i = 0; i < 3; ++i) {
        const int left = in.intIn(0, int(std::min(e.width, 1e7)) + 64);
        const int top = in.intIn(0, int(std::min(e.height, 1e7)) + 64);
        const int width = in.intIn(1, 64), height = in.intIn(1, 64);
        Window fromFile(file->getLocalImage(left, top, width, height));
        Window fromMemory(memory->getLocalImage(left, top, width, height));
        require(fromFile && fromMemory, "a get on an open image gave no window");
        require(samePixels(fromFile->getImage(), fromMemory->getImage()),
                "the image classes cut different whole-pixel windows at factor 1");
    }
}

}  // namespace
}  // namespace fz::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    confineGdal();
    const std::size_t control = size < controlBytes ? size : controlBytes;
    FuzzInput in(data, control);
    static const char* const extensions[] = {"", ".tif", ".png", ".jpg"};
    const std::string path = std::string("/vsimem/fuzz_raster/input") + extensions[in.choice(4)];
    if (!writeMemoryFile(path, data + control, size - control))
        return 0;
    if (declaredBlockFits(path)) {
        const int classes = in.choice(3);
        if (classes != 1)
            exercise("CFZImage_GDAL", path, in);
        if (classes != 0)
            exercise("CFZImage_Memory", path, in);
        if (in.choice(4) == 0)
            compareClasses(path, in);
    }
    removeMemoryFile(path);
    return 0;
}
