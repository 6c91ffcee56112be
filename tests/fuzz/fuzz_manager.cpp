// Fuzz target: the image manager driven through a sequence of calls with
// indices from the input, over a dataset of good, missing and broken files.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <cpl_vsi.h>
#include <gdal.h>

#include "CFZDataset.h"
#include "CImageManager.h"
#include "FZPromptLib.h"
#include "FuzzGdal.h"
#include "FuzzInput.h"
#include "FuzzWindows.h"
#include "testsupport/GeoTiff.h"

using namespace fz::fuzz;

namespace fz::fuzz {
namespace {

const std::string folder = "/vsimem/fuzz_manager/";

void writeRaster(const std::string& path, int bands, GDALDataType type, bool tiled)
{
    fz::testing::RasterLayout layout{48, 40, bands, type, tiled};
    layout.blockSize = 16;
    std::string error;
    require(fz::testing::writeGeoTiff(path, layout, [](int band, int x, int y) {
                return (x * 37 + y * 11 + band * 50) % 251;
            }, error),
            "cannot make a raster of the dataset");
}

/// Overwrites the second half of a file with 0xff bytes: for a tiled raster
/// its tiles no longer decompress, though it still opens.
void breakSecondHalf(const std::string& path)
{
    vsi_l_offset length = 0;
    // FALSE leaves the buffer with the file, so the memset edits the file in place. Of an odd
    // length such as 101, 50 bytes are kept and 51 overwritten.
    GByte* bytes = VSIGetMemFileBuffer(path.c_str(), &length, FALSE);
    require(bytes != nullptr, "no raster to break");
    std::memset(bytes + length / 2, 0xff, std::size_t(length - length / 2));
}

struct Fixture {
    // The dataset holds pointers into this vector, so it must not grow once the constructor is
    // done.
    std::vector<CFZDatasetImage> images;
    CFZDataset dataset;

