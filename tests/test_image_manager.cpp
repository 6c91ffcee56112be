// The image manager through the exported interface, on rasters made here.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "CFZDataset.h"
#include "CFZImage.h"
#include "CImageManager.h"
#include "FZPromptLib.h"
#include "PromptVerbosity.h"
#include "TestRasters.h"

using namespace fztest;

namespace {

/// The shortfall prompt as the host's console expects it, byte for byte.
std::string missingImagePrompt()
{
    const unsigned char bytes[] = {0xBD, 0xF0, 0xD7, 0xD6, 0xCB, 0xFE, 0xD3, 0xB0, 0xCF, 0xF1,
                                   0xB2, 0xBB, 0xB4, 0xE6, 0xD4, 0xDA, 0xA3, 0xA1, 0x0A};
    // The array has no terminating zero, so the length is taken from its size. The cast is needed
    // because a char pointer cannot be formed directly from unsigned bytes.
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

/// Everything the prompt library prints while the object lives.
class PromptCapture {
public:
    // The sink is registered with the address of `text` as its context, so the object must stay
    // where it is while it captures. That is why copying is deleted below.
    PromptCapture() { fzSetPromptSink(collect, &text); }
    // The sink is cleared, not set back to an earlier one, so two captures must not overlap: the
    // end of the inner one would also silence the outer one.
    ~PromptCapture() { fzSetPromptSink(nullptr, nullptr); }
    PromptCapture(const PromptCapture&) = delete;
    PromptCapture& operator=(const PromptCapture&) = delete;

    /// What was printed since the last call.
    std::string take()
    {
        // Swapping with an empty string hands over the text and resets the buffer in one step, so
        // each check in a test sees just the output since the check before it.
        std::string out;
        out.swap(text);
        return out;
    }

private:
    // Static, because the sink is a plain function pointer; the target string comes back through
    // `context`. The bytes are appended by length and need no terminator.
    static void collect(const char* bytes, std::size_t length, void* context)
    {
        static_cast<std::string*>(context)->append(bytes, length);
    }
    std::string text;
};

/// A dataset that owns its image records.
class Dataset {
public:
    // `dataset.images` holds raw pointers to the records. Each record is allocated on its own, so
    // its address stays valid when `storage` grows.
    explicit Dataset(const std::vector<std::string>& paths)
    {
        for (const std::string& path : paths) {
            storage.push_back(std::make_unique<CFZDatasetImage>());
            storage.back()->path = path;
            dataset.images.push_back(storage.back().get());
        }
    }
    CFZDataset* get() { return &dataset; }

private:
    std::vector<std::unique_ptr<CFZDatasetImage>> storage;
    CFZDataset dataset;
};

// The class name is taken by value because the manager's init wants a writable char pointer. This
// helper cannot pass a null name; the test that needs one calls `manager.init` directly.
void init(CImageManager& manager, Dataset& dataset, std::string className, double factor)
{
    manager.init(dataset.get(), &className[0], factor);
}

/// An image of the caller's own that writes down when it is closed and
/// deleted, so that the manager's handling of ownership can be seen.
class SpyImage final : public CFZImage {
public:
    // The log is held by reference and written to by the destructor, so it must outlive the
    // manager that ends up owning the image. The tests declare their Log before the manager for
    // this reason.
    SpyImage(std::string name, std::vector<std::string>& log) : name(std::move(name)), log(log)
    {
    }
    // Deleting and closing write separate entries, so a test can tell an image that was closed and
    // then deleted from one that was deleted without a close.
    ~SpyImage() override { log.push_back("delete " + name); }
    bool open(const char*, double) override { return true; }
    void close() override { log.push_back("close " + name); }
    void readLocalImage(CFZLocalImage*, double, double) override {}
    void readLocalImage(CFZLocalImage*, int, int) override {}
    CFZLocalImage* getLocalImage(double, double, int, int) override { return nullptr; }
    CFZLocalImage* getLocalImage(int, int, int, int) override { return nullptr; }
    void readLocalImageAt(CFZLocalImage*, double, double) override {}
    void readLocalImageAt(CFZLocalImage*, int, int) override {}
    CFZLocalImage* getLocalImageAt(double, double, int, int) override { return nullptr; }
    CFZLocalImage* getLocalImageAt(int, int, int, int) override { return nullptr; }
    void readRotatedLocalImage(CFZLocalImage*, double, double, double) override {}
    CFZLocalImage* getRotatedLocalImage(double, double, double, int, int) override
    {
        return nullptr;
    }
    int getWidth() override { return 0; }
    int getHeight() override { return 0; }

private:
    std::string name;
    std::vector<std::string>& log;
};

// Builds an entry for applyImages without going through checkImages. The image may be null, which
// stands for an item that hands nothing over.
IMAGE_ITEM itemFor(int index, CFZImage* image)
{
    IMAGE_ITEM item{};
    item.index = index;
    item.image = image;
    return item;
}

using Log = std::vector<std::string>;

/// Rasters of distinct widths, so that an image's width tells which file it
/// opened: image k is (40 + 10 k) x 30.
class ManagerFiles : public ::testing::Test {
protected:
    // Runs once for each test suite that uses the fixture, so the tests of a suite share the same
    // files and must not change them. The four widths are 40, 50, 60 and 70.
    static void SetUpTestSuite()
    {
        dir = new TempFolder();
        for (int k = 0; k < 4; ++k)
            writeRaster(raster(k), {40 + 10 * k, 30, 1, GDT_Byte},
                        [](int, int x, int y) { return texture(x, y); });
        // This file exists but cannot be opened as a raster, which is a different failure from a
        // path with nothing behind it.
        writeText(path("notraster.txt"), "This is a text file, not a raster.\n");
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    static std::string path(const std::string& name) { return dir->file(name); }
    static std::string raster(int k) { return path("image" + std::to_string(k) + ".tif"); }
    static std::vector<std::string> fourRasters()
    {
        return {raster(0), raster(1), raster(2), raster(3)};
    }

    // Set between SetUpTestSuite and TearDownTestSuite; `path` and `raster` dereference it, so
    // they must not be called outside that span, for example from a static initialiser.
    static TempFolder* dir;
};

TempFolder* ManagerFiles::dir = nullptr;

/// The tests that hold for either image class.
class ManagerWithClass : public ManagerFiles,
                         public ::testing::WithParamInterface<const char*> {};

TEST(ImageManager, NewManagerIsEmpty)
{
    CImageManager manager;
    EXPECT_EQ(manager.getImagePtr(0), nullptr);
    EXPECT_EQ(manager.getImagePtr(-1), nullptr);
    EXPECT_EQ(manager.getClassName(), "");
    EXPECT_EQ(manager.getDownScale(), 1.0);
    // With no records in the list, position 0 is already out of range, and the request fails
    // without a crash.
    EXPECT_FALSE(manager.addOpenImage(0));
}

// Walks one manager through a chain of requests in which each step starts from the images the step
// before left open. The pointers show whether an image was kept or opened anew, and the capture
// shows that none of this prints a prompt.
TEST_P(ManagerWithClass, OpenImagesMakesTheOpenSetTheRequestedSet)
{
    Dataset dataset(fourRasters());
    CImageManager manager;
    init(manager, dataset, GetParam(), 2.0);
    EXPECT_EQ(manager.getClassName(), GetParam());
    EXPECT_EQ(manager.getDownScale(), 2.0);
    PromptCapture prompts;

    std::vector<int> first = {1, 2};
    EXPECT_TRUE(manager.openImages(first));
    CFZImage* kept = manager.getImagePtr(2);
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(manager.getImagePtr(1), nullptr);

    std::vector<int> second = {0, 2};
    EXPECT_TRUE(manager.openImages(second));
    EXPECT_EQ(manager.getImagePtr(1), nullptr);
    // The same pointer as before: an image wanted by both requests stays open and is not closed
    // and reopened, so pointers to it remain good across the call.
    EXPECT_EQ(manager.getImagePtr(2), kept);
    CFZImage* opened = manager.getImagePtr(0);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->index, 0);
    EXPECT_EQ(opened->getWidth(), 20);  // 40 pixels at factor 2
    EXPECT_EQ(opened->getHeight(), 15);
    // Raster 2 is 40 + 10 * 2 = 60 pixels wide, which gives 30 at factor 2.
    EXPECT_EQ(kept->getWidth(), 30);

    // Asking for an image that is already open succeeds and leaves the object in place.
    EXPECT_TRUE(manager.addOpenImage(0));
    EXPECT_EQ(manager.getImagePtr(0), opened);
    EXPECT_TRUE(manager.addOpenImage(3));
    ASSERT_NE(manager.getImagePtr(3), nullptr);
    EXPECT_EQ(manager.getImagePtr(3)->index, 3);
    // Unlike openImages, addOpenImage adds to the open set: opening 3 does not close 2.
    EXPECT_EQ(manager.getImagePtr(2), kept);

    // A repeated index counts as one image and is no shortfall, so the call succeeds without a
    // prompt.
    std::vector<int> twice = {1, 1};
    EXPECT_TRUE(manager.openImages(twice));
    EXPECT_NE(manager.getImagePtr(1), nullptr);
    EXPECT_EQ(manager.getImagePtr(0), nullptr);
    EXPECT_EQ(manager.getImagePtr(3), nullptr);

    std::vector<int> none;
    // An empty request closes everything and returns false. The result says whether any image is
    // open afterwards, while the prompt is tied to requested images that failed, so nothing is
    // printed here.
    EXPECT_FALSE(manager.openImages(none));
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(manager.getImagePtr(k), nullptr) << k;
    EXPECT_EQ(prompts.take(), "");
}

// openImages returns true as soon as one requested image is open, and prompts once per call if any
// failed. The comparison is with the whole captured text, so a second prompt for {1, 2} would fail
// the test.
TEST_P(ManagerWithClass, FilesThatFailToOpenAreReportedOnce)
{
    // 0 and 3 open; 1 is missing and 2 is no raster.
    Dataset dataset({raster(0), path("missing.tif"), path("notraster.txt"), raster(3)});
    CImageManager manager;
    init(manager, dataset, GetParam(), 1.0);
    struct Case {
        std::vector<int> indices;
        bool result;
        std::vector<int> open;
        bool prompted;
    };
    // The cases run in order on one manager, so each also has to close what the previous one left
    // open: {1, 2} closes image 0 and ends with nothing open.
    const Case cases[] = {
        {{0, 1}, true, {0}, true},          {{1, 2}, false, {}, true},
        {{3, 2, 0}, true, {0, 3}, true},    {{0, 0}, true, {0}, false},
        {{0, 3}, true, {0, 3}, false},      {{2, 2}, false, {}, true},
    };
    PromptCapture prompts;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.indices));
        std::vector<int> indices = c.indices;
        EXPECT_EQ(manager.openImages(indices), c.result);
        // The request is passed by non-const reference, so this checks that it comes back in the
        // same order and with its duplicates.
        EXPECT_EQ(indices, c.indices);
        for (int k = 0; k < 4; ++k) {
            const bool open = std::find(c.open.begin(), c.open.end(), k) != c.open.end();
            EXPECT_EQ(manager.getImagePtr(k) != nullptr, open) << k;
        }
        EXPECT_EQ(prompts.take(), c.prompted ? missingImagePrompt() : "");
    }
    // addOpenImage reports failure through its result alone; the prompt belongs to openImages.
    EXPECT_FALSE(manager.addOpenImage(1));
    EXPECT_FALSE(manager.addOpenImage(2));
    EXPECT_EQ(manager.getImagePtr(1), nullptr);
    EXPECT_EQ(prompts.take(), "");
}

