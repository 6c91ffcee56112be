// How many more files the process may open: workers that each open their
// own handles on the rasters must not outnumber what the limit allows.
#ifndef FZ_PLATFORM_DESCRIPTORS_H
#define FZ_PLATFORM_DESCRIPTORS_H

#include <cstddef>

namespace fz {

/// The process's soft RLIMIT_NOFILE less the descriptors open now (those
/// listed in /proc/self/fd); SIZE_MAX when there is no limit or either
/// cannot be read.
std::size_t descriptorsFree() noexcept;

/// descriptorsFree() less a few kept for GDAL's own files (a GeoTIFF's
/// sidecars, a VRT's sources) and the outputs: what workers may share out.
std::size_t descriptorsForWorkers() noexcept;

}  // namespace fz

#endif
