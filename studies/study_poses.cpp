/*
 * Fixes the study's geometry: a list of raster poses and, for each, seeded points whose true and
 * template places are tied by a turn about the pivot and then a shift. The raster writer and the
 * matching code both take their poses and paths from here, so a changed pose needs its raster
 * written again.
 */
#include "study_poses.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace fz::bench {

// Indexed by Kind, in the enumerators' order.
const char* const kindNames[kindCount] = {"shifted", "turned 2-5 deg", "turned 20 deg"};

std::vector<Pose> studyPoses()
{
    std::vector<Pose> poses;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            ScenePose pose;
            pose.shiftX = x;
            pose.shiftY = y;
            poses.push_back({"shift_" + std::to_string(x) + "_" + std::to_string(y), pose, shifted,
                             64, rasterSize});
        }
    // Turned one way only: the bias that decimation's offset gives a turned
    // pair has the turn's sign, and turns both ways would average it out.
    const double degrees[] = {2, 3, 4, 5};
    const double pivots[][2] = {
        {1000.3, 1100.7}, {1210.5, 870.25}, {830.8, 990.1}, {1130.6, 1240.4}};
    for (int k = 0; k < 4; ++k) {
        ScenePose pose;
        pose.angle = degrees[k] * pi / 180;
        pose.pivotX = pivots[k][0];
        pose.pivotY = pivots[k][1];
        poses.push_back({"turn_" + std::to_string(k), pose, turned, 256, rasterSize});
    }
    const double widePivots[][2] = {{1024.4, 1023.7}, {1019.6, 1030.2}};
    for (int k = 0; k < 2; ++k) {
        ScenePose pose;
        pose.angle = 20 * pi / 180;
        pose.pivotX = widePivots[k][0];
        pose.pivotY = widePivots[k][1];
        poses.push_back({"wide_" + std::to_string(k), pose, turnedWide, 512, 300});
    }
    return poses;
}

std::string rasterPath(const std::string& dir, const std::string& name)
{
    return dir + "/" + name + ".tif";
}

std::vector<Point> pointsFor(const Pose& posed, unsigned seed, double searchSlack)
{
    const ScenePose& pose = posed.pose;
    std::mt19937 random(seed);
    // Keeps places within reach of the pivot and inside the margin: pivot 1024.4 with reach 300
    // gives 724.4 to 1324.4, while a reach of rasterSize leaves 400 to 1652.
    const auto range = [&](double pivot) {
        return std::uniform_real_distribution<double>(
            std::max(margin, pivot - posed.reach),
            std::min(rasterSize - margin, pivot + posed.reach));
    };
    auto placeX = range(pose.pivotX), placeY = range(pose.pivotY);
    std::uniform_real_distribution<double> slack(-searchSlack, searchSlack);
    const double c = std::cos(pose.angle), s = std::sin(pose.angle);
    std::vector<Point> points;
    for (int k = 0; k < posed.points; ++k) {
        Point p{};
        // The order of the draws is part of what a seed means; reordering them changes the points.
        p.trueX = placeX(random);
        p.trueY = placeY(random);
        const double dx = p.trueX - pose.pivotX, dy = p.trueY - pose.pivotY;
        // Carries the true place into the posed raster. Without a turn only the shift remains:
        // 1000 with shiftX = 3 gives 1003.
        p.templX = pose.pivotX + c * dx - s * dy + pose.shiftX;
        p.templY = pose.pivotY + s * dx + c * dy + pose.shiftY;
        p.searchX = p.trueX + slack(random);
        p.searchY = p.trueY + slack(random);
        points.push_back(p);
    }
    return points;
}

}  // namespace fz::bench