// Replacing the open set in two phases: checkImages works out the difference, the caller opens the
// new images itself, and applyImages closes and installs. Image 0 is in neither list and has to
// survive untouched.
TEST_P(ManagerWithClass, CheckThenApplyInstallsTheCallersImages)
{
    Dataset dataset(fourRasters());
    CImageManager manager;
    init(manager, dataset, GetParam(), 2.0);
    std::vector<int> open = {0, 1};
    ASSERT_TRUE(manager.openImages(open));
    CFZImage* image0 = manager.getImagePtr(0);

    std::vector<int> wanted = {0, 3};
    std::vector<IMAGE_ITEM> toOpen;
    std::vector<int> toClose;
    manager.checkImages(wanted, toOpen, toClose);
    EXPECT_EQ(toClose, std::vector<int>{1});
    ASSERT_EQ(toOpen.size(), 1u);
    EXPECT_EQ(toOpen[0].index, 3);
    EXPECT_EQ(std::string(toOpen[0].path), raster(3));
    // The item leaves the image null for the caller to fill in; it supplies the position and the
    // path to open.
    EXPECT_EQ(toOpen[0].image, nullptr);
    // checkImages changes nothing in the manager: 1 is still open although listed for closing, and
    // 3 is still absent.
    EXPECT_NE(manager.getImagePtr(1), nullptr);
    EXPECT_EQ(manager.getImagePtr(3), nullptr);

    PromptCapture prompts;
    CFZImage* mine = CFZImage::createObject(manager.getClassName().c_str());
    ASSERT_NE(mine, nullptr);
    ASSERT_TRUE(mine->open(toOpen[0].path, manager.getDownScale()));
    // Ownership passes to the manager in the applyImages call below, so the test does not delete
    // `mine`.
    toOpen[0].image = mine;
    manager.applyImages(toOpen, toClose);
    EXPECT_EQ(manager.getImagePtr(0), image0);
    EXPECT_EQ(manager.getImagePtr(1), nullptr);
    EXPECT_EQ(manager.getImagePtr(3), mine);
    // Raster 3 is 70 pixels wide, halved by the manager's factor of 2, which the caller had to
    // pass to open itself.
    EXPECT_EQ(mine->getWidth(), 35);
    // Both lists come back unchanged, so the item still points to the image. That pointer is now a
    // borrowed one and must not be deleted by the caller.
    EXPECT_EQ(toOpen[0].image, mine);
    EXPECT_EQ(toClose, std::vector<int>{1});
    EXPECT_EQ(prompts.take(), "");
}

