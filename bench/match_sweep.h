// How often the pyramid matcher misses the exhaustive match's peak, over
// many random template offsets and scene places of several textures,
// checked against the plain OpenCV sequence on every pair. Runs before the
// benchmarks, untimed.
#ifndef FZ_BENCH_MATCH_SWEEP_H
#define FZ_BENCH_MATCH_SWEEP_H

#include <vector>

#include "match_cases.h"

namespace fz::bench {

struct SweepResult {
    Texture texture = Texture::valueNoise;
    int searchSize = 0;
    int pairs = 0;
    /// The exhaustive template match off the template's true centre.
    int exhaustiveOffTruth = 0;
    /// Pyramid results 1 pixel or more from the exhaustive peak in x or y,
    /// early ends included; the plain sequence's counted the same way.
    int pyramidOff = 0;
    int plainOff = 0;
    /// Pyramid searches that a level's threshold ended (coefficient 0).
    int endedEarly = 0;
    /// Full searches 1 pixel or more from the peak, and the largest such
    /// distance in pixels.
    int fullSearchOff = 0;
    double worstMiss = 0;
};

/// For every scene set and search size, `count` random pairs matched by the
/// template matcher, the pyramid matcher (at `threshold`) and the plain
/// sequence, spread over a few threads. False, with a message, when a pair
/// cannot be made or the pyramid matcher and the plain sequence differ on
/// any pair.
bool sweepPyramid(const std::vector<SceneSet>& sets, const std::vector<int>& searchSizes,
                  int count, double threshold, std::vector<SweepResult>& results);

void printSweeps(const std::vector<SweepResult>& results, double threshold);

}  // namespace fz::bench

#endif
