// A cheap integer hash of a pixel, the seed of the benchmarks' textures.
#ifndef FZ_TESTSUPPORT_PIXEL_HASH_H
#define FZ_TESTSUPPORT_PIXEL_HASH_H

#include <cstdint>

namespace fz::testing {

inline std::uint32_t pixelHash(std::uint32_t x, std::uint32_t y, std::uint32_t band)
{
    std::uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u ^ band * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

}  // namespace fz::testing

#endif