INSTANTIATE_TEST_SUITE_P(BothImageClasses, ManagerWithClass,
                         ::testing::Values("CFZImage_GDAL", "CFZImage_Memory"));

TEST_F(ManagerFiles, CheckImagesAppendsAndSkipsOpenRequests)
{
    Dataset dataset(fourRasters());
    CImageManager manager;
    init(manager, dataset, "CFZImage_GDAL", 1.0);
    std::vector<int> open = {0, 1, 2};
    ASSERT_TRUE(manager.openImages(open));

    std::vector<int> wanted = {3, 1, 3};
    // The lists start with entries of their own, 7 and 9, to show that checkImages appends and
    // does not clear them. A caller who reuses a list has to empty it first.
    std::vector<IMAGE_ITEM> toOpen(1, itemFor(7, nullptr));
    std::vector<int> toClose = {9};
    manager.checkImages(wanted, toOpen, toClose);
    // Of the open images 0, 1 and 2 only 1 is wanted, so 0 and 2 follow the 9 in list order.
    EXPECT_EQ(toClose, (std::vector<int>{9, 0, 2}));
    // One earlier entry plus two for index 3. Duplicates in the request are not merged, so a
    // caller opening each item would open that file twice; 1 is already open and gives no item.
    ASSERT_EQ(toOpen.size(), 3u);
    EXPECT_EQ(toOpen[0].index, 7);
    EXPECT_EQ(toOpen[1].index, 3);
    EXPECT_EQ(toOpen[2].index, 3);
    EXPECT_EQ(std::string(toOpen[2].path), raster(3));
    for (int k = 0; k < 3; ++k)
        EXPECT_NE(manager.getImagePtr(k), nullptr) << k;

    // The requests are only those present on entry, even when the closing
    // list is the request list itself.
    std::vector<int> both = {1};
    std::vector<IMAGE_ITEM> none;
    manager.checkImages(both, none, both);
    EXPECT_EQ(both, (std::vector<int>{1, 0, 2}));
    EXPECT_TRUE(none.empty());
}

