// Stretches of raster samples onto 8-bit grey values, one per kind of
// sample the window reader reads.
#ifndef FZ_BYTE_STRETCH_H
#define FZ_BYTE_STRETCH_H

#include <cstddef>
#include <cstdint>

#include <opencv2/core/types_c.h>

namespace fz {

/// Maps a 16-bit one-channel image linearly onto an 8-bit one-channel image
/// of the same size: minimum to 0, maximum to 255. A flat image gives zeros.
void stretchToByte(IplImage* temporary, IplImage* target);

/// stretchToByte on a packed block of target's size, every sample taking
/// part in the minimum and maximum.
void stretchWords(const std::uint16_t* words, IplImage* target);

/// The same for floating-point samples, of which only the finite ones take
/// part: NaN and infinities (nodata, and pixels off the raster, are NaN by
/// then) become 0, as does every pixel of a window without two distinct
/// finite values.
template <class Real>
void stretchReals(const Real* values, IplImage* target);

}  // namespace fz

#endif
