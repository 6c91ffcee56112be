// A bounded soak: opens and closes images of both classes, directly and
// through the image manager, cuts every kind of window and runs every matcher,
// over and over on rasters written at start, and watches the process's
// resident memory. GDAL's block cache may legitimately hold memory that a
// later read reuses, so what counts is the resident memory beyond that cache:
// once the warm-up is over it must stay flat.
//
//   fz_soak [--iterations N] [--max-growth-mib M]
//
// N defaults to 100000. The program fails (exit status 1) when the resident
// memory beyond the block cache grows by more than M MiB (default 4) from the
// end of the warm-up, the first tenth of the iterations, to the end; M = 0
// reports the figures without judging them (under valgrind, whose own memory
// counts as resident, or AddressSanitizer, whose quarantine of freed blocks
// grows for a long while, the figure says nothing about the library). It also
// fails when a raster it wrote cannot be opened.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gdal_priv.h>

#include "bench_rasters.h"
#include "CFZDataset.h"
#include "CFZImage.h"
#include "CFZImageBlockMatch.h"
#include "CFZLocalImage.h"
#include "CImageManager.h"
#include "FZPromptLib.h"
#include "seconds_since.h"

namespace fz::bench {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool addressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool addressSanitizer = true;
#else
constexpr bool addressSanitizer = false;
#endif
#else
constexpr bool addressSanitizer = false;
#endif

struct Options {
    long iterations = 100000;
    double maxGrowthMiB = addressSanitizer ? 0 : 4;
};

bool parseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        const bool hasValue = i + 1 < argc;
        char* end = nullptr;
        if ((flag == "--iterations" || flag == "-n") && hasValue) {
            options.iterations = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || options.iterations < 10)
                return false;
        } else if (flag == "--max-growth-mib" && hasValue) {
            options.maxGrowthMiB = std::strtod(argv[++i], &end);
            if (*end != '\0' || !(options.maxGrowthMiB >= 0))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

/// VmRSS of this process in MiB, or -1 when /proc cannot tell.
double residentMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0)
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return -1;
}

double blockCacheMiB() { return double(GDALGetCacheUsed64()) / (1024.0 * 1024.0); }

struct Checkpoint {
    const char* name;
    long iteration;
    double resident, cache;
    double beyondCache() const { return resident - cache; }
};

Checkpoint checkpoint(const char* name, long iteration)
{
    Checkpoint c{name, iteration, residentMiB(), blockCacheMiB()};
    std::printf("%-8s iteration %8ld  resident %8.1f MiB  block cache %6.1f MiB  "
                "beyond cache %8.1f MiB\n",
                c.name, c.iteration, c.resident, c.cache, c.beyondCache());
    std::fflush(stdout);
    return c;
}

/// Deterministic positions and sizes, different in every iteration.
class Random {
public:
    explicit Random(std::uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    std::uint32_t next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return std::uint32_t(state >> 33);
    }
    /// Uniform in [low, high).
    double between(double low, double high) { return low + (high - low) * (next() / 4294967296.0); }
    int below(int n) { return int(next() % std::uint32_t(n)); }

private:
    std::uint64_t state;
};

struct ImageDeleter {
    void operator()(CFZImage* image) const { delete image; }
};
struct LocalDeleter {
    void operator()(CFZLocalImage* local) const { delete local; }
};
struct MatcherDeleter {
    void operator()(CFZImageBlockMatch* matcher) const { delete matcher; }
};
using ImagePtr = std::unique_ptr<CFZImage, ImageDeleter>;
using LocalPtr = std::unique_ptr<CFZLocalImage, LocalDeleter>;
using MatcherPtr = std::unique_ptr<CFZImageBlockMatch, MatcherDeleter>;

const char* const imageClasses[] = {"CFZImage_GDAL", "CFZImage_Memory"};
const double factors[] = {1.0, 2.0, 3.5};

/// The soak's files: two good rasters of the two sample paths, and two paths
/// that every open must refuse.
struct Rasters {
    testing::TempFolder folder = scratchFolder();
    std::string bytes, words, notRaster, missing;

    bool write()
    {
        if (folder.path().empty())
            return false;
        bytes = folder.path() + "/bytes.tif";
        words = folder.path() + "/words.tif";
        notRaster = folder.path() + "/not-a-raster.tif";
        missing = folder.path() + "/missing.tif";
        std::ofstream(notRaster) << "not a raster\n";
        return writeTexturedRaster(bytes, 1024, 1, GDT_Byte, true) &&
               writeTexturedRaster(words, 512, 3, GDT_UInt16, true);
    }
};