// Calling init twice with three records gives six positions: 0 to 2 from the first call and 3 to 5
// from the second. The factor of the latest call is the one in force.
TEST_F(ManagerFiles, InitAppendsANewlyNumberedSetEachTime)
{
    Dataset dataset({raster(0), raster(1), raster(2)});
    CImageManager manager;
    init(manager, dataset, "CFZImage_GDAL", 1.0);
    init(manager, dataset, "CFZImage_GDAL", 2.0);
    EXPECT_EQ(manager.getDownScale(), 2.0);
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(manager.getImagePtr(k), nullptr) << k;
    EXPECT_FALSE(manager.addOpenImage(6));

    // Position 4 is record 1 of the second set, so it opens raster 1, 50 pixels wide, at factor 2:
    // 25. The image's own `index` is 1, not 4, so it cannot be used to find the image in the
    // manager again.
    ASSERT_TRUE(manager.addOpenImage(4));
    EXPECT_EQ(manager.getImagePtr(4)->index, 1);  // dataset position
    EXPECT_EQ(manager.getImagePtr(4)->getWidth(), 25);

    // Items and closing entries are positions in the manager's list, which
    // is what applyImages takes back.
    std::vector<int> wanted = {1};
    std::vector<IMAGE_ITEM> toOpen;
    std::vector<int> toClose;
    manager.checkImages(wanted, toOpen, toClose);
    // Positions 1 and 4 name the same file, but they are separate records. Wanting 1 therefore
    // closes 4 and asks for the file to be opened again.
    EXPECT_EQ(toClose, std::vector<int>{4});
    ASSERT_EQ(toOpen.size(), 1u);
    EXPECT_EQ(toOpen[0].index, 1);
    std::vector<IMAGE_ITEM> noItems;
    manager.applyImages(noItems, toClose);
    EXPECT_EQ(manager.getImagePtr(4), nullptr);
}

