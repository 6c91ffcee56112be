// The Landsat 7 ETM+ scene Debian's r-cran-stars ships (six bands, 349 x
// 352 pixels of 28.5 m): real band pairs for the cross-band tests and
// benchmarks, read whole.
#ifndef FZ_TESTSUPPORT_LANDSAT_SCENE_H
#define FZ_TESTSUPPORT_LANDSAT_SCENE_H

#include <cstddef>
#include <vector>

namespace fz::testing {

/// Where r-cran-stars installs the scene.
extern const char* const landsatScenePath;

struct SceneBand {
    int width = 0, height = 0;
    std::vector<double> values;

    bool empty() const { return values.empty(); }
    double at(int x, int y) const
    {
        return values[std::size_t(y) * std::size_t(width) + std::size_t(x)];
    }
};

/// Band `number` (1-based) of the scene at full resolution; empty when the
/// scene cannot be read.
SceneBand readSceneBand(int number);

/// Over the sea the near-infrared band is dark and shares nothing with the
/// visible ones: a side x side place from (left, top) is land when at most
/// a fifth of it is that dark in `nearInfrared`.
bool onLand(const SceneBand& nearInfrared, int left, int top, int side);

}  // namespace fz::testing

#endif
