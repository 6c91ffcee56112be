#include "TiePointRun.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>

#include "CFZDataset.h"
#include "CFZImageBlockMatch.h"
#include "FZMatchPrecision.h"
#include "CImageManager.h"

namespace tiepoints {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/// Full-resolution distance from a window's centre to its corners.
double turnedReach(int width, int height, double downScale)
{
    return 0.5 * std::hypot(width, height) * downScale;
}

/// Whether a window of `width` x `height` working pixels centred on (x, y),
/// turned any way, lies inside a raster of the given full-resolution extent.
bool fitsTurned(double x, double y, int width, int height, double downScale, double extentX,
                double extentY)
{
    const double reach = turnedReach(width, height, downScale);
    return x - reach >= 0 && y - reach >= 0 && x + reach <= extentX && y + reach <= extentY;
}

/// Grid points of the first raster, kept a tenth of its size plus the reach
/// of a turned search window from its edges, so that a turned or scaled
/// second raster of the same extent still holds their search windows.
/// The points lie on multiples of the factor, so that with an even template
/// the template's corner falls on a working-pixel corner: at a whole factor
/// GDAL reads such a window from the overview pixel for pixel, while a
/// corner between overview pixels is moved to the nearest one, half a
/// working pixel off.
std::vector<TiePoint> gridPoints(double width, double height, const MatchSettings& settings)
{
    const double s = settings.downScale;
    const double reach = turnedReach(settings.searchWidth, settings.searchHeight, s);
    const double marginX = width / 10 + reach, marginY = height / 10 + reach;
    auto along = [s](double margin, double extent, int i, int count) {
        const double step = count > 1 ? (extent - 2 * margin) / (count - 1) : 0;
        return std::round((count > 1 ? margin + step * i : extent / 2) / s) * s;
    };
    std::vector<TiePoint> points;
    for (int r = 0; r < settings.rows; ++r) {
        for (int c = 0; c < settings.columns; ++c) {
            TiePoint p;
            p.point = int(points.size());
            p.x1 = along(marginX, width, c, settings.columns);
            p.y1 = along(marginY, height, r, settings.rows);
            points.push_back(p);
        }
    }
    return points;
}

class PointMatcher {
public:
    PointMatcher(CFZImage* first, CFZImageBlockMatch* matcher, const MatchSettings& settings)
        : first(first), matcher(matcher), settings(settings)
    {
    }

    /// Matches `point` against `other`, whose position the guess `toOther`
    /// predicts. Returns the matcher's time.
    double match(TiePoint& point, CFZImage* other, const AffineMap& toOther) const
    {
        const double s = settings.downScale;
        toOther.apply(point.x1, point.y1, point.predictedX, point.predictedY);
        if (!fitsTurned(point.predictedX, point.predictedY, settings.searchWidth,
                        settings.searchHeight, s, other->getWidth() * s, other->getHeight() * s))
            return 0;

        std::unique_ptr<CFZLocalImage> templ(first->getLocalImageAt(
            point.x1, point.y1, settings.templateWidth, settings.templateHeight));
        // The search window is turned by the guess so that its pixels run
        // along the template's. The gets cut at the image's own factor only,
        // so the guess's scale goes into the position but not into the
        // window: a few per cent shift the template's edges by a fraction of
        // a pixel, about its centre, which does not bias the centre.
        const double angle = settings.guess.angleDegrees * std::acos(-1.0) / 180;
        std::unique_ptr<CFZLocalImage> search(
            angle != 0 ? other->getRotatedLocalImage(point.predictedX, point.predictedY, angle,
                                                     settings.searchWidth, settings.searchHeight)
                       : other->getLocalImageAt(point.predictedX, point.predictedY,
                                                settings.searchWidth, settings.searchHeight));
        if (!templ || !search)
            return 0;

        MATCH_POINT result{};
        const Clock::time_point start = Clock::now();
        matcher->match(templ.get(), search.get(), result, settings.refine);
        const double seconds = secondsSince(start);

        point.x2 = result.x;
        point.y2 = result.y;
        point.coefficient = result.coefficient;
        point.status = result.coefficient != 0 && result.coefficient >= settings.threshold
                           ? PointStatus::accepted
                           : PointStatus::rejected;
        return seconds;
    }

private:
    CFZImage* first;
    CFZImageBlockMatch* matcher;
    const MatchSettings& settings;
};

}  // namespace

bool matchTiePoints(const std::vector<std::string>& paths, const MatchSettings& settings,
                    RunResult& result)
{
    std::vector<CFZDatasetImage> records(paths.size());
    CFZDataset dataset;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        records[i].path = paths[i];
        dataset.images.push_back(&records[i]);
    }

    // The manager and the factories take their class names as char*.
    std::vector<char> imageClass(settings.imageClass.begin(), settings.imageClass.end());
    imageClass.push_back('\0');
    std::vector<char> matcherClass(settings.matcherClass.begin(), settings.matcherClass.end());
    matcherClass.push_back('\0');

    CImageManager manager;
    manager.init(&dataset, imageClass.data(), settings.downScale);
    // One by one rather than openImages, which prints a fixed prompt about a
    // missing pyramid image that names no file; this names the one that failed.
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!manager.addOpenImage(int(i))) {
            std::fprintf(stderr, "cannot open %s as a raster (class %s, factor %g)\n",
                         paths[i].c_str(), settings.imageClass.c_str(), settings.downScale);
            return false;
        }
    }
    std::unique_ptr<CFZImageBlockMatch> matcher(
        CFZImageBlockMatch::createObject(matcherClass.data()));
    if (!matcher) {
        std::fprintf(stderr, "no matcher named %s\n", settings.matcherClass.c_str());
        return false;
    }
    matcher->setThreshold(settings.matcherClass == "CFZImageBlockMatch_lsm" ? settings.maxSigma
                                                                            : settings.threshold);
    if (settings.affine && !fz::setAffineFit(*matcher, true)) {
        std::fprintf(stderr, "%s fits no affine deformation\n", settings.matcherClass.c_str());
        return false;
    }

    CFZImage* first = manager.getImagePtr(0);
    const double s = settings.downScale;
    const double width = first->getWidth() * s, height = first->getHeight() * s;
    const AffineMap toOther = settings.guess.about(width / 2, height / 2);
    const PointMatcher pointMatcher(first, matcher.get(), settings);

    const Clock::time_point start = Clock::now();
    for (std::size_t i = 1; i < paths.size(); ++i) {
        for (TiePoint& point : gridPoints(width, height, settings)) {
            point.image = int(i);
            result.matchSeconds += pointMatcher.match(point, manager.getImagePtr(int(i)), toOther);
            result.points.push_back(point);
        }
    }
    result.seconds = secondsSince(start);
    return true;
}

}  // namespace tiepoints