// Names of up to 63 characters are stored as given, even when no such class exists, and the
// mistake shows when an image is opened. A longer name is dropped whole: 13 characters and 51
// spaces make 64, one too many.
TEST_F(ManagerFiles, ClassNameMustBeExactAndWhole)
{
    const std::string longest(63, 'C');
    struct Case {
        std::string name;
        std::string stored;
        bool opens;
    };
    const Case cases[] = {
        {"CFZImage_GDAL", "CFZImage_GDAL", true},
        {"CFZImage_gdal", "CFZImage_gdal", false},
        {"CFZImage_GDAL ", "CFZImage_GDAL ", false},
        {"", "", false},
        {longest, longest, false},
        {longest + "C", "", false},
        {"CFZImage_GDAL" + std::string(51, ' '), "", false},
        {"CFZImage_GDAL" + std::string(2000, 'x'), "", false},
    };
    Dataset dataset({raster(0)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.size());
        CImageManager manager;
        init(manager, dataset, c.name, 1.0);
        EXPECT_EQ(manager.getClassName(), c.stored);
        PromptCapture prompts;
        std::vector<int> first = {0};
        // An unknown class is treated like a file that fails to open, with the same result and the
        // same prompt.
        EXPECT_EQ(manager.openImages(first), c.opens);
        EXPECT_EQ(prompts.take(), c.opens ? "" : missingImagePrompt());
        EXPECT_EQ(manager.addOpenImage(0), c.opens);
    }

    CImageManager manager;
    // A null class name does not stop init: the factor is still taken, and opening fails later for
    // want of a class.
    manager.init(dataset.get(), nullptr, 3.0);
    EXPECT_EQ(manager.getClassName(), "");
    EXPECT_EQ(manager.getDownScale(), 3.0);
    EXPECT_FALSE(manager.addOpenImage(0));
}

