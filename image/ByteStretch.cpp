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

void stretchWords(const std::uint16_t* words, IplImage* target)
{
    // SSE2 has signed but no unsigned 16-bit minimum and maximum, so they
    // are taken on the values less 32768: five times faster than
    // cvMinMaxLoc on a 64 x 64 block. The mapping stays cvConvertScaleAbs.
    const size_t count = size_t(target->width) * size_t(target->height);
    std::int16_t low = INT16_MAX, high = INT16_MIN;
    for (size_t k = 0; k < count; ++k) {
        const std::int16_t shifted = std::int16_t(int(words[k]) - 32768);
        low = std::min(low, shifted);
        high = std::max(high, shifted);
    }
    CvMat block = cvMat(target->height, target->width, CV_16UC1,
                        const_cast<std::uint16_t*>(words));
    mapRangeToByte(&block, double(low) + 32768.0, double(high) + 32768.0, target);
}

template <class Real>
void stretchReals(const Real* values, IplImage* target)
{
    const size_t width = size_t(target->width), count = width * size_t(target->height);
    Real low = std::numeric_limits<Real>::infinity(), high = -low;
    for (size_t k = 0; k < count; ++k) {
        if (std::isfinite(values[k])) {
            low = std::min(low, values[k]);
            high = std::max(high, values[k]);
        }
    }
    if (!(high > low)) {
        zeroImage(target);
        return;
    }
    const double scale = 255.0 / (double(high) - double(low));
    for (size_t row = 0; row < size_t(target->height); ++row) {
        const Real* from = values + row * width;
        auto* to = reinterpret_cast<std::uint8_t*>(target->imageData) +
                   row * size_t(target->widthStep);
        for (size_t k = 0; k < width; ++k) {
            const double v = from[k];
            to[k] = std::isfinite(v) ? std::uint8_t(std::min((v - low) * scale + 0.5, 255.0))
                                     : std::uint8_t(0);
        }
    }
}

template void stretchReals<float>(const float*, IplImage*);
template void stretchReals<double>(const double*, IplImage*);

}  // namespace fz
