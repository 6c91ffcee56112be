// The exact pair of scene rasters the engine's benchmarks match: the second
// is the first turned by 0.02 rad about its centre and moved.
#ifndef FZ_BENCH_ENGINE_SCENE_H
#define FZ_BENCH_ENGINE_SCENE_H

#include <cmath>

#include "FZTiePoints.h"
#include "bench_rasters.h"

namespace fz::bench {

const int sceneSize = 2048;
const ScenePose secondPose{3.3, -2.7, 0.02, 1024, 1024};
/// The lowest coefficient the benchmarks' matches accept.
const double sceneThreshold = 0.6;

/// The first raster's full-resolution point p in the second: pivot + R (p -
/// pivot) + shift.
inline Mapping truthMapping()
{
    const double c = std::cos(secondPose.angle), s = std::sin(secondPose.angle);
    const double px = secondPose.pivotX, py = secondPose.pivotY;
    return Mapping::affine(c, -s, px - c * px + s * py + secondPose.shiftX, s, c,
                           py - s * px - c * py + secondPose.shiftY);
}

}  // namespace fz::bench

#endif
