// The poses of the accuracy study's rasters and the points matched on them.
#ifndef FZ_BENCH_STUDY_POSES_H
#define FZ_BENCH_STUDY_POSES_H

#include <string>
#include <vector>

#include "bench_rasters.h"

namespace fz::bench {

/// A multiple of 3 and of 4, so that AVERAGE overviews of factors 3 and 4 have
/// pixels of exactly 3 and 4 full-resolution pixels.
constexpr int rasterSize = 2052;
/// True places lie this far inside the rasters, so that every window, turned
/// template or offset search window, lies wholly on its raster.
constexpr double margin = 400;
constexpr double pi = 3.14159265358979323846;

/// The kinds of pairs, each tallied apart.
enum Kind { shifted, turned, turnedWide, kindCount };
extern const char* const kindNames[kindCount];

/// A raster of the study: its file name, pose, kind, and how many points
/// it gives within which distance of the pose's pivot.
struct Pose {
    std::string name;
    ScenePose pose;
    Kind kind;
    int points;
    /// Turned 20 degrees, points far from the pivot would move too far for
    /// their windows to stay on the raster.
    double reach;
};

/// Sixteen rasters shifted by 0 to 3 whole full-resolution pixels in x and
/// y (64 points each), four turned by 2 to 5 degrees (256 each), two by 20
/// degrees (512 each).
std::vector<Pose> studyPoses();

std::string rasterPath(const std::string& dir, const std::string& name);

/// A template centre in the posed raster and its truth in the reference.
struct Point {
    double templX, templY;
    double trueX, trueY;
    double searchX, searchY;
};

/// The pose's points, seeded; each search centre lies up to `searchSlack`
/// full-resolution pixels off the truth in x and in y.
std::vector<Point> pointsFor(const Pose& posed, unsigned seed, double searchSlack);

}  // namespace fz::bench

#endif
