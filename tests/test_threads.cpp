// Eight threads at once, each with its own images, local images, matchers
// and image manager (whose prompts all threads print), over files that some
// threads share and others keep to themselves. Every thread must get exactly
// what the same work gives on one thread alone: objects used by distinct
// threads share nothing that shows.
//
// Run it under ThreadSanitizer (./run.sh tsan) to see races that happen not
// to change a result here.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gdal.h>
#include <gtest/gtest.h>

#include "CFZDataset.h"
#include "CImageManager.h"
#include "FZPromptLib.h"
#include "FZTiePoints.h"
#include "PromptVerbosity.h"
#include "MatchProbe.h"
#include "TestRasters.h"

using namespace fztest;

namespace {

const int threadCount = 8;
const int iterations = 3;

const char* const imageClasses[] = {"CFZImage_GDAL", "CFZImage_Memory"};

/// Everything one run of the work produced, as bytes, so that two runs
/// compare exactly; and what went wrong on the way.
class Outcome {
public:
    void add(const void* data, std::size_t size)
    {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        record.insert(record.end(), bytes, bytes + size);
    }
    void add(double value) { add(&value, sizeof value); }
    void add(int value) { add(&value, sizeof value); }
    void add(bool value) { add(int(value)); }

    /// x, y and coefficient; `reserved` is the caller's and stays out.
    void add(const MATCH_POINT& point)
    {
        add(point.x);
        add(point.y);
        add(point.coefficient);
    }

    /// Size, pixels row by row (without alignment bytes) and the places of
    /// two corners in the full image.
    void add(CFZLocalImage* local)
    {
        if (!require(local != nullptr, "a get returned null"))
            return;
        int w = 0, h = 0;
        local->getSize(w, h);
        add(w);
        add(h);
        const IplImage* image = local->getImage();
        if (!require(image != nullptr, "a local image without pixels"))
            return;
        for (int y = 0; y < image->height; ++y)
            add(image->imageData + y * image->widthStep, std::size_t(image->width));
        double x0 = 0, y0 = 0, x1 = w, y1 = h;
        local->localToGlobal(x0, y0);
        local->localToGlobal(x1, y1);
        add(x0);
        add(y0);
        add(x1);
        add(y1);
    }

    /// Names the part of the record that starts here, for failure messages.
    void section(const std::string& name) { sections.push_back({record.size(), name}); }

    /// The name of the part holding byte `offset`.
    std::string sectionAt(std::size_t offset) const
    {
        std::string name = "(start)";
        for (const auto& entry : sections)
            if (entry.first <= offset)
                name = entry.second;
        return name;
    }

    bool require(bool condition, const std::string& what)
    {
        if (!condition)
            failures.push_back(what);
        return condition;
    }

    std::vector<std::uint8_t> record;
    std::vector<std::string> failures;
    std::vector<std::pair<std::size_t, std::string>> sections;
};

/// Lets every thread go at the same moment, once all have arrived, so that
/// their opens and reads really overlap.
class StartLine {
public:
    explicit StartLine(int expected) : waiting(expected) {}
    void arriveAndWait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (--waiting == 0)
            allThere.notify_all();
        else
            allThere.wait(lock, [this] { return waiting == 0; });
    }

private:
    std::mutex mutex;
    std::condition_variable allThere;
    int waiting;
};

/// Every text the prompt library prints while the object lives, from any
/// thread, with how often each came.
class PromptLog {
public:
    PromptLog() { fzSetPromptSink(collect, this); }
    ~PromptLog() { fzSetPromptSink(nullptr, nullptr); }
    PromptLog(const PromptLog&) = delete;
    PromptLog& operator=(const PromptLog&) = delete;

    /// What was printed since the last call.
    std::map<std::string, int> take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::map<std::string, int> out;
        out.swap(texts);
        return out;
    }

private:
    static void collect(const char* text, std::size_t length, void* context)
    {
        auto* log = static_cast<PromptLog*>(context);
        std::lock_guard<std::mutex> lock(log->mutex);
        ++log->texts[std::string(text, length)];
    }
    std::mutex mutex;
    std::map<std::string, int> texts;
};

