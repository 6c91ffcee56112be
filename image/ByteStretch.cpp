#include "image/ByteStretch.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <opencv2/core/core_c.h>

#include "platform/IplImageUtils.h"

namespace fz {
namespace {

/// The linear map of [minimum, maximum] onto 0..255 from `words` into
/// `target`; a flat range gives zeros.
void mapRangeToByte(const CvArr* words, double minimum, double maximum, IplImage* target)
{
    if (!(maximum > minimum)) {
        zeroImage(target);
        return;
    }
    const double scale = 255.0 / (maximum - minimum);
    cvConvertScaleAbs(words, target, scale, -minimum * scale);
}

}  // namespace

void stretchToByte(IplImage* temporary, IplImage* target)
{
    double minimum = 0, maximum = 0;
    cvMinMaxLoc(temporary, &minimum, &maximum);
    mapRangeToByte(temporary, minimum, maximum, target);
}

void stretchWords(std::uint16_t* words, IplImage* target, const SampleRule& rule)
{
    const size_t count = size_t(target->width) * size_t(target->height);
    CvMat block = cvMat(target->height, target->width, CV_16UC1, words);
    if (rule.fixedRange) {
        // Clipped first, the map stays the one of a block's own range: a
        // block whose range is the given one gives the same bytes.
        const double low = std::max(rule.low, 0.0), high = std::min(rule.high, 65535.0);
        if (!(high > low)) {
            zeroImage(target);
            return;
        }
        const std::uint16_t lowest = std::uint16_t(std::ceil(low));
        const std::uint16_t highest = std::uint16_t(std::floor(high));
        for (size_t k = 0; k < count; ++k)
            words[k] = std::clamp(words[k], lowest, highest);
        mapRangeToByte(&block, low, high, target);
        return;
    }
    // SSE2 has signed but no unsigned 16-bit minimum and maximum, so they
    // are taken on the values less 32768: five times faster than
    // cvMinMaxLoc on a 64 x 64 block. The mapping stays cvConvertScaleAbs.
    std::int16_t low = INT16_MAX, high = INT16_MIN;
    for (size_t k = 0; k < count; ++k) {
        const std::int16_t shifted = std::int16_t(int(words[k]) - 32768);
        low = std::min(low, shifted);
        high = std::max(high, shifted);
    }
    mapRangeToByte(&block, double(low) + 32768.0, double(high) + 32768.0, target);
}

template <class Real>
void stretchReals(const Real* values, IplImage* target, const SampleRule& rule)
{
    const size_t width = size_t(target->width), count = width * size_t(target->height);
    double low = rule.low, high = rule.high;
    if (!rule.fixedRange) {
        Real least = std::numeric_limits<Real>::infinity(), most = -least;
        for (size_t k = 0; k < count; ++k) {
            if (std::isfinite(values[k])) {
                least = std::min(least, values[k]);
                most = std::max(most, values[k]);
            }
        }
        low = double(least);
        high = double(most);
    }
    if (!(high > low)) {
        zeroImage(target);
        return;
    }
    const double scale = 255.0 / (high - low);
    for (size_t row = 0; row < size_t(target->height); ++row) {
        const Real* from = values + row * width;
        auto* to = reinterpret_cast<std::uint8_t*>(target->imageData) +
                   row * size_t(target->widthStep);
        for (size_t k = 0; k < width; ++k) {
            const double v = from[k];
            to[k] = std::isfinite(v) ? std::uint8_t(std::clamp((v - low) * scale + 0.5, 0.0, 255.0))
                                     : std::uint8_t(0);
        }
    }
}

template void stretchReals<float>(const float*, IplImage*, const SampleRule&);
template void stretchReals<double>(const double*, IplImage*, const SampleRule&);

}  // namespace fz
