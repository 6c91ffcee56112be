// How a raster is opened so that the image classes, unchanged, read the band
// a caller chose and take their masks from the mask the caller gave.
#ifndef FZ_ENGINE_RASTER_READING_H
#define FZ_ENGINE_RASTER_READING_H

#include <optional>
#include <string>
#include <string_view>

#include "FZStatus.h"
#include "FZTiePoints.h"

namespace fz {

/// Sets `name` to what GDAL opens `path` by so that its band `band`
/// (1-based; 0: the image classes' own choice, band 1 or the mean of bands 1
/// to 3) is the raster read, with `mask` (a raster of the same size whose
/// band 1 is 0 where there is no data; empty: the raster's own nodata value,
/// mask band or .msk) as its mask: `path` itself for band 0 without a mask,
/// which is then not opened; otherwise the XML of a VRT of that band (every
/// band for band 0) over `path`, which the image classes read as they read
/// the file. notFound or cannotRead when a file cannot be opened, usage for
/// a band the raster does not have or a mask of another size.
Status rasterReadingName(const std::string& path, int band, const std::string& mask,
                         std::string& name);

/// Whether `range` was read at `factor` through band `band`.
bool rangeFits(const SampleRange& range, double factor, int band);

/// An image of `className` opened on `name` at `factor` that reads as a job
/// reads: two-band rasters read, and samples that are not 8-bit mapped with
/// `range` (read first when not given). Empty when the class is unknown or
/// the open or the range's read fails.
ImageHandle openReadingImage(std::string_view className, const std::string& name, double factor,
                         std::optional<SampleRange> range) noexcept;

}  // namespace fz

#endif