struct Counts {
    long windows = 0, matches = 0, matched = 0, managerRounds = 0, failures = 0;
    long prompts = 0;
};

void countPrompt(const char*, std::size_t, void* context)
{
    ++static_cast<Counts*>(context)->prompts;
}

/// Every read and get of an image, at positions that wander over the raster
/// and a little past its edges.
void cutWindows(CFZImage* image, double rasterSize, Random& random, Counts& counts)
{
    const auto at = [&] { return random.between(-40, rasterSize + 40); };
    const int w = 8 + random.below(57), h = 8 + random.below(57);
    const double angle = random.between(-3.2, 3.2);
    char localClass[] = "CFZLocalImageImpl";
    LocalPtr local(CFZLocalImage::createObject(localClass));
    local->setSize(image->getWidth(), image->getHeight(), w, h);
    image->readLocalImage(local.get(), at(), at());
    image->readLocalImage(local.get(), int(at()), int(at()));
    image->readLocalImageAt(local.get(), at(), at());
    image->readLocalImageAt(local.get(), int(at()), int(at()));
    image->readRotatedLocalImage(local.get(), at(), at(), angle);
    LocalPtr gets[] = {
        LocalPtr(image->getLocalImage(at(), at(), w, h)),
        LocalPtr(image->getLocalImage(int(at()), int(at()), w, h)),
        LocalPtr(image->getLocalImageAt(at(), at(), w, h)),
        LocalPtr(image->getLocalImageAt(int(at()), int(at()), w, h)),
        LocalPtr(image->getRotatedLocalImage(at(), at(), angle, w, h)),
    };
    // The local image's own operations on what was cut.
    LocalPtr turned(gets[0]->createRotated(w, h, angle));
    if (turned)
        turned->correlate(gets[1].get());
    counts.windows += 10;
}

/// One matcher by turns: a template cut around a point and a larger search
/// window around a point near it, sized so that the up-sampling matcher stays
/// quick and the pyramid has levels to work on.
void matchOnce(CFZImage* image, double rasterSize, long iteration, Random& random,
               Counts& counts)
{
    struct Kind {
        const char* name;
        int templ, search;
    };
    static const Kind kinds[] = {{"CFZImageBlockMatch_template", 32, 64},
                                 {"CFZImageBlockMatch_subPixel", 16, 24},
                                 {"CFZImageBlockMatch_pyramid", 64, 96}};
    const Kind& kind = kinds[iteration % 3];
    char name[40];
    std::snprintf(name, sizeof name, "%s", kind.name);
    MatcherPtr matcher(CFZImageBlockMatch::createObject(name));
    const double x = random.between(100, rasterSize - 100);
    const double y = random.between(100, rasterSize - 100);
    LocalPtr templ(image->getLocalImageAt(x, y, kind.templ, kind.templ));
    LocalPtr search(image->getRotatedLocalImage(x + random.between(-3, 3),
                                                y + random.between(-3, 3), 0.0, kind.search,
                                                kind.search));
    MATCH_POINT result{};
    matcher->match(templ.get(), search.get(), result, iteration % 2 == 0);
    ++counts.matches;
    counts.matched += result.coefficient > 0.5;
}

/// The manager's two ways of changing its working set: openImages, and
/// checkImages with the caller opening the images and handing them over.
/// Half the dataset cannot be opened, so the shortfall path runs as well.
void managerRound(const Rasters& rasters, const char* className, double factor, Random& random,
                  Counts& counts)
{
    CFZDatasetImage entries[4];
    entries[0].path = rasters.bytes;
    entries[1].path = rasters.words;
    entries[2].path = rasters.notRaster;
    entries[3].path = rasters.missing;
    CFZDataset dataset;
    for (CFZDatasetImage& entry : entries)
        dataset.images.push_back(&entry);

    char name[32];
    std::snprintf(name, sizeof name, "%s", className);
    CImageManager manager;
    manager.init(&dataset, name, factor);
    std::vector<int> all = {0, 1, 2, 3};
    if (!manager.openImages(all) || manager.getImagePtr(0) == nullptr ||
        manager.getImagePtr(1) == nullptr)
        ++counts.failures;
    if (CFZImage* image = manager.getImagePtr(0))
        cutWindows(image, 1024, random, counts);

    std::vector<int> second = {1};
    manager.openImages(second);
    std::vector<int> wanted = {0, 2};
    std::vector<IMAGE_ITEM> toOpen;
    std::vector<int> toClose;
    manager.checkImages(wanted, toOpen, toClose);
    const std::string managersClass = manager.getClassName();
    for (IMAGE_ITEM& item : toOpen) {
        item.image = CFZImage::createObject(managersClass.c_str());
        if (item.image != nullptr)
            item.image->open(item.path, manager.getDownScale());
    }
    manager.applyImages(toOpen, toClose);
    if (CFZImage* image = manager.getImagePtr(0))
        cutWindows(image, 1024, random, counts);
    ++counts.managerRounds;
}

