/*
 * Checks a tie-point job and turns it into what the workers need: open images, a mapping with its
 * inverse, the points to match and a thread count. prepare runs the stages in a fixed order, since
 * each builds on earlier ones: facts and sample ranges serve to open the images, and the images'
 * extents and the mapping then bound the points. Points and free descriptors limit the threads,
 * whose final number decides how many more file-backed images are opened. A stage that fails fills
 * `error`, and sets `failure` where the kind is not usage.
 */
#include "engine/JobPlan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

#include "engine/PointGrid.h"
#include "engine/Georeference.h"
#include "engine/RasterFacts.h"
#include "engine/RasterReading.h"
#include "image/CFZImage_Memory.h"
#include "platform/Descriptors.h"
#include "platform/OpenFailure.h"

namespace fz {

namespace {

/// Window sides beyond this many working pixels are refused: a matcher's
/// correlation surface of such windows would not fit in memory.
const int maxWindowSide = 1 << 12;
/// Grid points beyond this many are refused rather than allocated.
const double maxGridPoints = 1e7;
const int maxThreads = 1024;

// Sources of this class are left out of the descriptor count and get no further images: one loaded
// image serves all workers.
const char* const memoryClass = "CFZImage_Memory";

/// Workers that share one file-backed image. They share the blocks GDAL
/// decoded for its dataset, but read it one at a time, and GDAL's average
/// resampling of a down-scaled window runs within the read: at factor 4,
/// eight workers on one dataset took half as long again as on datasets of
/// their own, two on one took no longer.
constexpr int threadsPerDataset = 2;

bool finiteAtLeast(double value, double low) { return std::isfinite(value) && value >= low; }

std::string rasterName(const char* which, const RasterSource& source)
{
    return std::string(which) + " raster \"" + source.path + "\"";
}

}  // namespace

int availableCores()
{
#if defined(__linux__)
    // The affinity mask counts the cores this process may run on, not those of the machine: a
    // process confined to 4 of 16 gets 4. When the call fails, the standard library's count below
    // is used.
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0)
        return CPU_COUNT(&cores);
#endif
    // hardware_concurrency may return 0 when the count is unknown.
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

namespace {

// %g keeps small values readable in messages: 1e-7 prints as 1e-07, where std::to_string would
// give 0.000000.
std::string number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string sides(int width, int height)
{
    return std::to_string(width) + " x " + std::to_string(height);
}

/// The first of the settings' rules that `job` breaks, or empty.
std::string settingsFault(const TiePointJob& job)
{
    const MatchSettings& s = job.settings;
    const auto side = [](int v) { return v > 0 && v <= maxWindowSide; };
    const std::string range = "1 to " + std::to_string(maxWindowSide) + " working pixels";
    if (!side(s.templateWidth) || !side(s.templateHeight))
        return "the template size must be " + range + ", got " + sides(s.templateWidth, s.templateHeight);
    if (!side(s.searchWidth) || !side(s.searchHeight))
        return "the search size must be " + range + ", got " + sides(s.searchWidth, s.searchHeight);
    // Equal sizes pass; the template then has a single position in the window.
    if (s.templateWidth > s.searchWidth || s.templateHeight > s.searchHeight)
        return "the template (" + sides(s.templateWidth, s.templateHeight) +
               ") is larger than the search window (" + sides(s.searchWidth, s.searchHeight) + ")";
    if (s.chain.empty())
        return "the matcher chain is empty";
    // Starts at the second step, because the first carries no radius of its own: matchChainNamed
    // gives it -1. Messages count steps from 1, hence i + 1.
    for (std::size_t i = 1; i < s.chain.size(); ++i) {
        const int r = s.chain[i].radius;
        if (r < 0 || r > maxWindowSide)
            return "matcher step " + std::to_string(i + 1) + ": the radius must be 0 to " +
                   std::to_string(maxWindowSide) + ", got " + std::to_string(r);
    }
    // Only NaN is refused, as no score compares true against it; infinite thresholds pass.
    if (std::isnan(s.threshold))
        return "the threshold is not a number";
    // The tolerances are checked only when the feature that uses them is on, so unused values
    // cannot fail a job. This one may be 0, the outlier tolerance below may not.
    if (s.forwardBackward && !finiteAtLeast(s.roundTripTolerance, 0))
        return "the round-trip tolerance must be a finite number of 0 or more, got " +
               number(s.roundTripTolerance);
    if (s.model != ModelKind::none && !(finiteAtLeast(s.outlierTolerance, 0) && s.outlierTolerance > 0))
        return "the outlier tolerance must be a finite number above 0, got " + number(s.outlierTolerance);
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too.
    if (!(s.allowedInvalidShare >= 0 && s.allowedInvalidShare <= 1))
        return "the allowed invalid share must be 0 to 1, got " + number(s.allowedInvalidShare);
    if (s.threads < 0 || s.threads > maxThreads)
        return "the thread count must be 0 (every core) to " + std::to_string(maxThreads) + ", got " +
               std::to_string(s.threads);
    return {};
}

std::string jobFault(const TiePointJob& job)
{
    for (const auto& [which, source] : {std::pair<const char*, const RasterSource*>{"first", &job.first},
                                        {"second", &job.second}})
        if (!(std::isfinite(source->factor) && source->factor > 0))
            return std::string("the ") + which + " raster's factor must be a finite number above 0, got " +
                   number(source->factor);
    std::string fault = settingsFault(job);
    // Grid sizes matter only when the caller gave no points. The product is taken in double
    // because it can overflow int: 100000 x 100000 is 1e10, which is then refused.
    if (fault.empty() && job.points.empty() &&
        (job.gridColumns < 1 || job.gridRows < 1 || double(job.gridColumns) * job.gridRows > maxGridPoints))
        fault = "the grid must have 1 to 1e7 points, at least one across and down, got " +
                sides(job.gridColumns, job.gridRows);
    return fault;
}

}  // namespace

// Applies the same rules as prepare's first stage and opens no raster, so a job that passes can
// still fail in prepare. Building the messages allocates, hence the handlers in a noexcept
// function.
Status checkTiePointJob(const TiePointJob& job) noexcept
{
    try {
        std::string fault = jobFault(job);
        return fault.empty() ? Status() : Status(StatusKind::usage, std::move(fault));
    } catch (const std::bad_alloc&) {
        return {StatusKind::outOfMemory, "out of memory while checking the job"};
    } catch (...) {
        return {StatusKind::internal, "the job's check stopped on an unknown error"};
    }
}

bool JobPlan::checkSettings(const TiePointJob& job, std::string& error) const
{
    error = jobFault(job);
    return error.empty();
}

// Settles for each raster the name it is read by, its facts, its sample range and its
// pixel-to-map. `failure` stays at usage for mistakes in the job itself and takes the reader's
// kind when a file is at fault.
bool JobPlan::learnRasters(const TiePointJob& job, std::string& error)
{
    const std::pair<const char*, const RasterSource*> sources[2] = {{"first", &job.first},
                                                                     {"second", &job.second}};
    for (std::size_t i = 0; i < 2; ++i) {
        const RasterSource& source = *sources[i].second;
        // Makes an image only to test the class name and drops it at once, so that a misspelt
        // class is reported as such and not as a raster that fails to open.
        if (source.image == nullptr && !makeImage(source.imageClass)) {
            error = rasterName(sources[i].first, source) + ": no image class named \"" +
                    source.imageClass + "\"";
            return false;
        }
        std::string& name = i == 0 ? shared.firstName : shared.secondName;
        // The name chosen here is stored in `shared` because the facts, the samples and later each
        // image the plan opens must go through the same band and mask.
        const Status chosen = rasterReadingName(source.path, source.image ? 0 : source.band,
                                                source.mask, name);
        if (!chosen.ok()) {
            failure = chosen.kind;
            error = std::string(sources[i].first) + " raster: " + chosen.message;
            return false;
        }
        Status why;
        // Given facts spare the read. Only their size is tested here; openOwnImage compares it
        // with the image actually opened.
        if (source.facts) {
            if (source.facts->width <= 0 || source.facts->height <= 0) {
                error = rasterName(sources[i].first, source) + ": its given facts hold no pixels";
                return false;
            }
            rasters[i] = *source.facts;
        } else if (RasterFacts::read(name, rasterName(sources[i].first, source), rasters[i],
                                     why, source.image ? 0 : source.factor, source.band)) {
            // Read through the band and mask chosen; known by its own path.
            rasters[i].path = source.path;
        } else {
            if (source.image == nullptr) {
                failure = why.kind;
                error = why.message;
                return false;
            }
            // An image given open is read from it; its file tells only where
            // it lies, and a file that no longer opens tells nothing.
            rasters[i] = RasterInfo();
            rasters[i].path = source.path;
        }
        // One range for every worker's image: read here once, unless the
        // facts carry it. An image given open reads as it was opened.
        SampleRange& samples = i == 0 ? shared.firstSamples : shared.secondSamples;
        // A range that came with the facts is kept only if it fits this factor and band; otherwise
        // it is read now, before openRasters needs it. For an image given open this never reads.
        if (source.image == nullptr && !rangeFits(rasters[i].samples, source.factor, source.band) &&
            !RasterFacts::readSamples(name, rasterName(sources[i].first, source),
                                      source.factor, source.band, rasters[i].samples, why)) {
            failure = why.kind;
            error = why.message;
            return false;
        }
        samples = rasters[i].samples;
        toMap[i] = RasterFacts::pixelToMap(rasters[i]);
    }
    return true;
}

bool JobPlan::openRasters(const TiePointJob& job, std::string& error)
{
    const std::pair<const char*, const RasterSource*> sources[2] = {{"first", &job.first},
                                                                     {"second", &job.second}};
    double* extents[2][2] = {{&shared.firstWidth, &shared.firstHeight},
                             {&shared.secondWidth, &shared.secondHeight}};
    for (std::size_t i = 0; i < 2; ++i) {
        const RasterSource& source = *sources[i].second;
        CFZImage* image = source.image;
        if (image == nullptr) {
            // The one image every worker reads: in memory, loading it is
            // their open; from the file, the workers share its dataset and
            // the blocks decoded for it.
            // Its size is the facts' (openOwnImage), so its extent is the
            // one the facts give.
            ImageHandle own = openOwnImage(i, sources[i].first, source, error);
            if (!own)
                return false;
            // The raw pointer is taken before the handle moves into ownImages; moving the handle
            // leaves the image where it is, so the pointer in sharedImages stays good.
            image = own.get();
            // Drops the images of an earlier prepare, so that openPools counts only those opened
            // for this job.
            ownImages[i].clear();
            ownImages[i].push_back(std::move(own));
        } else if (dynamic_cast<CFZImage_Memory*>(image) == nullptr || image->getWidth() <= 0 ||
                   image->getHeight() <= 0) {
            error = rasterName(sources[i].first, source) +
                    ": a given image must be an open CFZImage_Memory";
            return false;
        }
        // Assigned rather than appended, which also clears pointers from an earlier prepare. The
        // extents that follow are in full-resolution pixels: an image 500 wide at factor 4 gives
        // 2000.
        sharedImages[i] = {image};
        *extents[i][0] = image->getWidth() * source.factor;
        *extents[i][1] = image->getHeight() * source.factor;
    }
    return true;
}

bool JobPlan::settleMapping(const TiePointJob& job, std::string& error)
{
    // A mapping given with the job takes precedence, and the rasters' georeferencing is then not
    // consulted.
    if (job.mapping.kind == Mapping::Kind::none) {
        // Over the first raster's full extent, as a dataset's plan fits it.
        if (!Georeference::mapping(Georeference::of(rasters[0]), Georeference::of(rasters[1]),
                                   rasters[0].width, rasters[0].height, shared.mapping, error))
            return false;
    } else {
        std::array<double, 9> h = job.mapping.h;
        // An affine mapping's bottom row is set to 0 0 1 whatever the caller left in it.
        if (job.mapping.kind == Mapping::Kind::affine) {
            h[6] = h[7] = 0;
            h[8] = 1;
        }
        shared.mapping = PlaneMap(h);
    }
    // Applies to both sources of the mapping, and is also where the inverse is filled in.
    if (!shared.mapping.isFinite() || !shared.mapping.invert(shared.inverse)) {
        error = "the mapping is not finite or not invertible";
        return false;
    }
    return true;
}

GridFrame JobPlan::gridFrame(const TiePointJob& job) const
{
    GridFrame frame;
    frame.firstWidth = shared.firstWidth;
    frame.firstHeight = shared.firstHeight;
    frame.secondWidth = shared.secondWidth;
    frame.secondHeight = shared.secondHeight;
    frame.mapping = shared.mapping;
    frame.factor = job.first.factor;
    frame.templateWidth = job.settings.templateWidth;
    frame.templateHeight = job.settings.templateHeight;
    return frame;
}

bool JobPlan::layOutPoints(const TiePointJob& job, std::string& error)
{
    const GridFrame frame = gridFrame(job);
    // With no template and no slack the region is the bare overlap of the two rasters. Testing it
    // first tells rasters that do not meet from an overlap merely too small for the template, and
    // its corners give the size in the later message.
    GridFrame bare = frame;
    bare.templateWidth = bare.templateHeight = bare.firstSlack = bare.secondSlack = 0;
    double overlap[4];
    if (!gridRegion(bare, overlap)) {
        failure = StatusKind::noOverlap;
        error = "the rasters do not overlap under the mapping";
        return false;
    }
    // Points given with the job are taken as they are, with no grid laid, but only after the
    // overlap test above.
    if (!job.points.empty()) {
        centres = job.points;
        return true;
    }
    Grid grid = layGrid(frame, {job.gridColumns, job.gridRows, 0}, maxGridPoints);
    if (grid.failure != GridFailure::none) {
        failure = grid.failure == GridFailure::tooMany ? StatusKind::usage : StatusKind::noOverlap;
        error = "the overlap (" + sizeText(int(overlap[2] - overlap[0]), int(overlap[3] - overlap[1])) +
                " px) is too small for the " + templateText(frame);
        return false;
    }
    centres = std::move(grid.points);
    return true;
}

bool JobPlan::prepare(const TiePointJob& job, std::string& error)
{
    shared.job = &job;
    // The default for stages that set no kind of their own; it also clears what an earlier prepare
    // left.
    failure = StatusKind::usage;
    if (!checkSettings(job, error) || !learnRasters(job, error) || !openRasters(job, error))
        return false;
    // Must come before threadsForFiles, which counts a descriptor for each masked raster.
    shared.firstMasked = rasters[0].masked;
    shared.secondMasked = rasters[1].masked;
    // The template is measured in the first raster's working pixels and the extent in
    // full-resolution ones: a side of 64 at factor 4 covers 256 pixels and is refused on a raster
    // 200 wide.
    if (job.settings.templateWidth * job.first.factor > shared.firstWidth ||
        job.settings.templateHeight * job.first.factor > shared.firstHeight) {
        error = "the template is larger than the first raster";
        return false;
    }
    if (!settleMapping(job, error) || !layOutPoints(job, error))
        return false;
    // Besides refusing an empty job, this keeps threadCount at 1 or more below, which the clamp in
    // threadsForFiles needs for its upper bound.
    if (centres.empty()) {
        failure = StatusKind::noOverlap;
        error = "no points to match";
        return false;
    }
    threadCount = job.settings.threads > 0 ? job.settings.threads : availableCores();
    // No more workers than points: 16 cores and 5 points make 5 threads.
    threadCount = int(std::min<std::size_t>(std::size_t(threadCount), centres.size()));
    threadCount = std::min(threadCount, threadsForFiles(job));
    // Comes last because the number of images depends on the final threadCount.
    return openPools(job, error);
}

int JobPlan::threadsForFiles(const TiePointJob& job) const
{
    // Counts what one worker may hold open. Two file-backed rasters, one of them masked, make 3,
    // so 20 available descriptors serve 20 / 3 = 6 workers.
    std::size_t perThread = 0;
    for (const RasterSource* source : {&job.first, &job.second})
        if (source->image == nullptr && source->imageClass != memoryClass)
            ++perThread;
    perThread += std::size_t(shared.firstMasked) + std::size_t(shared.secondMasked);
    // Nothing is held per worker, so there is no limit to apply and nothing to divide by.
    if (perThread == 0)
        return threadCount;
    const std::size_t served = descriptorsForWorkers() / perThread;
    // The lower bound of 1 lets the job try with a single worker even when the division gives 0.
    return int(std::clamp<std::size_t>(served, 1, std::size_t(threadCount)));
}

bool JobPlan::openPools(const TiePointJob& job, std::string& error)
{
    const std::pair<const char*, const RasterSource*> sources[2] = {{"first", &job.first},
                                                                     {"second", &job.second}};
    // Rounded up, so that an odd worker out has an image too: 5 threads at 2 per dataset want (5 +
    // 1) / 2 = 3.
    const std::size_t wanted =
        std::size_t((threadCount + threadsPerDataset - 1) / threadsPerDataset);
    for (std::size_t i = 0; i < 2; ++i) {
        const RasterSource& source = *sources[i].second;
        if (source.image != nullptr || source.imageClass == memoryClass)
            continue;
        // openRasters has already stored the first image, so a wanted count of 3 opens two more.
        // Both lists grow together: ownImages keeps the images alive, sharedImages is what the
        // slots index.
        while (ownImages[i].size() < wanted) {
            ImageHandle own = openOwnImage(i, sources[i].first, source, error);
            if (!own)
                return false;
            sharedImages[i].push_back(own.get());
            ownImages[i].push_back(std::move(own));
        }
    }
    return true;
}

// openRasters and openPools both open through here, so the images of one raster share name, factor
// and sample range and have each passed the size check.
ImageHandle JobPlan::openOwnImage(std::size_t i, const char* which, const RasterSource& source,
                                  std::string& error)
{
    const std::string& name = i == 0 ? shared.firstName : shared.secondName;
    ImageHandle own = openReadingImage(source.imageClass, name, source.factor,
                                       i == 0 ? shared.firstSamples : shared.secondSamples);
    if (!own) {
        const Status why = openFailure(rasterName(which, source), source.path);
        failure = why.kind;
        error = why.message;
        return nullptr;
    }
    // Repeated for each image, since the file may be replaced between two openings. A non-empty
    // text describes the change and ends the message.
    const std::string changed = RasterFacts::sizeChange(rasters[i], *own, source.factor);
    if (!changed.empty()) {
        failure = StatusKind::cannotRead;
        error = rasterName(which, source) + " " + changed;
        return nullptr;
    }
    return own;
}

CFZImage* JobPlan::imageFor(std::size_t raster, int slot) const
{
    const std::vector<CFZImage*>& images = sharedImages[raster];
    // No image before openRasters has run, nor for a negative slot.
    if (images.empty() || slot < 0)
        return nullptr;
    // Neighbouring slots share an image: 0 and 1 take the first, 2 and 3 the second, 4 the third.
    // The modulo brings every slot back to the one image of an in-memory raster: slot 7 gives 3 %
    // 1 = 0.
    return images[std::size_t(slot / threadsPerDataset) % images.size()];
}

}  // namespace fz
