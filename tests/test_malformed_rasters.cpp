// Broken, degenerate and extreme rasters, made here with GDAL and by cutting
// and patching file bytes, opened by both image classes at a few factors.
// Each either opens or fails as stated; a failed open holds nothing, and on
// whatever opened every read and get stays defined, with zeros wherever the
// file could not be read.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gdal_priv.h>
#include <gtest/gtest.h>

#include "LocalImageProbe.h"
#include "StderrCapture.h"
#include "TestRasters.h"

using namespace fztest;

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

const char* const imageClasses[] = {"CFZImage_GDAL", "CFZImage_Memory"};

bool isMemoryClass(const char* className) { return std::string(className) == "CFZImage_Memory"; }

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "malformed raster: %s\n", what.c_str());
    std::abort();
}

/// Offset of the first strip of a striped GeoTIFF and of the strip `strip`.
long long stripOffset(const std::string& path, int strip)
{
    GDALDataset* dataset = GDALDataset::FromHandle(GDALOpen(path.c_str(), GA_ReadOnly));
    if (dataset == nullptr)
        fail("cannot open " + path);
    const std::string item = "BLOCK_OFFSET_0_" + std::to_string(strip);
    const char* at = dataset->GetRasterBand(1)->GetMetadataItem(item.c_str(), "TIFF");
    const long long offset = at == nullptr ? 0 : std::atoll(at);
    GDALClose(GDALDataset::ToHandle(dataset));
    if (offset <= 0)
        fail("no offset of strip " + std::to_string(strip) + " in " + path);
    return offset;
}

void truncateFile(const std::string& path, long long size)
{
    std::error_code error;
    std::filesystem::resize_file(path, std::uintmax_t(size), error);
    if (error)
        fail("cannot truncate " + path);
}

/// Rewrites the value of one entry of a little-endian classic TIFF's first
/// directory as a single LONG, or with `valueOnly` only its value (for an
/// array, the offset where the array lies). GDAL writes that directory right
/// after the header, ahead of the pixel data.
void patchTiffTag(const std::string& path, int tag, std::uint32_t value, bool valueOnly = false)
{
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    unsigned char header[8] = {};
    file.read(reinterpret_cast<char*>(header), sizeof header);
    if (!file || header[0] != 'I' || header[1] != 'I' || header[2] != 42)
        fail("not a little-endian classic TIFF: " + path);
    const auto word = [](const unsigned char* b) { return unsigned(b[0] | b[1] << 8); };
    const std::uint32_t directory = header[4] | header[5] << 8 | header[6] << 16 |
                                    std::uint32_t(header[7]) << 24;
    unsigned char count[2] = {};
    file.seekg(directory);
    file.read(reinterpret_cast<char*>(count), 2);
    for (unsigned i = 0; file && i < word(count); ++i) {
        const std::streamoff at = std::streamoff(directory) + 2 + 12 * std::streamoff(i);
        unsigned char entry[12] = {};
        file.seekg(at);
        file.read(reinterpret_cast<char*>(entry), sizeof entry);
        if (int(word(entry)) != tag)
            continue;
        const unsigned char patched[10] = {4, 0, 1, 0, 0, 0,
                                           std::uint8_t(value), std::uint8_t(value >> 8),
                                           std::uint8_t(value >> 16), std::uint8_t(value >> 24)};
        file.seekp(valueOnly ? at + 8 : at + 2);
        file.write(reinterpret_cast<const char*>(valueOnly ? patched + 6 : patched),
                   valueOnly ? 4 : sizeof patched);
        if (!file)
            fail("cannot patch " + path);
        return;
    }
    fail("no tag " + std::to_string(tag) + " in " + path);
}

/// A full-resolution rectangle of a raster.
struct Region {
    int left, top, width, height;
};

enum class Content {
    texture,  // texture(x, y) wherever the file reads
    zeros,    // nothing but zeros comes out of any read
    floats,   // float samples, checked on their own below
};

