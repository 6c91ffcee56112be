// GDAL as the fuzz targets want it: few drivers, quiet, files in memory.
#ifndef FZ_FUZZ_GDAL_H
#define FZ_FUZZ_GDAL_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace fz::fuzz {

/// Lets only the raster drivers of plain image files (GeoTIFF, PNG, JPEG,
/// GIF, BMP, PNM) open anything for the rest of the process, silences GDAL's
/// messages and turns off the side files GDAL would look for. Safe to call
/// more than once.
///
/// The other drivers stay registered, since the library registers every
/// driver each time it opens a raster, but lose their open and identify
/// functions, so GDALOpen passes them by. (GDAL_SKIP would do the same, but
/// then each of the library's registrations makes and destroys some two
/// hundred drivers again, which costs more than the rest of a run.) Leaving
/// out VRT and the other drivers whose files name further files, URLs or
/// memory addresses keeps fuzz bytes from reaching anything outside
/// /vsimem/: the formats kept read only the file given and sidecars next to
/// it, which are in memory too. It also keeps each open fast.
void confineGdal();

/// Writes `size` bytes to the in-memory file `path`, replacing what was
/// there. False if GDAL cannot.
bool writeMemoryFile(const std::string& path, const std::uint8_t* data, std::size_t size);

/// Removes the in-memory file `path`, if any.
void removeMemoryFile(const std::string& path);

/// The bytes of the largest block GDAL would hold to read the raster at
/// `path`: band 1's block, or that of one of its overviews, times the sample
/// size and the band count (a pixel-interleaved block carries every band).
/// 0 when GDAL cannot open it or it has no bands.
double declaredBlockBytes(const std::string& path);

/// Whether GDAL's own buffers for the raster at `path` fit the fuzzer's
/// memory. GDAL allocates and fills a whole block for any window that
/// touches it, so a file of a few hundred bytes that declares one strip of
/// gigabytes ends the run at the memory limit in GDAL, not in our code.
/// When it does not fit, says so on stderr, for the first input skipped and
/// then at every power of two of their count.
bool declaredBlockFits(const std::string& path);

}  // namespace fz::fuzz

#endif