TEST_F(ManagerFiles, PathsThatDoNotFitAreNeverShortened)
{
    // A raster whose path is exactly 1023 characters long, under folders of
    // 200 characters each.
    std::string folder = path("");
    // Each part added below brings its own slash, so the one ending the folder's path is removed
    // to keep the count exact.
    folder.pop_back();
    std::size_t remaining = 1023 - folder.size();
    // Each turn adds 201 characters and the loop stops at 250 or fewer, so the file name stays
    // under the usual limit of 255. From a 23-character folder, 1000 remain, then 799, 598, 397
    // and 196.
    while (remaining > 250) {
        folder += "/" + std::string(200, 'd');
        remaining -= 201;
    }
    std::filesystem::create_directories(folder);
    // The slash and ".tif" take 5 characters, so the rest is filled with 'f'. With 196 remaining
    // that is 191 of them, and the path comes to 1023.
    const std::string longest = folder + "/" + std::string(remaining - 5, 'f') + ".tif";
    ASSERT_EQ(longest.size(), 1023u);
    writeRaster(longest, {40, 30, 1, GDT_Byte}, [](int, int x, int) { return x; });

    // Cut to 1023 characters, entries 1 and 2 would open `longest`.
    const std::string withNul = raster(0) + std::string(1, '\0') + "x";
    // The last entry has a zero byte inside it. Read as a C string it would end there and name
    // raster 0, which exists, so it too has to be refused as a path that does not fit.
    Dataset dataset({longest, longest + "x", longest + std::string(3000, 'x'), withNul});
    CImageManager manager;
    init(manager, dataset, "CFZImage_GDAL", 1.0);
    const bool opens[] = {true, false, false, false};
    PromptCapture prompts;
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(manager.addOpenImage(k), opens[k]);
        std::vector<int> one = {k};
        std::vector<IMAGE_ITEM> toOpen;
        std::vector<int> toClose;
        // A fresh manager is needed because `manager` now has entry 0 open, and checkImages gives
        // no item for an image that is already open.
        CImageManager fresh;
        init(fresh, dataset, "CFZImage_GDAL", 1.0);
        fresh.checkImages(one, toOpen, toClose);
        ASSERT_EQ(toOpen.size(), 1u);
        // A path that does not fit still yields an item, but with none of the path in it, so a
        // caller cannot open the wrong file by mistake.
        EXPECT_EQ(std::string(toOpen[0].path), opens[k] ? longest : "");
    }
    EXPECT_EQ(prompts.take(), "");

    char gdal[] = "CFZImage_GDAL";
    CImageManager none;
    // Without a dataset the class name is still stored, and the list has no records.
    none.init(nullptr, gdal, 2.0);
    EXPECT_EQ(none.getClassName(), "CFZImage_GDAL");
    EXPECT_EQ(none.getImagePtr(0), nullptr);

    // A null entry still takes its position, as a record that cannot open.
    CFZDataset gaps;
    CFZDatasetImage image;
    image.path = raster(1);
    gaps.images = {nullptr, &image};
    CImageManager withGap;
    withGap.init(&gaps, gdal, 1.0);
    // The null entry fails to open but keeps position 0, so raster 1 stays at position 1, the same
    // as in the dataset.
    EXPECT_FALSE(withGap.addOpenImage(0));
    ASSERT_TRUE(withGap.addOpenImage(1));
    EXPECT_EQ(withGap.getImagePtr(1)->getWidth(), 50);
}

TEST_F(ManagerFiles, IndicesOutsideTheListAreNeverUsed)
{
    Log log;
    Dataset dataset(fourRasters());
    CImageManager manager;
    init(manager, dataset, "CFZImage_GDAL", 1.0);
    PromptCapture prompts;

    std::vector<int> some = {0, 4, -1, 1};
    // Positions 4 and -1 count as images that failed: the call still succeeds through 0 and 1, but
    // it prompts. With nothing but outside positions it returns false and closes what was open.
    EXPECT_TRUE(manager.openImages(some));
    EXPECT_NE(manager.getImagePtr(0), nullptr);
    EXPECT_NE(manager.getImagePtr(1), nullptr);
    EXPECT_EQ(manager.getImagePtr(4), nullptr);
    EXPECT_EQ(prompts.take(), missingImagePrompt());
    std::vector<int> outside = {-5, 1000};
    EXPECT_FALSE(manager.openImages(outside));
    EXPECT_EQ(prompts.take(), missingImagePrompt());
    EXPECT_EQ(manager.getImagePtr(0), nullptr);

    std::vector<int> open = {0, 1};
    ASSERT_TRUE(manager.openImages(open));
    std::vector<int> wanted = {0, 4, -1, 2147483647};
    std::vector<IMAGE_ITEM> toOpen;
    std::vector<int> toClose;
    // checkImages drops outside positions without a prompt or an item, so the caller gets nothing
    // to open for them. Image 1 is listed for closing because it is not among the wanted ones.
    manager.checkImages(wanted, toOpen, toClose);
    EXPECT_EQ(toClose, std::vector<int>{1});
    EXPECT_TRUE(toOpen.empty());

    EXPECT_FALSE(manager.addOpenImage(-1));
    EXPECT_FALSE(manager.addOpenImage(4));
    EXPECT_EQ(manager.getImagePtr(4), nullptr);

    // A handed-over image for a position outside the list is the manager's
    // all the same: it is closed and deleted at once.
    std::vector<IMAGE_ITEM> items = {itemFor(4, new SpyImage("a", log)),
                                     itemFor(-1, new SpyImage("b", log)),
                                     itemFor(-2, nullptr)};
    std::vector<int> closeOutside = {-1, 4, 1 << 30};
    // Positions outside the list in the closing list are ignored, and a null image at one needs no
    // cleaning up. The images held at 0 and 1 are not disturbed.
    manager.applyImages(items, closeOutside);
    EXPECT_EQ(log, (Log{"close a", "delete a", "close b", "delete b"}));
    EXPECT_NE(manager.getImagePtr(0), nullptr);
    EXPECT_NE(manager.getImagePtr(1), nullptr);
    EXPECT_EQ(prompts.take(), "");
}

