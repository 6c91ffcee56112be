// Windows with known content for the matcher tests, through the public
// interface only.
#ifndef FZ_MATCH_PROBE_H
#define FZ_MATCH_PROBE_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include <opencv2/core/core_c.h>

#include "CFZImageBlockMatch.h"
#include "LocalImageProbe.h"

namespace fztest {

struct MatcherDeleter {
    void operator()(CFZImageBlockMatch* matcher) const { delete matcher; }
};
using MatcherPtr = std::unique_ptr<CFZImageBlockMatch, MatcherDeleter>;

/// The factory reads the name through a non-const pointer, as a host passes
/// its own buffer.
inline CFZImageBlockMatch* createMatcher(const char* name)
{
    if (name == nullptr)
        return CFZImageBlockMatch::createObject(nullptr);
    std::string copy(name);
    return CFZImageBlockMatch::createObject(&copy[0]);
}

inline MatcherPtr makeMatcher(const char* name) { return MatcherPtr(createMatcher(name)); }

const char* const pyramidName = "CFZImageBlockMatch_pyramid";
const char* const templateName = "CFZImageBlockMatch_template";
const char* const subPixelName = "CFZImageBlockMatch_subPixel";
const char* const matcherNames[] = {pyramidName, templateName, subPixelName};

/// A result whose every field holds a recognisable value.
inline MATCH_POINT sentinelResult()
{
    return {0x5A5A0123456789A5LL, -777.25, 888.5, 0.123};
}

inline bool sameBits(const MATCH_POINT& a, const MATCH_POINT& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

/// Seeded value noise in 0..255, the sum of octaves from `coarsest` down to
/// `finest` pixels (powers of two), smoothly interpolated: no two places of a
/// few pixels look alike, and there is no period.
inline int noise(int x, int y, int finest = 2, int coarsest = 32, std::uint32_t seed = 1)
{
    auto lattice = [seed](int i, int j, int octave) {
        std::uint32_t h = std::uint32_t(i) * 0x8DA6B343u ^ std::uint32_t(j) * 0xD8163841u ^
                          std::uint32_t(octave) * 0xCB1AB31Fu ^ seed * 0x9E3779B9u;
        h ^= h >> 15;
        h *= 0x2C1B3C6Du;
        h ^= h >> 12;
        h *= 0x297A2D39u;
        h ^= h >> 15;
        return (h & 0xFFFF) / 65535.0 - 0.5;
    };
    auto smooth = [](double t) { return t * t * (3 - 2 * t); };
    double value = 0, weight = 0;
    for (int cell = coarsest; cell >= finest; cell /= 2) {
        const double fx = std::floor(double(x) / cell), fy = std::floor(double(y) / cell);
        const double tx = smooth(x / double(cell) - fx), ty = smooth(y / double(cell) - fy);
        const int i = int(fx), j = int(fy);
        const double top = lattice(i, j, cell) * (1 - tx) + lattice(i + 1, j, cell) * tx;
        const double bottom =
            lattice(i, j + 1, cell) * (1 - tx) + lattice(i + 1, j + 1, cell) * tx;
        const double amplitude = std::sqrt(double(cell));
        value += amplitude * (top * (1 - ty) + bottom * ty);
        weight += amplitude;
    }
    return int(std::lround(std::fmin(255.0, std::fmax(0.0, 128 + 400 * value / weight))));
}

using PixelFunction = std::function<int(int x, int y)>;

/// A w x h window whose pixel (x, y) is `sample(x, y)`, centred on
/// full-resolution (cx, cy) with the given angle and scale.
inline LocalPtr makeWindow(int w, int h, const PixelFunction& sample, double cx = 0,
                           double cy = 0, double angle = 0, double scale = 1)
{
    LocalPtr local = makeLocal(w, h);
    IplImage* image = local->getImage();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            reinterpret_cast<std::uint8_t*>(image->imageData + y * image->widthStep)[x] =
                std::uint8_t(sample(x, y));
    local->setGeometry(cx, cy, angle, scale);
    return local;
}

/// A window holding the w x h block of `source`'s pixels whose top-left pixel
/// is (left, top).
inline LocalPtr cutWindow(CFZLocalImage* source, int left, int top, int w, int h)
{
    const IplImage* pixels = source->getImage();
    return makeWindow(w, h, [&](int x, int y) { return pixel(pixels, left + x, top + y); });
}

/// Full-resolution position of window point (x, y) by the geometry formula,
/// written out independently of the library's transform.
inline void expectedGlobal(int w, int h, double cx, double cy, double angle, double scale,
                           double& x, double& y)
{
    const double dx = x - w * 0.5, dy = y - h * 0.5;
    x = (std::cos(angle) * dx - std::sin(angle) * dy) * scale + cx;
    y = (std::sin(angle) * dx + std::cos(angle) * dy) * scale + cy;
}

/// Normalized correlation of two images of the same size, summed directly.
inline double directCorrelation(const IplImage* a, const IplImage* b)
{
    const double n = double(a->width) * a->height;
    double sumA = 0, sumB = 0;
    for (int y = 0; y < a->height; ++y)
        for (int x = 0; x < a->width; ++x) {
            sumA += pixel(a, x, y);
            sumB += pixel(b, x, y);
        }
    double ab = 0, aa = 0, bb = 0;
    for (int y = 0; y < a->height; ++y)
        for (int x = 0; x < a->width; ++x) {
            const double da = pixel(a, x, y) - sumA / n, db = pixel(b, x, y) - sumB / n;
            ab += da * db;
            aa += da * da;
            bb += db * db;
        }
    return ab / std::sqrt(aa * bb);
}

}  // namespace fztest

#endif
