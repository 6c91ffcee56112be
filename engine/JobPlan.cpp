#include "engine/JobPlan.h"

#include <algorithm>
#include <cmath>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

#include "engine/PointGrid.h"
#include "engine/RasterReading.h"
#include "engine/ValidityMask.h"
#include "image/CFZImage_Memory.h"
#include "platform/GdalDrivers.h"
#include "platform/OpenFailure.h"

namespace fz {

namespace {

/// Window sides beyond this many working pixels are refused: a matcher's
/// correlation surface of such windows would not fit in memory.
const int maxWindowSide = 1 << 12;
/// Grid points beyond this many are refused rather than allocated.
const double maxGridPoints = 1e7;
const int maxThreads = 1024;

const char* const memoryClass = "CFZImage_Memory";

bool finiteAtLeast(double value, double low) { return std::isfinite(value) && value >= low; }

std::string rasterName(const char* which, const RasterSource& source)
{
    return std::string(which) + " raster \"" + source.path + "\"";
}

}  // namespace

int availableCores()
{
#if defined(__linux__)
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0)
        return CPU_COUNT(&cores);
#endif
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

bool JobPlan::checkSizes(const TiePointJob& job, std::string& error) const
{
    const auto side = [](int v) { return v > 0 && v <= maxWindowSide; };
    if (!side(job.settings.templateWidth) || !side(job.settings.templateHeight) || !side(job.settings.searchWidth) ||
        !side(job.settings.searchHeight))
        error = "window sizes must be 1 to " + std::to_string(maxWindowSide) + " pixels";
    else if (job.settings.templateWidth > job.settings.searchWidth || job.settings.templateHeight > job.settings.searchHeight)
        error = "the template is larger than the search window";
    else if (job.settings.chain.empty())
        error = "the matcher chain is empty";
    else if (std::isnan(job.settings.threshold))
        error = "the threshold is not a number";
    else if (job.settings.forwardBackward && !finiteAtLeast(job.settings.roundTripTolerance, 0))
        error = "the round-trip tolerance must be a finite number of 0 or more";
    else if (job.settings.model != ModelKind::none && !(finiteAtLeast(job.settings.outlierTolerance, 0) &&
                                               job.settings.outlierTolerance > 0))
        error = "the outlier tolerance must be a finite number above 0";
    else if (!(job.settings.allowedInvalidShare >= 0 && job.settings.allowedInvalidShare <= 1))
        error = "the allowed share of invalid pixels must be 0 to 1";
    else if (job.settings.threads < 0 || job.settings.threads > maxThreads)
        error = "the thread count must be 0 (the hardware's) to " + std::to_string(maxThreads);
    else if (job.points.empty() &&
             (job.gridColumns < 1 || job.gridRows < 1 ||
              double(job.gridColumns) * job.gridRows > maxGridPoints))
        error = "the grid must have 1 to 1e7 points, at least one across and down";
    else {
        for (std::size_t i = 1; i < job.settings.chain.size(); ++i) {
            const int r = job.settings.chain[i].radius;
            if (r < 0 || r > maxWindowSide) {
                error = "matcher step " + std::to_string(i + 1) +
                        ": the radius must be 0 to " + std::to_string(maxWindowSide);
                return false;
            }
        }
        return true;
    }
    return false;
}

bool JobPlan::openRasters(const TiePointJob& job, std::string& error)
{
    const std::pair<const char*, const RasterSource*> rasters[2] = {{"first", &job.first},
                                                                     {"second", &job.second}};
    double* extents[2][2] = {{&shared.firstWidth, &shared.firstHeight},
                             {&shared.secondWidth, &shared.secondHeight}};
    for (int i = 0; i < 2; ++i) {
        const RasterSource& source = *rasters[i].second;
        if (!(std::isfinite(source.factor) && source.factor > 0)) {
            error = rasterName(rasters[i].first, source) + ": the factor must be above 0";
            return false;
        }
        std::string& name = i == 0 ? shared.firstName : shared.secondName;
        const Status chosen = rasterReadingName(source.path, source.image ? 0 : source.band,
                                                source.mask, name);
        if (!chosen.ok()) {
            failure = chosen.kind;
            error = std::string(rasters[i].first) + " raster: " + chosen.message;
            return false;
        }
        CFZImage* image = source.image;
        if (image == nullptr) {
            if (!makeImage(source.imageClass)) {
                error = rasterName(rasters[i].first, source) + ": no image class named \"" +
                        source.imageClass + "\"";
                return false;
            }
            ImageHandle own = openImage(source.imageClass, name, source.factor);
            if (!own) {
                const Status why = openFailure(rasterName(rasters[i].first, source), source.path);
                failure = why.kind;
                error = why.message;
                return false;
            }
            image = own.get();
            if (source.imageClass == memoryClass) {
                ownImages[i] = std::move(own);
                sharedImages[i] = image;
            }
            *extents[i][0] = image->getWidth() * source.factor;
            *extents[i][1] = image->getHeight() * source.factor;
        } else {
            if (dynamic_cast<CFZImage_Memory*>(image) == nullptr || image->getWidth() <= 0 ||
                image->getHeight() <= 0) {
                error = rasterName(rasters[i].first, source) +
                        ": a given image must be an open CFZImage_Memory";
                return false;
            }
            sharedImages[i] = image;
            *extents[i][0] = image->getWidth() * source.factor;
            *extents[i][1] = image->getHeight() * source.factor;
        }
    }
    return true;
}

void JobPlan::readRasters(const TiePointJob& job)
{
    // The job's own opens registered GDAL's drivers; a given image was opened
    // before the job, and the georeferencing below opens the files.
    if (job.first.image != nullptr || job.second.image != nullptr)
        registerGdalDrivers();
    firstGeo = Georeference::of(job.first.path);
    secondGeo = Georeference::of(job.second.path);
    const std::pair<const Georeference*, const std::string*> read[2] = {
        {&firstGeo, &shared.firstName}, {&secondGeo, &shared.secondName}};
    for (int i = 0; i < 2; ++i) {
        rasters[std::size_t(i)].georeferenced = read[i].first->hasGeotransform();
        rasters[std::size_t(i)].pixelToMap = read[i].first->pixelToMap();
        rasters[std::size_t(i)].masked = ValidityMask::hasInvalidPixels(*read[i].second);
    }
}

bool JobPlan::settleMapping(const TiePointJob& job, std::string& error)
{
    if (job.mapping.kind == Mapping::Kind::none) {
        if (!Georeference::mapping(firstGeo, secondGeo, shared.firstWidth, shared.firstHeight,
                                   shared.mapping, error))
            return false;
    } else {
        std::array<double, 9> h = job.mapping.h;
        if (job.mapping.kind == Mapping::Kind::affine) {
            h[6] = h[7] = 0;
            h[8] = 1;
        }
        shared.mapping = PlaneMap(h);
    }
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
    GridFrame bare = frame;
    bare.templateWidth = bare.templateHeight = bare.firstSlack = bare.secondSlack = 0;
    double overlap[4];
    if (!gridRegion(bare, overlap)) {
        failure = StatusKind::noOverlap;
        error = "the rasters do not overlap under the mapping";
        return false;
    }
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

bool JobPlan::prepare(const TiePointJob& job, std::string& error,
                      const std::array<KnownRaster, 2>* known)
{
    shared.job = &job;
    failure = StatusKind::usage;
    if (!checkSizes(job, error) || !openRasters(job, error))
        return false;
    if (known != nullptr && job.mapping.kind == Mapping::Kind::none) {
        error = "a job whose rasters are known must be given its mapping";
        return false;
    }
    if (known != nullptr)
        rasters = *known;
    else
        readRasters(job);
    shared.firstMasked = rasters[0].masked;
    shared.secondMasked = rasters[1].masked;
    if (job.settings.templateWidth * job.first.factor > shared.firstWidth ||
        job.settings.templateHeight * job.first.factor > shared.firstHeight) {
        error = "the template is larger than the first raster";
        return false;
    }
    if (!settleMapping(job, error) || !layOutPoints(job, error))
        return false;
    if (centres.empty()) {
        failure = StatusKind::noOverlap;
        error = "no points to match";
        return false;
    }
    threadCount = job.settings.threads > 0 ? job.settings.threads : availableCores();
    threadCount = int(std::min<std::size_t>(std::size_t(threadCount), centres.size()));
    return true;
}

}  // namespace fz
