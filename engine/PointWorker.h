// Everything one thread needs to match points: its images (or the shared
// in-memory ones), windows, matchers and masks, made once and reused.
#ifndef FZ_ENGINE_POINT_WORKER_H
#define FZ_ENGINE_POINT_WORKER_H

#include <memory>
#include <string>

#include "FZTiePoints.h"
#include "engine/MatchChain.h"
#include "engine/PlaneMap.h"
#include "engine/ValidityMask.h"
#include "engine/WarpedWindow.h"

namespace fz {

/// What every worker of a job shares, checked before any worker is made.
struct PointSettings {
    const TiePointJob* job = nullptr;
    /// First raster's full-resolution pixels to the second's, and back.
    PlaneMap mapping, inverse;
    /// Full-resolution extents (working size times factor).
    double firstWidth = 0, firstHeight = 0, secondWidth = 0, secondHeight = 0;
    /// Whether each raster has pixels without data.
    bool firstMasked = false, secondMasked = false;
    /// What each raster is opened by: its path, or a VRT of its chosen band
    /// and mask (rasterReadingName).
    std::string firstName, secondName;
    /// Each raster's sample range, read before the workers start.
    SampleRange firstSamples, secondSamples;
};

class PointWorker {
public:
    /// `sharedFirst` / `sharedSecond`, when not null, are in-memory images
    /// shared by every worker; otherwise the worker opens its own. False,
    /// with `error`, when something cannot be opened or made.
    bool make(const PointSettings& settings, CFZImage* sharedFirst, CFZImage* sharedSecond,
              Status& status);

    /// The record of the point whose template is centred on (x1, y1).
    TiePointRecord match(double x1, double y1);

    /// Seconds spent in the matcher chain so far.
    double matcherSeconds() const { return chainSeconds; }
    /// cannotRead, naming the raster and GDAL's reason, once a read of this
    /// worker's windows failed (a raster cut short or changed since it was
    /// opened); ok otherwise. Such a point is recorded as unreadable, never
    /// matched on the zeros the image classes fill in.
    const Status& readFailure() const { return unreadable; }

private:
    /// Full-resolution frame of a window of width x height local pixels
    /// centred on (x, y) in the first raster: local u -> (x, y) + s1 (u - size / 2).
    PlaneMap firstFrame(double x, double y, int width, int height) const;
    bool fitsFirst(double x, double y, int width, int height) const;
    /// Whether a width x height window in `frame` lies wholly in the second
    /// raster.
    bool fitsSecond(const PlaneMap& frame, int width, int height) const;
    /// Whether the template at (x, y) or the search box has more invalid
    /// pixels than allowed; `touches` tells whether either has any.
    bool hasNodata(double x, double y, const double secondBox[4], bool& touches);
    /// Which pixels of a width x height window whose local pixels `frame`
    /// sends into the raster `mask` reads (at factor `s`) hold data; empty
    /// when the raster has no mask read or `frame` turns or scales, which
    /// the mask is not resampled for.
    static cv::Mat validityOf(ValidityMask& mask, bool masked, const PlaneMap& frame, double s,
                              int width, int height);
    /// `full` when the part (left, top, width, height) is all of it, else
    /// `cut`, made anew when its size differs; null when out of memory.
    static CFZLocalImage* windowOf(const int part[4], std::unique_ptr<CFZLocalImage>& full,
                                   std::unique_ptr<CFZLocalImage>& cut);
    /// Cuts the second raster's window whose local pixels `frame` sends to
    /// the second's full-resolution pixels.
    bool cutSecond(const PlaneMap& frame, CFZLocalImage& window);
    /// Cuts the first raster's window centred on (x, y), with the geometry
    /// the chain wants.
    void cutFirst(double x, double y, CFZLocalImage& window);
    /// The round trip from the match at (x, y) of the first raster's frame
    /// back to the first raster, in the first's working pixels; NaN when it
    /// cannot be made.
    double roundTrip(double x1, double y1, double x, double y, bool touches);
    /// Every few points, closes and reopens the worker's own file-backed
    /// images: GDAL keeps every block a dataset read in its process-wide
    /// cache until the cache is full (5 % of the machine's memory by
    /// default), and a job over a large pair would otherwise hold that much
    /// whatever its windows need; closing a dataset drops its blocks.
    /// False when an image cannot be opened again.
    bool releaseBlocks();
    /// Whether a read since the thread's GDAL error state was last reset
    /// failed.
    static bool gdalReadFailed();
    /// Makes `record` an unmatched point whose pixels could not be read.
    static void unread(TiePointRecord& record);
    /// The record's sigmas from the chain's last precision: its covariance,
    /// in the first raster's working pixels about the match at
    /// full-resolution (x, y) of the first raster's frame, carried into the
    /// second raster's full-resolution pixels through the mapping's local
    /// linear part.
    void setSigmas(TiePointRecord& record, double x, double y) const;
    /// Whether GDAL failed a read since the thread's error state was last
    /// reset: the image classes say so only there, which is the thread's own.
    /// Keeps the first failure, naming `which` raster.
    bool readFailed(const char* which, const std::string& path);
    /// chain.run, timed.
    bool runChain(CFZLocalImage& templ, CFZLocalImage& search, double& x, double& y,
                  double& coefficient, const WindowValidity* validity);

    const PointSettings* settings = nullptr;
    double s1 = 1, s2 = 1;
    double chainSeconds = 0;
    Status unreadable;
    int pointsSinceOpen = 0;
    std::unique_ptr<CFZImage> ownFirst, ownSecond;
    CFZImage* first = nullptr;
    CFZImage* second = nullptr;
    ValidityMask firstMask, secondMask;
    MatchChain chain;
    /// The validity of the windows of a point that touches invalid pixels.
    WindowValidity validity;
    WarpedWindow warped;
    std::unique_ptr<CFZLocalImage> templ, search, backTempl, backSearch;
    /// Search windows cut at a raster's edge, kept while their size recurs.
    std::unique_ptr<CFZLocalImage> cutSearch, cutBackSearch;
};

}  // namespace fz

#endif
