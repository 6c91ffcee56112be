// The tests' texture: seeded value noise.
#ifndef FZ_TESTSUPPORT_VALUE_NOISE_H
#define FZ_TESTSUPPORT_VALUE_NOISE_H

#include <cstdint>

namespace fz::testing {

/// Seeded value noise in 0..255 at the point (x, y) of the plane, the sum of
/// octaves from `coarsest` down to `finest` pixels (powers of two), smoothly
/// interpolated, so that no two places a few pixels apart look alike and
/// there is no period. Continuous in x and y: a scene can be sampled at
/// turned or shifted positions.
double textureAt(double x, double y, int finest = 2, int coarsest = 32,
                 std::uint32_t seed = 1);

/// The texture rounded at whole (x, y): what an 8-bit raster of it holds at
/// pixel (x, y).
int texture(int x, int y, int finest = 2, int coarsest = 32, std::uint32_t seed = 1);

}  // namespace fz::testing

#endif
