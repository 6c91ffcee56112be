/*
 * Sums octaves of lattice noise whose cell side halves each time, each octave hashed on the fly,
 * so nothing is stored and equal arguments give equal values.
 */
#include "ValueNoise.h"

#include <cmath>

namespace fz::testing {

double textureAt(double x, double y, int finest, int coarsest, std::uint32_t seed)
{
    const auto lattice = [seed](int i, int j, int octave) {
        // The cell side enters the hash as the octave, so octaves do not repeat each other's
        // corners.
        std::uint32_t h = std::uint32_t(i) * 0x8DA6B343u ^ std::uint32_t(j) * 0xD8163841u ^
                          std::uint32_t(octave) * 0xCB1AB31Fu ^ seed * 0x9E3779B9u;
        h ^= h >> 15;
        h *= 0x2C1B3C6Du;
        h ^= h >> 12;
        h *= 0x297A2D39u;
        h ^= h >> 15;
        return (h & 0xFFFF) / 65535.0 - 0.5;
    };
    const auto smoothStep = [](double t) { return t * t * (3 - 2 * t); };
    double value = 0, weight = 0;
    // `finest` must be at least 1: at 0 the halved cell would reach 0 and never end the loop.
    for (int cell = coarsest; cell >= finest; cell /= 2) {
        // Floor, not truncation, keeps cells even below zero: x = -8 with cell 32 gives column -1
        // and fraction 0.75.
        const double fx = std::floor(x / cell), fy = std::floor(y / cell);
        const double tx = smoothStep(x / cell - fx), ty = smoothStep(y / cell - fy);
        const int i = int(fx), j = int(fy);
        const double top = lattice(i, j, cell) * (1 - tx) + lattice(i + 1, j, cell) * tx;
        const double bottom =
            lattice(i, j + 1, cell) * (1 - tx) + lattice(i + 1, j + 1, cell) * tx;
        const double amplitude = std::sqrt(double(cell));
        value += amplitude * (top * (1 - ty) + bottom * ty);
        weight += amplitude;
    }
    // The weighted mean lies in -0.5..0.5, so the sum spans -72..328 and needs the clamp.
    return std::fmin(255.0, std::fmax(0.0, 128 + 400 * value / weight));
}

int texture(int x, int y, int finest, int coarsest, std::uint32_t seed)
{
    return int(std::lround(textureAt(x, y, finest, coarsest, seed)));
}

}  // namespace fz::testing
