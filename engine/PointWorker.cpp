/*
 * Measures, point by point, where a place in the first raster lies in the second. make ties a
 * worker to shared settings and images and allocates its windows, and must succeed before match is
 * called. match predicts the place through the mapping, runs the chain on a template from the
 * first raster and a search window from the second, and carries the result to full resolution;
 * roundTrip repeats this with the rasters' roles swapped. Windows, validity and chain are
 * overwritten from point to point, so a worker can run only one match at a time. Read failures are
 * told from GDAL's last error, hence the resets before image reads.
 */
#include "engine/PointWorker.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>

#include <cpl_error.h>

namespace fz {

namespace {

// Not a number, so that every comparison with a tolerance is false: match tests for "not within
// tolerance" and so treats a round trip that could not be made like one that came out too far.
const double notChecked = std::numeric_limits<double>::quiet_NaN();

}  // namespace

// Keeps pointers to the settings and images without owning them, so they must outlive the worker.
// On false, `status` says why and the worker must not be used.
bool PointWorker::make(const PointSettings& shared, CFZImage* sharedFirst,
                       CFZImage* sharedSecond, Status& status)
{
    settings = &shared;
    const TiePointJob& job = *shared.job;
    s1 = job.first.factor;
    s2 = job.second.factor;
    first = sharedFirst;
    second = sharedSecond;
    if (first == nullptr || second == nullptr) {
        status = {StatusKind::internal, "a worker was given no images"};
        return false;
    }
    // The images are the caller's, but the masks are the worker's own, each opened at its raster's
    // factor and only where that raster is masked.
    if ((shared.firstMasked && !firstMask.open(shared.firstName, s1)) ||
        (shared.secondMasked && !secondMask.open(shared.secondName, s2))) {
        status = {StatusKind::cannotRead, "a worker cannot read the rasters' masks"};
        return false;
    }
    std::string error;
    if (!chain.make(job.settings.chain, job.settings.threshold, job.settings.templateWidth, job.settings.templateHeight, error)) {
        status = {StatusKind::usage, error};
        return false;
    }
    templ = makeLocalImage(job.settings.templateWidth, job.settings.templateHeight);
    search = makeLocalImage(job.settings.searchWidth, job.settings.searchHeight);
    backTempl = makeLocalImage(job.settings.templateWidth, job.settings.templateHeight);
    backSearch = makeLocalImage(job.settings.searchWidth, job.settings.searchHeight);
    if (!templ || !search || !backTempl || !backSearch) {
        status = {StatusKind::outOfMemory, "the windows cannot be made (out of memory)"};
        return false;
    }
    return true;
}

// Tells of any failure since the last CPLErrorReset, whichever raster was being read; warnings do
// not count.
bool PointWorker::gdalReadFailed()
{
    const CPLErr last = CPLGetLastErrorType();
    return last == CE_Failure || last == CE_Fatal;
}

// Starts from a fresh record so that nothing measured before the failure survives, such as a
// coefficient or sigmas from the forward match. Only the point and its prediction are kept, and
// the prediction stands in as the second position.
void PointWorker::unread(TiePointRecord& record)
{
    TiePointRecord unmatched;
    unmatched.x1 = record.x1;
    unmatched.y1 = record.y1;
    unmatched.predictedX = unmatched.x2 = record.predictedX;
    unmatched.predictedY = unmatched.y2 = record.predictedY;
    unmatched.roundTrip = unmatched.residual = notChecked;
    unmatched.status = PointStatus::unreadable;
    record = unmatched;
}

// Maps a window's working pixels, counted from its top left corner, to the first raster's full
// resolution, with the window centred on (x, y). At factor 2 a window 96 wide about x = 1000
// starts at 1000 - 96 = 904, and its right edge, pixel 96, falls on 1096.
PlaneMap PointWorker::firstFrame(double x, double y, int width, int height) const
{
    return PlaneMap::scaleAndShift(s1, x - s1 * width * 0.5, y - s1 * height * 0.5);
}

// A template that just touches the raster's edge still fits: at factor 2 and 96 wide on a raster
// of 1000 px, x may run from 96 to 904.
bool PointWorker::fitsFirst(double x, double y, int width, int height) const
{
    const double halfW = s1 * width * 0.5, halfH = s1 * height * 0.5;
    return x - halfW >= 0 && y - halfH >= 0 && x + halfW <= settings->firstWidth &&
           y + halfH <= settings->firstHeight;
}

// Gives the whole window as the least part that will do, so a window that would have to be cut
// does not count as fitting.
bool PointWorker::fitsSecond(const PlaneMap& frame, int width, int height) const
{
    int part[4];
    return WarpedWindow::partWithin(frame, width, height, width, height, settings->secondWidth,
                                    settings->secondHeight, part);
}

// True when either window holds more than the allowed share of invalid pixels; a share equal to
// the limit passes. `touches` matters only when this returns false: it then says that some pixels
// are invalid and the chain needs the validity masks.
bool PointWorker::hasNodata(double x, double y, const double secondBox[4], bool& touches)
{
    const TiePointJob& job = *settings->job;
    const double allowed = job.settings.allowedInvalidShare;
    touches = false;
    if (settings->firstMasked) {
        const double halfW = s1 * job.settings.templateWidth * 0.5, halfH = s1 * job.settings.templateHeight * 0.5;
        const double share = firstMask.invalidShare(x - halfW, y - halfH, x + halfW, y + halfH);
        if (share > allowed)
            return true;
        touches = share > 0;
    }
    if (!settings->secondMasked)
        return false;
    const double share =
        secondMask.invalidShare(secondBox[0], secondBox[1], secondBox[2], secondBox[3]);
    touches = touches || share > 0;
    return share > allowed;
}

// An empty result stands for no mask. It is also returned when the frame is not a whole-pixel
// shift, since only then do the mask's pixels line up with the window's; the frame's entries 2 and
// 5 are then the window's origin.
cv::Mat PointWorker::validityOf(ValidityMask& mask, bool masked, const PlaneMap& frame, double s,
                                int width, int height)
{
    double dx = 0, dy = 0;
    cv::Mat valid;
    if (!masked || !WarpedWindow::wholePixelShift(frame, s, dx, dy) ||
        !mask.windowValidity(frame.matrix()[2], frame.matrix()[5], width, height, valid))
        return cv::Mat();
    return valid;
}

// Gives a window of the part's size: the full one when nothing was cut off, otherwise `cut`, which
// is kept between points and remade only when the size changes. The pointer stays owned by the
// worker, and is null when the window could not be made.
CFZLocalImage* PointWorker::windowOf(const int part[4], std::unique_ptr<CFZLocalImage>& full,
                                     std::unique_ptr<CFZLocalImage>& cut)
{
    int w = 0, h = 0;
    full->getSize(w, h);
    if (part[2] == w && part[3] == h)
        return full.get();
    if (cut)
        cut->getSize(w, h);
    if (!cut || part[2] != w || part[3] != h)
        cut = makeLocalImage(part[2], part[3]);
    return cut.get();
}

bool PointWorker::cutSecond(const PlaneMap& frame, CFZLocalImage& window)
{
    int w = 0, h = 0;
    window.getSize(w, h);
    if (!warped.cut(*second, s2, frame, window))
        return false;
    window.setGeometry(w * 0.5, h * 0.5, 0.0, 1.0);
    return true;
}

void PointWorker::cutFirst(double x, double y, CFZLocalImage& window)
{
    int w = 0, h = 0;
    window.getSize(w, h);
    first->readLocalImageAt(&window, x, y);
    window.setGeometry(w * 0.5, h * 0.5, 0.0, 1.0);
}

// Keeps only the first failure in `unreadable`, so later ones do not replace its message. The
// error state does not say which raster failed, so the callers ask after reading one raster and
// before reading the next.
bool PointWorker::readFailed(const char* which, const std::string& path)
{
    if (!gdalReadFailed())
        return false;
    if (unreadable.ok())
        unreadable = {StatusKind::cannotRead, std::string(which) + " raster \"" + path +
                                                  "\" cannot be read: " + CPLGetLastErrorMsg()};
    return true;
}

// The time adds up over forward and back runs alike, whether or not a match is found.
bool PointWorker::runChain(CFZLocalImage& templ, CFZLocalImage& search, double& x, double& y,
                           double& coefficient, const WindowValidity* validity)
{
    const auto start = std::chrono::steady_clock::now();
    const bool found = chain.run(templ, search, x, y, coefficient, validity);
    chainSeconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return found;
}

// Carries the chain's covariance, in the first raster's working pixels, into the second raster's
// full resolution; the sigmas stay as they were when the chain gives none. The factor enters
// squared because these are variances: at factor 2 a sigma of 0.1 becomes 4 x 0.01 = 0.04, and
// under a mere shift the record gets its root, 0.2 px.
void PointWorker::setSigmas(TiePointRecord& record, double x, double y) const
{
    const std::optional<MatchPrecision> precision = chain.lastPrecision();
    if (!precision)
        return;
    // The mapping's Jacobian at the match, by differences over one pixel:
    // a projective map changes little over that.
    double x0 = 0, y0 = 0, xu = 0, yu = 0, xv = 0, yv = 0;
    if (!settings->mapping.apply(x, y, x0, y0) || !settings->mapping.apply(x + 1, y, xu, yu) ||
        !settings->mapping.apply(x, y + 1, xv, yv))
        return;
    const double j[2][2] = {{xu - x0, xv - x0}, {yu - y0, yv - y0}};
    const double scale = s1 * s1;
    const double c[2][2] = {
        {scale * precision->sigmaX * precision->sigmaX, scale * precision->covarianceXY},
        {scale * precision->covarianceXY, scale * precision->sigmaY * precision->sigmaY}};
    // Diagonal of J C J^T.
    double variance[2] = {0, 0};
    for (int row = 0; row < 2; ++row)
        for (int a = 0; a < 2; ++a)
            for (int b = 0; b < 2; ++b)
                variance[row] += j[row][a] * c[a][b] * j[row][b];
    record.sigmaX = std::sqrt(variance[0]);
    record.sigmaY = std::sqrt(variance[1]);
}

// Takes the template from the second raster at the match and searches the first around (x, y), the
// same match in the first raster's frame. Returns how far the answer lands from (x1, y1), in the
// first raster's working pixels, or notChecked when a window does not fit, a read fails or the
// chain finds nothing good enough.
double PointWorker::roundTrip(double x1, double y1, double x, double y, bool touches)
{
    const TiePointJob& job = *settings->job;
    const int tw = job.settings.templateWidth, th = job.settings.templateHeight;
    const int sw = job.settings.searchWidth, sh = job.settings.searchHeight;
    const PlaneMap templFrame = settings->mapping.after(firstFrame(x, y, tw, th));
    int part[4];
    // The back search is cut to the part of the first raster there is.
    if (!fitsSecond(templFrame, tw, th) ||
        !WarpedWindow::partWithin(firstFrame(x, y, sw, sh), sw, sh, tw, th, settings->firstWidth,
                                  settings->firstHeight, part))
        return notChecked;
    // The part's own origin in the first raster, full resolution.
    const double left = x + s1 * (part[0] - sw * 0.5), top = y + s1 * (part[1] - sh * 0.5);
    // The masks are read before the error state is reset, as for the
    // forward match: a mask that cannot be read leaves every pixel valid,
    // and does not make the images' reads count as failed.
    if (touches) {
        validity.templ = validityOf(secondMask, settings->secondMasked, templFrame, s2, tw, th);
        validity.search =
            validityOf(firstMask, settings->firstMasked,
                       PlaneMap::scaleAndShift(s1, left, top), s1, part[2], part[3]);
    }
    CFZLocalImage* window = windowOf(part, backSearch, cutBackSearch);
    CPLErrorReset();
    if (window == nullptr || !cutSecond(templFrame, *backTempl) ||
        readFailed("second", job.second.path))
        return notChecked;
    // The image is read about a centre, so half the part's size is added to its origin; for a cut
    // part this is not (x, y).
    cutFirst(left + s1 * part[2] * 0.5, top + s1 * part[3] * 0.5, *window);
    if (readFailed("first", job.first.path))
        return notChecked;
    double u = 0, v = 0, coefficient = 0;
    if (!runChain(*backTempl, *window, u, v, coefficient, touches ? &validity : nullptr) ||
        coefficient < job.settings.threshold)
        return notChecked;
    // With factor 2, left = 860 and u = 70 the way back ends at 860 + 140 = 1000; if x1 is 1001
    // and y agrees, the distance is 1 px at full resolution, or 0.5 working pixels.
    return std::hypot(left + s1 * u - x1, top + s1 * v - y1) / s1;
}

// The status is set ahead of each stage to what an early return there should mean: outside until
// the windows are known to fit, then failed until the match has been carried into the second
// raster.
TiePointRecord PointWorker::match(double x1, double y1)
{
    const TiePointJob& job = *settings->job;
    const int sw = job.settings.searchWidth, sh = job.settings.searchHeight;
    TiePointRecord record;
    record.x1 = x1;
    record.y1 = y1;
    record.roundTrip = notChecked;
    record.residual = notChecked;
    record.status = PointStatus::outside;
    if (!settings->mapping.apply(x1, y1, record.predictedX, record.predictedY))
        return record;
    record.x2 = record.predictedX;
    record.y2 = record.predictedY;
    // The search window is cut to the part of the second raster there is,
    // no less than the template.
    const PlaneMap searchFrame = settings->mapping.after(firstFrame(x1, y1, sw, sh));
    int part[4];
    if (!fitsFirst(x1, y1, job.settings.templateWidth, job.settings.templateHeight) ||
        !WarpedWindow::partWithin(searchFrame, sw, sh, job.settings.templateWidth, job.settings.templateHeight,
                                  settings->secondWidth, settings->secondHeight, part))
        return record;
    // A guess that only shifts is moved to whole pixels of the second raster,
    // so that the search window is its pixels copied: interpolated at a
    // fraction of a pixel, the window is smoothed unevenly by the fraction,
    // which biases the match towards whole pixels.
    double snapX = 0, snapY = 0;
    const PlaneMap unsnapped = searchFrame.after(PlaneMap::scaleAndShift(1, part[0], part[1]));
    WarpedWindow::wholePixelShift(unsnapped, s2, snapX, snapY);
    // The snap is applied last, so it is in the second raster's full-resolution pixels and can
    // simply be added to the matched position later.
    const PlaneMap partFrame = PlaneMap::scaleAndShift(1, snapX, snapY).after(unsnapped);
    double box[4];
    if (!WarpedWindow::footprint(partFrame, part[2], part[3], box))
        return record;
    bool touches = false;
    if (hasNodata(x1, y1, box, touches)) {
        record.status = PointStatus::nodata;
        return record;
    }
    // A window with some invalid pixels is matched on its valid ones.
    if (touches) {
        // Filled only when needed; otherwise the chain is given a null pointer, so masks left from
        // an earlier point are not used.
        const int tw = job.settings.templateWidth, th = job.settings.templateHeight;
        validity.templ = validityOf(firstMask, settings->firstMasked, firstFrame(x1, y1, tw, th),
                                    s1, tw, th);
        validity.search =
            validityOf(secondMask, settings->secondMasked, partFrame, s2, part[2], part[3]);
    }

    record.status = PointStatus::failed;
    CFZLocalImage* window = windowOf(part, search, cutSearch);
    if (window == nullptr)
        return record;
    CPLErrorReset();
    first->readLocalImageAt(templ.get(), x1, y1);
    const bool firstUnread = readFailed("first", job.first.path);
    if (!firstUnread && !cutSecond(partFrame, *window))
        return record;
    // After a failed first read the second raster is not read, and asking about the first one
    // alone keeps the error from being laid to the second.
    if (firstUnread || readFailed("second", job.second.path)) {
        unread(record);
        return record;
    }
    double u = 0, v = 0;
    const bool found =
        runChain(*templ, *window, u, v, record.coefficient, touches ? &validity : nullptr);
    if (!found || record.coefficient < job.settings.threshold) {
        record.status = PointStatus::belowThreshold;
        return record;
    }
    // The match in the first raster's frame, from the part's own origin,
    // carried into the second and moved as its window was.
    double x = x1 + s1 * (u + part[0] - sw * 0.5);
    // Example: y1 = 500, factor 2, a search window 160 high whose part starts at row 10, and a
    // match at v = 75 give 500 + 2 x (75 + 10 - 80) = 510.
    double y = y1 + s1 * (v + part[1] - sh * 0.5);
    if (!settings->mapping.apply(x, y, record.x2, record.y2))
        return record;
    record.x2 += snapX;
    record.y2 += snapY;
    // Once snapped, (x, y) no longer maps onto the matched position, so it is taken back through
    // the inverse; the sigmas and the round trip's template would otherwise be centred beside the
    // match. With a shift of 100.3 snapped by -0.3, x = 50 gives x2 = 150 and x becomes 49.7.
    if ((snapX != 0 || snapY != 0) && !settings->inverse.apply(record.x2, record.y2, x, y))
        return record;
    record.status = PointStatus::accepted;
    // Before the round trip runs the chain again.
    setSigmas(record, x, y);
    if (job.settings.forwardBackward) {
        record.roundTrip = roundTrip(x1, y1, x, y, touches);
        // A failed read on the way back voids the forward match too. It is asked first, since the
        // NaN it leaves in roundTrip would otherwise pass for an inconsistent match.
        if (gdalReadFailed()) {
            unread(record);
        } else if (!(record.roundTrip <= job.settings.roundTripTolerance)) {
            record.status = PointStatus::inconsistent;
        }
    }
    return record;
}

}  // namespace fz