TEST_F(ManagerFiles, ReplacingAnOpenImageWarnsOnlyWhenVerbose)
{
    // A path with conversions in it must come out as it stands.
    const std::string awkward = path("scan %s %n %d.tif");
    writeRaster(awkward, {40, 30, 1, GDT_Byte}, [](int, int x, int) { return x; });
    Dataset dataset({raster(0), raster(1), raster(2), awkward});
    for (int verbosity : {0, 1, 2, -1}) {
        SCOPED_TRACE(verbosity);
        Log log;
        CImageManager manager;
        init(manager, dataset, "CFZImage_GDAL", 1.0);
        // The first image goes into an empty record, so it replaces nothing. The capture is
        // started after this step and covers the replacement alone.
        std::vector<IMAGE_ITEM> first = {itemFor(3, new SpyImage("old", log))};
        std::vector<int> noClose;
        manager.applyImages(first, noClose);

        Verbosity level(verbosity);
        PromptCapture prompts;
        CFZImage* replacement = new SpyImage("new", log);
        std::vector<IMAGE_ITEM> second = {itemFor(3, replacement)};
        // The item's path is made to differ from the record's, to show that the warning quotes the
        // path the manager stored.
        std::snprintf(second[0].path, sizeof second[0].path, "not read");
        manager.applyImages(second, noClose);
        EXPECT_EQ(prompts.take(),
                  verbosity > 0 ? "warning in CImageManager::applyImages() : 3 " + awkward + "\n"
                                : "");
        // The old image is closed before it is deleted, whatever the verbosity. The new one leaves
        // no entry yet, as the manager still holds it.
        EXPECT_EQ(log, (Log{"close old", "delete old"}));
        EXPECT_EQ(manager.getImagePtr(3), replacement);
        EXPECT_EQ(replacement->index, -1);  // not set by the manager
    }
}