struct Case {
    std::string what;
    std::string source;
    /// GDAL opens it, and so the file-backed image, at every factor.
    bool opens;
    /// Every pixel of the raster can be read, so the in-memory image opens
    /// wherever its working image can be held.
    bool readsWhole;
    int width, height;  // as the file declares them
    Content content;
    std::optional<Region> failed;  // reads here fail: zeros, at s = 1
    std::optional<Region> intact;  // reads here give the texture, at s = 1
    std::vector<double> factors = {0.5, 1.0, 2.0, 3.5};
};

int workingSize(int size, double factor) { return int(size / factor + 0.5); }

/// Whether an 8-bit image of this working size can be held: not empty, and
/// its 4-byte-aligned rows within the int range that IplImage sizes use.
bool holdable(int width, int height)
{
    return width > 0 && height > 0 && double((width + 3) / 4 * 4) * height <= 2147483647.0;
}

/// The ten ways to fill a local image, by their argument forms: five reads
/// into a caller's window and five gets of a new one.
struct ReadKind {
    const char* what;
    /// Fill a window centred near the full-resolution point (x, y); the
    /// corner forms are given the corner of such a window.
    std::function<void(CFZImage*, CFZLocalImage*, double x, double y)> read;
    std::function<CFZLocalImage*(CFZImage*, double x, double y, int w, int h)> get;
    bool keepsGeometryWhenNothingReads;  // the file-backed image's whole-pixel forms
};

std::vector<ReadKind> readKinds(double factor)
{
    // Corner forms get the corner of a window centred on (x, y).
    const auto left = [factor](CFZLocalImage* l, double x) {
        int w = 0, h = 0;
        l->getSize(w, h);
        return x - w * factor / 2;
    };
    const auto top = [factor](CFZLocalImage* l, double y) {
        int w = 0, h = 0;
        l->getSize(w, h);
        return y - h * factor / 2;
    };
    return {
        {"whole-pixel corner",
         [=](CFZImage* i, CFZLocalImage* l, double x, double y) {
             i->readLocalImage(l, int(std::floor(left(l, x))), int(std::floor(top(l, y))));
         },
         [=](CFZImage* i, double x, double y, int w, int h) {
             return i->getLocalImage(int(std::floor(x - w * factor / 2)),
                                     int(std::floor(y - h * factor / 2)), w, h);
         },
         true},
        {"sub-pixel corner",
         [=](CFZImage* i, CFZLocalImage* l, double x, double y) {
             i->readLocalImage(l, left(l, x) + 0.25, top(l, y) + 0.25);
         },
         [=](CFZImage* i, double x, double y, int w, int h) {
             return i->getLocalImage(x - w * factor / 2 + 0.25, y - h * factor / 2 + 0.25, w, h);
         },
         false},
        {"whole-pixel centre",
         [](CFZImage* i, CFZLocalImage* l, double x, double y) {
             i->readLocalImageAt(l, int(x), int(y));
         },
         [](CFZImage* i, double x, double y, int w, int h) {
             return i->getLocalImageAt(int(x), int(y), w, h);
         },
         true},
        {"sub-pixel centre",
         [](CFZImage* i, CFZLocalImage* l, double x, double y) {
             i->readLocalImageAt(l, x + 0.25, y + 0.25);
         },
         [](CFZImage* i, double x, double y, int w, int h) {
             return i->getLocalImageAt(x + 0.25, y + 0.25, w, h);
         },
         false},
        {"rotated",
         [](CFZImage* i, CFZLocalImage* l, double x, double y) {
             i->readRotatedLocalImage(l, x, y, 0.3);
         },
         [](CFZImage* i, double x, double y, int w, int h) {
             return i->getRotatedLocalImage(x, y, 0.3, w, h);
         },
         false},
    };
}