/// `held` is a file-backed image open all along, as a host keeps its working
/// set: its reads keep GDAL's block cache filled.
void iterate(const Rasters& rasters, CFZImage* held, long i, Counts& counts)
{
    Random random{std::uint64_t(i)};
    cutWindows(held, 1024, random, counts);
    const char* className = imageClasses[i % 2];
    const double factor = factors[(i / 2) % 3];
    // One 16-bit three-band raster in five; the rest 8-bit.
    const bool words = i % 5 == 4;
    const double rasterSize = words ? 512 : 1024;

    ImagePtr image(CFZImage::createObject(className));
    if (!image->open((words ? rasters.words : rasters.bytes).c_str(), factor)) {
        ++counts.failures;
        return;
    }
    cutWindows(image.get(), rasterSize, random, counts);
    matchOnce(image.get(), rasterSize, i, random, counts);
    image->close();
    // A closed image refuses everything, and a failed open holds nothing.
    if (image->open((i % 4 < 2 ? rasters.notRaster : rasters.missing).c_str(), factor) ||
        image->getLocalImage(0, 0, 8, 8) != nullptr)
        ++counts.failures;

    if (i % 10 == 0)
        managerRound(rasters, className, factor, random, counts);
}

}  // namespace
}  // namespace fz::bench

using namespace fz::bench;

int main(int argc, char** argv)
{
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s [--iterations N (at least 10)] [--max-growth-mib M]\n",
                     argv[0]);
        return 2;
    }
    GDALAllRegister();
    Rasters rasters;
    if (!rasters.write()) {
        std::fprintf(stderr, "cannot write the soak's rasters\n");
        return 1;
    }
    Counts counts;
    fzSetPromptSink(countPrompt, &counts);
    ImagePtr held(CFZImage::createObject("CFZImage_GDAL"));
    if (!held->open(rasters.bytes.c_str(), 1.0)) {
        std::fprintf(stderr, "cannot open %s\n", rasters.bytes.c_str());
        return 1;
    }

    const long n = options.iterations;
    const auto started = std::chrono::steady_clock::now();
    std::vector<Checkpoint> checkpoints = {checkpoint("start", 0)};
    const struct {
        const char* name;
        long at;
    } marks[] = {{"10%", n / 10}, {"middle", n / 2}, {"end", n}};
    long i = 0;
    for (const auto& mark : marks) {
        for (; i < mark.at; ++i)
            iterate(rasters, held.get(), i, counts);
        checkpoints.push_back(checkpoint(mark.name, i));
    }
    const double seconds = secondsSince(started);
    held.reset();
    fzSetPromptSink(nullptr, nullptr);

    const double growth = checkpoints.back().beyondCache() - checkpoints[1].beyondCache();
    std::printf("%ld iterations in %.1f s (%.0f us each): %ld windows, %ld matches (%ld above "
                "0.5), %ld manager rounds, %ld prompts\n",
                n, seconds, seconds * 1e6 / double(n), counts.windows, counts.matches,
                counts.matched, counts.managerRounds, counts.prompts);
    std::printf("growth beyond the block cache after warm-up: %.1f MiB", growth);
    bool ok = true;
    if (options.maxGrowthMiB > 0) {
        std::printf(" (bound %.1f MiB)\n", options.maxGrowthMiB);
        ok = growth <= options.maxGrowthMiB;
    } else {
        std::printf(" (not judged)\n");
    }
    // Each manager round asks for two files that cannot open: one shortfall
    // prompt, from its first openImages.
    if (counts.prompts != counts.managerRounds) {
        std::printf("%ld prompts for %ld manager rounds\n", counts.prompts, counts.managerRounds);
        ok = false;
    }
    if (counts.failures != 0) {
        std::printf("%ld opens went the wrong way (a good raster refused, or a bad one "
                    "taken)\n", counts.failures);
        ok = false;
    }
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