TEST(ImageManager, ImagesAreClosedWhenTheyLeaveAndDeletedOnce)
{
    Log log;
    {
        CImageManager manager;
        // The paths name no real files, since the images are handed in already made. The dataset
        // is declared after the manager and so is destroyed before it, which means the manager's
        // destructor must not reach into it.
        Dataset dataset({"a", "b", "c", "d"});
        init(manager, dataset, "CFZImage_GDAL", 1.0);
        CFZImage* a = new SpyImage("a", log);
        CFZImage* b = new SpyImage("b", log);
        CFZImage* c = new SpyImage("c", log);
        std::vector<IMAGE_ITEM> items = {itemFor(0, a), itemFor(1, b), itemFor(2, c)};
        std::vector<int> noClose;
        manager.applyImages(items, noClose);
        EXPECT_EQ(manager.getImagePtr(1), b);
        EXPECT_TRUE(log.empty());

        // Handing the same items over again changes nothing.
        PromptCapture prompts;
        Verbosity verbose(1);
        // The same pointer for the same record is not a replacement. Treating it as one would
        // delete the image and then store a pointer to it.
        manager.applyImages(items, noClose);
        EXPECT_TRUE(log.empty());
        EXPECT_EQ(prompts.take(), "");

        // An image the manager already holds is not taken again, whether it
        // is listed for another record or closed in the same call; nor is
        // one image taken twice.
        CFZImage* d = new SpyImage("d", log);
        std::vector<IMAGE_ITEM> mixed = {itemFor(3, a), itemFor(0, c), itemFor(3, d),
                                         itemFor(1, d), itemFor(2, nullptr)};
        std::vector<int> closeA = {0};
        // Record 0 is closed, which deletes `a`, so the item offering `a` for 3 must not be used.
        // `c` is still held at 2 and is refused for 0. `d` goes to 3 and is refused for 1, so `b`
        // stays. The null item for 2 then removes `c`, and as it displaces an open image it draws
        // the warning.
        manager.applyImages(mixed, closeA);
        EXPECT_EQ(log, (Log{"close a", "delete a", "close c", "delete c"}));
        EXPECT_EQ(prompts.take(), "warning in CImageManager::applyImages() : 2 c\n");
        EXPECT_EQ(manager.getImagePtr(0), nullptr);
        EXPECT_EQ(manager.getImagePtr(1), b);
        EXPECT_EQ(manager.getImagePtr(2), nullptr);
        EXPECT_EQ(manager.getImagePtr(3), d);
        log.clear();

        // openImages closes what it does not keep.
        std::vector<int> keepB = {1};
        // `b` is kept because it is already open; its path is not opened again, which would fail
        // here.
        EXPECT_TRUE(manager.openImages(keepB));
        EXPECT_EQ(log, (Log{"close d", "delete d"}));
        log.clear();
    }
    // The destructor deletes without closing.
    EXPECT_EQ(log, (Log{"delete b"}));
}

TEST(ImageManager, CopiesHoldNoImagesOfTheirOwn)
{
    Log log;
    Dataset dataset({"a", "b"});
    {
        CImageManager original;
        init(original, dataset, "CFZImage_GDAL", 2.5);
        std::vector<IMAGE_ITEM> items = {itemFor(1, new SpyImage("b", log))};
        std::vector<int> noClose;
        original.applyImages(items, noClose);

        // The copy takes over the records, class name and factor but none of the images. If both
        // managers held the same pointer, both would delete it.
        CImageManager copy(original);
        EXPECT_EQ(copy.getImagePtr(1), nullptr);
        EXPECT_NE(original.getImagePtr(1), nullptr);
        EXPECT_EQ(copy.getClassName(), "CFZImage_GDAL");
        EXPECT_EQ(copy.getDownScale(), 2.5);
        std::vector<int> wanted = {0, 1};
        std::vector<IMAGE_ITEM> toOpen;
        std::vector<int> toClose;
        copy.checkImages(wanted, toOpen, toClose);
        // Both records need opening in the copy, including 1, which is open in the original.
        ASSERT_EQ(toOpen.size(), 2u);
        EXPECT_EQ(std::string(toOpen[1].path), "b");

        // Assignment lets go of the target's own images first.
        CImageManager target;
        Dataset other({"x"});
        init(target, other, "CFZImage_Memory", 1.0);
        std::vector<IMAGE_ITEM> own = {itemFor(0, new SpyImage("x", log))};
        target.applyImages(own, noClose);
        target = original;
        // The target's own image is deleted without being closed, as in the destructor and unlike
        // images that leave through applyImages or openImages.
        EXPECT_EQ(log, Log{"delete x"});
        EXPECT_EQ(target.getImagePtr(0), nullptr);
        EXPECT_EQ(target.getImagePtr(1), nullptr);
        EXPECT_EQ(target.getClassName(), "CFZImage_GDAL");
        EXPECT_EQ(target.getDownScale(), 2.5);
        EXPECT_FALSE(target.addOpenImage(2));

        CImageManager& self = original;
        // Assigning a manager to itself must be a no-op: letting go of the target's images first
        // would otherwise delete `b`.
        original = self;
        EXPECT_NE(original.getImagePtr(1), nullptr);
        log.clear();
    }
    // Three managers have been destroyed by now, but `b` was deleted once, by the original that
    // owned it.
    EXPECT_EQ(log, Log{"delete b"});
}

}  // namespace