class MalformedRasters : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new TempFolder();
        const auto textured = [](int, int x, int y) { return texture(x, y); };

        // 512 x 128 bytes: GDAL writes eight strips of 16 rows.
        writeRaster(path("strips.tif"), {512, 128, 1, GDT_Byte}, textured);
        writeRaster(path("half.tif"), {512, 128, 1, GDT_Byte}, textured);
        truncateFile(path("half.tif"), stripOffset(path("half.tif"), 4));
        writeRaster(path("nostrips.tif"), {512, 128, 1, GDT_Byte}, textured);
        truncateFile(path("nostrips.tif"), stripOffset(path("nostrips.tif"), 0));
        // Three 16-bit bands, pixel-interleaved in strips of 2 rows.
        writeRaster(path("halfwords.tif"), {512, 128, 3, GDT_UInt16}, textured);
        truncateFile(path("halfwords.tif"), stripOffset(path("halfwords.tif"), 32));
        // The strips' byte counts past the end of the file: their offsets
        // stand, but GDAL reads no strip.
        writeRaster(path("nocounts.tif"), {512, 128, 1, GDT_Byte}, textured);
        patchTiffTag(path("nocounts.tif"), 279, 0x7ffffff0u, true);
        writeRaster(path("headeronly.tif"), {512, 128, 1, GDT_Byte}, textured);
        truncateFile(path("headeronly.tif"), 8);

        // One strip of 64 x 64 under a header that claims 100000 x 100000
        // in strips of one row: the first strip is far too short, and the
        // others have no offsets at all.
        writeRaster(path("huge.tif"), {64, 64, 1, GDT_Byte}, textured);
        patchTiffTag(path("huge.tif"), 256, 100000);
        patchTiffTag(path("huge.tif"), 257, 100000);
        patchTiffTag(path("huge.tif"), 278, 1);

        writeRaster(path("corrupt.tif"), {512, 512, 1, GDT_Byte, true}, textured);
        corruptFirstTile(path("corrupt.tif"));

        writeText(path("empty.tif"), "");
        writeText(path("notraster.txt"), "This is a text file, not a raster.\n");
        std::filesystem::create_directory(path("folder.tif"));

        writeRaster(path("band.tif"), {40, 30, 1, GDT_Byte}, [](int, int, int) { return 200; });
        const auto band = [](const std::string& file) {
            return "  <VRTRasterBand dataType=\"Byte\">\n"
                   "    <SimpleSource><SourceFilename relativeToVRT=\"1\">" + file +
                   "</SourceFilename><SourceBand>1</SourceBand></SimpleSource>\n"
                   "  </VRTRasterBand>\n";
        };
        const std::string header = "<VRTDataset rasterXSize=\"40\" rasterYSize=\"30\">\n";
        writeText(path("two.vrt"),
                  header + band("band.tif") + band("band.tif") + "</VRTDataset>\n");
        writeText(path("lost.vrt"), header + band("lost.tif") + "</VRTDataset>\n");
        writeText(path("bandless.vrt"), header + "</VRTDataset>\n");

        writeRaster(path("floats.tif"), {64, 16, 1, GDT_Float32}, floatSample);
        writeRaster(path("one.tif"), {1, 1, 1, GDT_Byte}, textured);
        writeRaster(path("wide.tif"), {70000, 1, 1, GDT_Byte}, textured);
        writeRaster(path("tall.tif"), {1, 70000, 1, GDT_Byte}, textured);
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    static std::string path(const std::string& name) { return dir->file(name); }

    /// Finite floats beside NaN and both infinities in columns 40 to 42.
    static double floatSample(int, int x, int y)
    {
        switch (x) {
        case 40: return nan;
        case 41: return inf;
        case 42: return -inf;
        default: return 1000.5 + texture(x, y) * 10;
        }
    }

    /// A name GDAL's in-memory driver would open over the bytes it points
    /// to, spelt in mixed case as the driver accepts it.
    static std::string rawMemoryName()
    {
        static unsigned char pixels[64];
        char name[160];
        std::snprintf(name, sizeof name, "Mem:::DATAPOINTER=%p,PIXELS=8,LINES=8,BANDS=1",
                      static_cast<void*>(pixels));
        return name;
    }

    static std::vector<Case> cases()
    {
        const Content texture = Content::texture, zeros = Content::zeros;
        return {
            {"missing file", path("missing.tif"), false, false, 0, 0, zeros, {}, {}},
            {"empty file", path("empty.tif"), false, false, 0, 0, zeros, {}, {}},
            {"folder", path("folder.tif"), false, false, 0, 0, zeros, {}, {}},
            {"text file", path("notraster.txt"), false, false, 0, 0, zeros, {}, {}},
            {"TIFF header alone", path("headeronly.tif"), false, false, 0, 0, zeros, {}, {}},
            {"directory without strips", path("nostrips.tif"), true, false, 512, 128, texture,
             Region{100, 40, 32, 24}, {}},
            // GDAL fails a strip's first read and gives zeros on the next
            // ones, so no part is stated failed; the in-memory image, which
            // would read the strips straight from their offsets, must not
            // open.
            {"strip byte counts unreadable", path("nocounts.tif"), true, false, 512, 128, zeros,
             {}, {}},
            {"half the strips", path("half.tif"), true, false, 512, 128, texture,
             Region{100, 80, 32, 24}, Region{100, 8, 32, 24}},
            // The short first row is the only part that fails; at s = 1000
            // the whole-image read samples rows 500, 1500, ... and never
            // reaches it, and at s = 1 no image of 10^10 bytes is made.
            // Every working pixel is the mean of its block, and the block of
            // the first rows lies in the cut strip: no whole image.
            {"100000 x 100000 declared", path("huge.tif"), true, false, 100000, 100000, zeros,
             Region{0, 0, 64, 1}, {}, {1.0, 1000.0}},
            {"three 16-bit bands, half the strips", path("halfwords.tif"), true, false, 512, 128,
             texture, Region{100, 80, 32, 24}, {}},
            {"VRT whose source is missing", path("lost.vrt"), true, false, 40, 30, zeros,
             Region{4, 4, 32, 22}, {}},
            {"corrupt compressed tile", path("corrupt.tif"), true, false, 512, 512, texture,
             Region{10, 10, 32, 32}, Region{300, 300, 32, 32}},
            // GDAL refuses a virtual dataset that declares no band.
            {"band-less VRT", path("bandless.vrt"), false, false, 0, 0, zeros, {}, {}},
            // A name of GDAL's in-memory driver points it at raw memory: refused.
            {"in-memory driver name", rawMemoryName(), false, false, 0, 0, zeros, {}, {}},
            {"two-band VRT", path("two.vrt"), true, true, 40, 30, zeros, {}, {}},
            {"Float32 with NaN and infinities", path("floats.tif"), true, true, 64, 16,
             Content::floats, {}, {}},
            {"1 x 1", path("one.tif"), true, true, 1, 1, texture, {}, Region{0, 0, 1, 1}},
            {"70000 x 1", path("wide.tif"), true, true, 70000, 1, texture, {},
             Region{69990, 0, 10, 1}},
            {"1 x 70000", path("tall.tif"), true, true, 1, 70000, texture, {},
             Region{0, 69990, 1, 10}},
        };
    }

    static TempFolder* dir;
};