class Threads : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = new TempFolder();
        // Shared by every thread: one of each kind the reader tells apart.
        paths.push_back(folder->file("grey.tif"));
        writeRaster(paths.back(), RasterLayout{512, 448},
                    [](int, int x, int y) { return texture(x, y); });
        paths.push_back(folder->file("colour.tif"));
        writeRaster(paths.back(), RasterLayout{400, 360, 3},
                    [](int band, int x, int y) { return texture(x + 7 * band, y, 2, 32, 5); });
        paths.push_back(folder->file("deep.tif"));
        writeRaster(paths.back(), RasterLayout{384, 384, 3, GDT_UInt16, true},
                    [](int band, int x, int y) { return 40 * texture(x, y + band, 2, 16, 9); });
        // One per thread, 8-bit or signed 16-bit (negative samples included),
        // each also read by the neighbouring thread.
        for (int t = 0; t < threadCount; ++t) {
            paths.push_back(folder->file("own" + std::to_string(t) + ".tif"));
            const bool wide = t % 2 == 1;
            const RasterLayout layout{320, 300, 1, wide ? GDT_Int16 : GDT_Byte};
            writeRaster(paths.back(), layout, [t, wide](int, int x, int y) {
                const int value = texture(x, y, 2, 32, std::uint32_t(20 + t));
                return wide ? 9 * value - 300 : value;
            });
        }
    }
    static void TearDownTestSuite()
    {
        delete folder;
        folder = nullptr;
        paths.clear();
    }

    /// The files thread `t` opens: the shared ones, its own and its
    /// neighbour's.
    static std::vector<std::string> filesOf(int t)
    {
        return {paths[0], paths[1], paths[2], paths[3 + t], paths[3 + (t + 1) % threadCount]};
    }

    static void work(int t, Outcome& out)
    {
        const double factor = t % 3 == 0 ? 2.0 : 1.0;
        for (const std::string& path : filesOf(t)) {
            ImagePtr images[2];
            for (int c = 0; c < 2; ++c) {
                images[c] = makeImage(imageClasses[c]);
                out.require(images[c] != nullptr, "no image object");
                if (images[c] == nullptr)
                    return;
                out.require(images[c]->open(path.c_str(), factor), "open failed: " + path);
                readEveryKind(images[c].get(), t, std::string(imageClasses[c]) + " " + path, out);
            }
            out.section("local image work on " + path);
            exerciseLocalImages(images[t % 2].get(), t, out);
            out.section("matches on " + path);
            matchAcross(images[0].get(), images[1].get(), t, out);
        }
        out.section("image manager");
        runManager(t, out);
    }

    /// Every get and read the image offers, at places that differ by thread.
    static void readEveryKind(CFZImage* image, int t, const std::string& what, Outcome& out)
    {
        const int w = 40 + 2 * t, h = 36;
        const int x = 60 + 9 * t, y = 50 + 7 * t;
        out.add(image->getWidth());
        out.add(image->getHeight());
        const LocalPtr gets[] = {
            LocalPtr(image->getLocalImage(x, y, w, h)),
            LocalPtr(image->getLocalImage(x + 0.25, y + 0.75, w, h)),
            LocalPtr(image->getLocalImageAt(x + 40, y + 40, w, h)),
            LocalPtr(image->getLocalImageAt(x + 40.5, y + 40.25, w, h)),
            LocalPtr(image->getRotatedLocalImage(x + 50, y + 45, 0.2 + 0.1 * t, w, h)),
            // Partly off the raster.
            LocalPtr(image->getLocalImage(-13, y, w, h)),
        };
        const char* const getNames[] = {"getLocalImage(int)", "getLocalImage(double)",
                                        "getLocalImageAt(int)", "getLocalImageAt(double)",
                                        "getRotatedLocalImage", "getLocalImage off the raster"};
        for (int k = 0; k < 6; ++k) {
            out.section(what + ": " + getNames[k]);
            out.add(gets[k].get());
        }

        LocalPtr local = makeLocal(w, h);
        out.section(what + ": readLocalImage(int)");
        image->readLocalImage(local.get(), x + 3, y + 5);
        out.add(local.get());
        out.section(what + ": readLocalImage(double)");
        image->readLocalImage(local.get(), x + 3.5, y + 5.5);
        out.add(local.get());
        out.section(what + ": readLocalImageAt(int)");
        image->readLocalImageAt(local.get(), x + 30, y + 20);
        out.add(local.get());
        out.section(what + ": readLocalImageAt(double)");
        image->readLocalImageAt(local.get(), x + 30.75, y + 20.5);
        out.add(local.get());
        out.section(what + ": readRotatedLocalImage");
        image->readRotatedLocalImage(local.get(), x + 60, y + 50, -0.4 - 0.05 * t);
        out.add(local.get());
    }

    /// The local image's own work: resampling, rotation and correlation.
    static void exerciseLocalImages(CFZImage* image, int t, Outcome& out)
    {
        LocalPtr window(image->getLocalImageAt(150, 140, 64, 64));
        if (!out.require(window != nullptr, "no window for the local image work"))
            return;
        LocalPtr turned(window->createRotated(48, 40, 0.3 + 0.02 * t));
        out.add(turned.get());
        LocalPtr target = makeLocal(32, 32);
        window->resample(target.get(), 152.5, 139.25, -0.5);
        out.add(target.get());
        window->rotate(target.get(), 0.1 * t);
        out.add(target.get());
        LocalPtr other(image->getLocalImageAt(151, 140, 64, 64));
        if (out.require(other != nullptr, "no second window"))
            out.add(window->correlate(other.get()));
    }

    /// A template from one image found in a search window of the other,
    /// by every matcher, with and without refinement.
    static void matchAcross(CFZImage* fromFile, CFZImage* fromMemory, int t, Outcome& out)
    {
        const int x = 160 + 3 * t, y = 150 - 2 * t;
        LocalPtr templ(fromFile->getLocalImageAt(x, y, 64, 64));
        LocalPtr search(fromMemory->getLocalImageAt(x + 5, y - 3, 112, 104));
        if (!out.require(templ != nullptr && search != nullptr, "no windows to match"))
            return;
        for (const char* name : matcherNames) {
            MatcherPtr matcher = makeMatcher(name);
            if (!out.require(matcher != nullptr, std::string("no matcher ") + name))
                continue;
            for (bool refine : {false, true}) {
                MATCH_POINT result = sentinelResult();
                matcher->match(templ.get(), search.get(), result, refine);
                out.add(result);
                // Equal results prove little if nothing was found.
                out.require(result.coefficient > 0.5, std::string("no match by ") + name);
            }
        }
    }

    /// A manager of its own over the whole shared dataset: working sets that
    /// change, through openImages and through checkImages and applyImages.
    static void runManager(int t, Outcome& out)
    {
        std::vector<std::unique_ptr<CFZDatasetImage>> records;
        CFZDataset dataset;
        for (const std::string& path : paths) {
            records.push_back(std::make_unique<CFZDatasetImage>());
            records.back()->path = path;
            dataset.images.push_back(records.back().get());
        }
        records.push_back(std::make_unique<CFZDatasetImage>());
        records.back()->path = folder->file("missing.tif");
        dataset.images.push_back(records.back().get());
        std::string className = imageClasses[t % 2];
        CImageManager manager;
        manager.init(&dataset, &className[0], t % 3 == 0 ? 2.0 : 1.0);
        const int n = int(paths.size());

        // The missing file makes the manager print its shortfall prompt.
        std::vector<int> wanted = {t % n, (t + 3) % n, 0, n};
        out.require(manager.openImages(wanted), "openImages failed");
        wanted.pop_back();
        readOpen(manager, wanted, out);

        wanted = {(t + 5) % n, 0, 2};
        std::vector<IMAGE_ITEM> toOpen;
        std::vector<int> toClose;
        manager.checkImages(wanted, toOpen, toClose);
        for (IMAGE_ITEM& item : toOpen) {
            item.image = CFZImage::createObject(manager.getClassName().c_str());
            if (item.image != nullptr)
                out.add(item.image->open(item.path, manager.getDownScale()));
        }
        manager.applyImages(toOpen, toClose);
        readOpen(manager, wanted, out);

        // A replacement for an open image, which the manager reports.
        IMAGE_ITEM replacement{0, {}, CFZImage::createObject(className.c_str())};
        std::snprintf(replacement.path, sizeof replacement.path, "%s", paths[0].c_str());
        if (replacement.image != nullptr)
            out.add(replacement.image->open(replacement.path, manager.getDownScale()));
        std::vector<IMAGE_ITEM> replacements = {replacement};
        toClose.clear();
        manager.applyImages(replacements, toClose);
        readOpen(manager, {0}, out);
    }

    static void readOpen(CImageManager& manager, const std::vector<int>& indices, Outcome& out)
    {
        for (int index : indices) {
            CFZImage* image = manager.getImagePtr(index);
            if (!out.require(image != nullptr, "manager image not open"))
                continue;
            LocalPtr local(image->getLocalImageAt(100, 90, 33, 31));
            out.add(local.get());
        }
    }

    static TempFolder* folder;
    static std::vector<std::string> paths;
};