    Fixture()
    {
        confineGdal();
        fzSetPromptSink([](const char*, std::size_t, void*) {}, nullptr);
        writeRaster(folder + "grey.tif", 1, GDT_Byte, false);
        writeRaster(folder + "colour.tif", 3, GDT_Byte, true);
        writeRaster(folder + "deep.tif", 1, GDT_UInt16, true);
        writeRaster(folder + "broken.tif", 1, GDT_Byte, true);
        breakSecondHalf(folder + "broken.tif");
        const char text[] = "not a raster\n";
        // The terminating zero is left out, so the file is the 13 characters of the text.
        writeMemoryFile(folder + "text.tif", reinterpret_cast<const std::uint8_t*>(text),
                        sizeof text - 1);
        // The same raster stands at index 0 and again at 8, so two records can share a file. With
        // the null record added below, valid indices run from 0 to 9.
        const std::string paths[] = {
            folder + "grey.tif",   folder + "missing.tif", folder + "colour.tif",
            folder + "text.tif",   folder + "broken.tif",  "",
            folder + std::string(1100, 'x'), folder + "deep.tif", folder + "grey.tif",
        };
        for (const std::string& path : paths)
            images.push_back(CFZDatasetImage{path});
        // Pointers are taken only after the last push_back above, since a reallocation would leave
        // them dangling.
        for (CFZDatasetImage& image : images)
            dataset.images.push_back(&image);
        dataset.images.push_back(nullptr);
    }
};

Fixture& fixture()
{
    // Built on first use and shared by later inputs, so a step must leave the files and records as
    // they are for runs to repeat.
    static Fixture f;
    return f;
}

int recordCount() { return int(fixture().dataset.images.size()); }

// Ten records give -2 to 11, two indices off either end, besides the hostile ones that index()
// mixes in.
int anIndex(FuzzInput& in) { return in.index(-2, recordCount() + 1); }

std::vector<int> indices(FuzzInput& in)
{
    // Zero to five entries, and nothing keeps an index from appearing twice.
    std::vector<int> out(std::size_t(in.choice(6)));
    for (int& index : out)
        index = anIndex(in);
    return out;
}

/// A factor from the input, but none at which the dataset's 48 x 40 rasters
/// would give working images of many megabytes that still fit: the
/// in-memory image reads those as asked, and a few of them open at once
/// reach the fuzzer's memory limit. Larger ones are refused before anything
/// is allocated and stay in.
double factorFrom(FuzzInput& in)
{
    const double factor = in.factor();
    // Factor 0.01 gives 4800 * 4000 = 19200000, above 4194304 but within INT_MAX, and is replaced
    // by 1.0. Factor 0.25 gives 192 * 160 = 30720 and stays. So do 0, whose product is infinite,
    // and NaN, for which both comparisons are false.
    const double bytes = std::trunc(48 / factor + 0.5) * std::trunc(40 / factor + 0.5);
    return bytes > double(1 << 22) && bytes <= double(INT_MAX) ? 1.0 : factor;
}

void initFrom(CImageManager& manager, FuzzInput& in)
{
    static char names[][80] = {
        "CFZImage_GDAL", "CFZImage_Memory", "CFZImage_gdal",
        "CFZImage_Memory_and_a_name_well_beyond_sixty_four_characters_long_....", ""};
    // Picks 0 to 4 index the names and 5 passes a null class name. Apart from that, one time in
    // sixteen the dataset is null.
    const int pick = in.choice(6);
    manager.init(in.choice(16) == 0 ? nullptr : &fixture().dataset,
                 pick < 5 ? names[pick] : nullptr, factorFrom(in));
}

/// Opens the listed images as a caller would, then hands them over, now and
/// then with items that are doubled, out of range or carry held images.
void checkAndApply(CImageManager& manager, FuzzInput& in)
{
    std::vector<int> wanted = indices(in);
    std::vector<IMAGE_ITEM> toOpen;
    std::vector<int> toClose;
    manager.checkImages(wanted, toOpen, toClose);
    const std::string className = manager.getClassName();
    for (IMAGE_ITEM& item : toOpen) {
        require(item.image == nullptr, "checkImages listed an item with an image");
        // Some items go back without an image, as they would after a failed creation.
        if (in.choice(4) == 0)
            continue;
        item.image = CFZImage::createObject(className.c_str());
        // The outcome of open() is not looked at, so an image that could not be opened is handed
        // over as well.
        if (item.image != nullptr)
            item.image->open(item.path, manager.getDownScale());
    }
    // The duplicate carries the same image pointer as its original, so applyImages() can be given
    // one object twice.
    if (in.choice(4) == 0 && !toOpen.empty())
        toOpen.push_back(toOpen[std::size_t(in.choice(int(toOpen.size())))]);
    if (in.choice(4) == 0) {
        IMAGE_ITEM extra{};
        extra.index = anIndex(in);
        // Either an image the manager already holds, possibly under another index, or a new one
        // that was not opened.
        extra.image = in.flag() ? manager.getImagePtr(anIndex(in))
                                : CFZImage::createObject("CFZImage_GDAL");
        toOpen.push_back(extra);
    }
    if (in.choice(4) == 0)
        toClose.push_back(anIndex(in));
    // Nothing here deletes the images made above, so this relies on applyImages() taking
    // ownership, also of those it does not keep.
    manager.applyImages(toOpen, toClose);
}

void useImage(CImageManager& manager, FuzzInput& in)
{
    // The pointer is borrowed from the manager; only the local image cut from it is owned here, by
    // window.
    CFZImage* image = manager.getImagePtr(anIndex(in));
    if (image == nullptr)
        return;
    Window window(image->getLocalImageAt(in.realIn(0, 48), in.realIn(0, 40), in.intIn(0, 16),
                                         in.intIn(0, 16)));
    checkWindowImage(window.get());
}

void step(CImageManager& manager, FuzzInput& in, int depth)
{
    // Cases 4 and 5 run a step on a second manager with depth + 1. At depth 2 they still make that
    // manager but step no further, which bounds the recursion whatever the input.
    switch (in.choice(9)) {
    case 0: {
        std::vector<int> wanted = indices(in);
        const std::vector<int> before = wanted;
        manager.openImages(wanted);
        require(wanted == before, "openImages changed its list");
        break;
    }
    case 1: {
        // Only success is checked; false is an acceptable answer, as many of these indices have no
        // readable file.
        const int index = anIndex(in);
        if (manager.addOpenImage(index))
            require(manager.getImagePtr(index) != nullptr, "addOpenImage left no image");
        break;
    }
    case 2:
        checkAndApply(manager, in);
        break;
    case 3:
        useImage(manager, in);
        break;
    case 4: {
        CImageManager copy(manager);
        require(copy.getImagePtr(anIndex(in)) == nullptr, "a copy holds an open image");
        if (depth < 2)
            step(copy, in, depth + 1);
        break;
    }
    case 5: {
        // This manager dies at the end of the case. If assignment left the two sharing images, the
        // surviving one would hold freed pointers that later steps use.
        CImageManager other;
        initFrom(other, in);
        if (depth < 2)
            step(other, in, depth + 1);
        if (in.flag())
            manager = other;
        else
            other = manager;
        break;
    }
    case 6: {
        // Later steps go on with the same manager, so state lost in assigning it to itself would
        // show there.
        const CImageManager& itself = manager;
        manager = itself;
        break;
    }
    case 7:
        initFrom(manager, in);
        break;
    default:
        fzSystemSetting()->verbosity = in.choice(2);
        break;
    }
}

}  // namespace
}  // namespace fz::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fixture();
    FuzzInput in(data, size);
    CImageManager manager;
    initFrom(manager, in);
    // Without the empty() test, the zeros past the end would go on choosing case 0 with an empty
    // list until the cap of 24. Nested steps do not count towards the cap.
    for (int i = 0; i < 24 && !in.empty(); ++i)
        step(manager, in, 0);
    return 0;
}