TempFolder* MalformedRasters::dir = nullptr;

/// Every read and get around a handful of points on, at the edge of and off
/// the image: none may fail to return a window of the requested size, and a
/// raster that holds only zeros gives only zeros.
void expectEveryReadDefined(CFZImage* image, const Case& c, double factor)
{
    const double w = c.width, h = c.height;
    const double points[][2] = {{w / 2, h / 2}, {0, 0},        {w - 1, h - 1},
                                {w, 0},         {-40, h + 40}, {1e7, -1e7}};
    for (const ReadKind& kind : readKinds(factor)) {
        for (const auto& p : points) {
            SCOPED_TRACE(testing::Message() << kind.what << " at " << p[0] << "," << p[1]);
            LocalPtr local = makeLocal(16, 8);
            fill(local->getImage(), 0);
            kind.read(image, local.get(), p[0], p[1]);
            ASSERT_NE(local->getImage(), nullptr);
            LocalPtr got(kind.get(image, p[0], p[1], 16, 8));
            ASSERT_TRUE(got);
            const IplImage* pixels = got->getImage();
            ASSERT_NE(pixels, nullptr);
            EXPECT_EQ(pixels->width, 16);
            EXPECT_EQ(pixels->height, 8);
            if (c.content == Content::zeros) {
                EXPECT_TRUE(allEqual(local->getImage(), 0));
                EXPECT_TRUE(allEqual(pixels, 0));
            }
        }
    }
}

