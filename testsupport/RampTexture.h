// The read benchmarks' rasters: hashed noise over a diagonal ramp.
#ifndef FZ_TESTSUPPORT_RAMP_TEXTURE_H
#define FZ_TESTSUPPORT_RAMP_TEXTURE_H

#include <string>

#include <gdal.h>

namespace fz::testing {

/// Writes a tiled (256 x 256) uncompressed GeoTIFF of size x size pixels,
/// `bands` bands of `type` (GDT_Byte or GDT_UInt16), with internal AVERAGE
/// overviews 2 4 8 16 when `overviews` is set. Every pixel differs from its
/// neighbours, so that no read can profit from flat areas and the averaged
/// overviews keep some texture; the ramp under the noise makes windows
/// differ in level as well (the 16-bit stretch works on a different range
/// each time). False, with `error`, when anything fails.
bool writeRampRaster(const std::string& path, int size, int bands, GDALDataType type,
                     bool overviews, std::string& error);

}  // namespace fz::testing

#endif