TempFolder* Threads::folder = nullptr;
std::vector<std::string> Threads::paths;

/// Index of the first byte where two records differ, or -1.
long firstDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i)
        if (a[i] != b[i])
            return long(i);
    return a.size() == b.size() ? -1 : long(common);
}

TEST_F(Threads, EightThreadsGiveWhatOneThreadGives)
{
    // The managers' prompts come from every thread; the settings are set
    // before the threads start, as a host does.
    Verbosity verbose(1);
    PromptLog prompts;
    std::vector<Outcome> expected(threadCount);
    for (int t = 0; t < threadCount; ++t) {
        work(t, expected[t]);
        EXPECT_TRUE(expected[t].failures.empty())
            << "thread " << t << " alone: " << expected[t].failures.front();
    }
    std::map<std::string, int> expectedPrompts = prompts.take();
    EXPECT_EQ(expectedPrompts.size(), 2u) << "the shortfall and the replacement";
    for (auto& entry : expectedPrompts)
        entry.second *= iterations;

    std::vector<std::vector<Outcome>> got(threadCount, std::vector<Outcome>(iterations));
    StartLine start(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([&, t] {
            start.arriveAndWait();
            for (Outcome& outcome : got[t])
                work(t, outcome);
        });
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(prompts.take(), expectedPrompts);
    for (int t = 0; t < threadCount; ++t)
        for (int i = 0; i < iterations; ++i) {
            const Outcome& outcome = got[t][i];
            EXPECT_EQ(outcome.failures, expected[t].failures) << "thread " << t << ", run " << i;
            const long at = firstDifference(outcome.record, expected[t].record);
            EXPECT_EQ(at, -1) << "thread " << t << ", run " << i << ": "
                              << outcome.record.size() << " bytes against "
                              << expected[t].record.size() << ", first difference in "
                              << expected[t].sectionAt(std::size_t(at));
        }
}

/// The short names of GDAL's registered drivers, in order.
std::vector<std::string> driverNames()
{
    std::vector<std::string> names;
    for (int i = 0; i < GDALGetDriverCount(); ++i)
        names.push_back(GDALGetDriverShortName(GDALGetDriver(i)));
    return names;
}

// A host may deregister GDAL's drivers; the next open registers them again.
// When that open happens on many threads at once, registration must still
// happen exactly once: GDAL's own registration, run on several threads at
// the same time, registers drivers twice and may crash.
TEST_F(Threads, ImagesOpenedAtOnceRegisterDriversOnce)
{
    ImagePtr first = makeImage();
    ASSERT_TRUE(first->open(paths[0].c_str(), 1.0));
    const std::vector<std::string> registered = driverNames();
    while (GDALGetDriverCount() > 0) {
        GDALDriverH driver = GDALGetDriver(0);
        GDALDeregisterDriver(driver);
        GDALDestroyDriver(driver);
    }

    bool opened[threadCount][2] = {};
    StartLine start(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([&, t] {
            start.arriveAndWait();
            for (int c = 0; c < 2; ++c)
                opened[t][c] = makeImage(imageClasses[c])->open(paths[3 + t].c_str(), 1.0);
        });
    for (std::thread& thread : threads)
        thread.join();

    for (int t = 0; t < threadCount; ++t)
        EXPECT_TRUE(opened[t][0] && opened[t][1]) << "thread " << t;
    EXPECT_EQ(driverNames(), registered);
}

// A dataset run matches several pairs at once, each job on the in-memory
// images the run holds, so the jobs start together on threads of their own.
// Whatever the jobs do with GDAL at their start must bear that: GDAL's
// driver registration, run on several threads at once, corrupts the heap.
TEST_F(Threads, JobsOnSharedInMemoryImagesStartTogether)
{
    const fz::ImageHandle image = fz::openImage("CFZImage_Memory", paths[0], 1.0);
    ASSERT_NE(image, nullptr);
    fz::TiePointJob job;
    job.first = {paths[0], "CFZImage_Memory", 1.0, image.get()};
    job.second = job.first;
    job.mapping = fz::Mapping::identity();
    job.settings.templateWidth = job.settings.templateHeight = 32;
    job.settings.searchWidth = job.settings.searchHeight = 48;
    job.gridColumns = job.gridRows = 2;
    job.settings.model = fz::ModelKind::none;
    job.settings.threads = 1;
    const fz::TiePointResult alone = fz::runTiePointJob(job);
    ASSERT_TRUE(alone.status.ok()) << alone.status.message;

    const int rounds = 20;
    std::vector<std::vector<fz::TiePointResult>> got(threadCount,
                                                     std::vector<fz::TiePointResult>(rounds));
    for (int round = 0; round < rounds; ++round) {
        StartLine start(threadCount);
        std::vector<std::thread> threads;
        for (int t = 0; t < threadCount; ++t)
            threads.emplace_back([&, t] {
                start.arriveAndWait();
                got[t][round] = fz::runTiePointJob(job);
            });
        for (std::thread& thread : threads)
            thread.join();
    }
    for (int t = 0; t < threadCount; ++t)
        for (const fz::TiePointResult& result : got[t]) {
            ASSERT_TRUE(result.status.ok()) << "thread " << t << ": " << result.status.message;
            ASSERT_EQ(result.points.size(), alone.points.size());
            for (std::size_t i = 0; i < alone.points.size(); ++i) {
                EXPECT_EQ(result.points[i].x2, alone.points[i].x2) << "thread " << t;
                EXPECT_EQ(result.points[i].y2, alone.points[i].y2) << "thread " << t;
            }
        }
}

}  // namespace