/// Every read of a window lying on a part of the file that cannot be read
/// gives zeros, never what the window held before; the whole-pixel forms of
/// the file-backed image, having read nothing, keep the earlier geometry.
void expectFailedPartReadsZeros(CFZImage* image, const Region& r, bool fileBacked)
{
    for (const ReadKind& kind : readKinds(1.0)) {
        SCOPED_TRACE(kind.what);
        LocalPtr local = makeLocal(r.width, r.height);
        fill(local->getImage(), 0x77);
        local->setGeometry(1, 2, 0.5, 3);
        kind.read(image, local.get(), r.left + r.width / 2.0, r.top + r.height / 2.0);
        EXPECT_TRUE(allEqual(local->getImage(), 0));
        if (fileBacked && kind.keepsGeometryWhenNothingReads)
            expectGeometry(local.get(), 1, 2, 0.5, 3);
    }
}

/// NaN and infinities become 0 and take no part in the stretch: beside them
/// the finite samples still spread over the whole grey range.
void expectFloatsStretched(CFZImage* image, bool memory)
{
    LocalPtr special(image->getLocalImage(32, 0, 16, 2));
    ASSERT_TRUE(special);
    EXPECT_EQ(pixel(special->getImage(), 8, 0), 0);   // NaN
    EXPECT_EQ(pixel(special->getImage(), 9, 0), 0);   // +inf
    EXPECT_EQ(pixel(special->getImage(), 10, 0), 0);  // -inf
    // The in-memory image stretches the whole image at once.
    double low = 0, high = 0;
    cvMinMaxLoc(special->getImage(), &low, &high);
    EXPECT_GE(high, memory ? 40 : 255);
    if (memory)
        return;  // it stretches the whole image at once
    LocalPtr finite(image->getLocalImage(0, 0, 32, 16));
    cvMinMaxLoc(finite->getImage(), &low, &high);
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 255);
}

void expectTexture(CFZImage* image, const Region& r)
{
    LocalPtr local(image->getLocalImage(r.left, r.top, r.width, r.height));
    ASSERT_TRUE(local);
    int wrong = 0;
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x)
            wrong += pixel(local->getImage(), x, y) != texture(r.left + x, r.top + y);
    EXPECT_EQ(wrong, 0);
}

TEST_F(MalformedRasters, OpenAsStatedAndReadOnlyWhatTheFileHolds)
{
    const std::string good = path("strips.tif");
    for (const Case& c : cases()) {
        for (const char* className : imageClasses) {
            const bool memory = isMemoryClass(className);
            for (double factor : c.factors) {
                const int workingW = workingSize(c.width, factor);
                const int workingH = workingSize(c.height, factor);
                const bool opens = memory ? c.opens && c.readsWhole && holdable(workingW, workingH)
                                          : c.opens;
                // A fresh image, and one that held a good raster before.
                for (bool openBefore : {false, true}) {
                    SCOPED_TRACE(testing::Message() << c.what << ", " << className << ", s="
                                                    << factor << (openBefore ? ", reopened" : ""));
                    ImagePtr image = makeImage(className);
                    if (openBefore) {
                        ASSERT_TRUE(image->open(good.c_str(), 1.0));
                    }
                    StderrCapture capture;
                    ASSERT_EQ(image->open(c.source.c_str(), factor), opens);
                    if (!opens) {
                        // The size of the last good open stays.
                        const bool remembers = openBefore;
                        EXPECT_EQ(image->getWidth(), remembers ? 512 : 0);
                        EXPECT_EQ(image->getHeight(), remembers ? 128 : 0);
                        expectImageHoldsNothing(image.get());
                        EXPECT_EQ(capture.text(), "");
                        continue;
                    }
                    EXPECT_EQ(image->getWidth(), workingW);
                    EXPECT_EQ(image->getHeight(), workingH);
                    expectEveryReadDefined(image.get(), c, factor);
                    if (factor == 1.0 && c.failed)
                        expectFailedPartReadsZeros(image.get(), *c.failed, !memory);
                    if (factor == 1.0 && c.intact)
                        expectTexture(image.get(), *c.intact);
                    if (factor == 1.0 && c.content == Content::floats)
                        expectFloatsStretched(image.get(), memory);
                    image->close();
                    expectImageHoldsNothing(image.get());
                    EXPECT_EQ(capture.text(), "");
                }
            }
        }
    }
}

}  // namespace
