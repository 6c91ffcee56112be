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
#include "TestRasters.h"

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
