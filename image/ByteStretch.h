// Stretches of raster samples onto 8-bit grey values, one per kind of
// sample the window reader reads.
#ifndef FZ_BYTE_STRETCH_H
#define FZ_BYTE_STRETCH_H

#include <cstddef>
#include <cstdint>

#include <opencv2/core/types_c.h>

#include "image/SampleRule.h"

namespace fz {

/// Maps a 16-bit one-channel image linearly onto an 8-bit one-channel image
/// of the same size: minimum to 0, maximum to 255. A flat image gives zeros.
void stretchToByte(IplImage* temporary, IplImage* target);

/// stretchToByte on a packed block of target's size, every sample taking
/// part in the minimum and maximum; with a fixed range in `rule`, that range
/// instead, the samples beyond it clipped to it first (so the block is
/// changed).
void stretchWords(std::uint16_t* words, IplImage* target, const SampleRule& rule);

/// The same for floating-point samples, of which only the finite ones take
/// part: NaN and infinities (nodata, and pixels off the raster, are NaN by
/// then) become 0, as does every pixel of a window without two distinct
/// finite values. With a fixed range in `rule`, the finite values are mapped
/// from that range, clipped to 0..255.
template <class Real>
void stretchReals(const Real* values, IplImage* target, const SampleRule& rule);

}  // namespace fz

#endif
