// The names a run's output files take after its rasters, shared by the tool
// and the Python package so that both write a dataset's files alike.
#ifndef FZ_TOOLS_OUTPUT_NAMES_H
#define FZ_TOOLS_OUTPUT_NAMES_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "FZAdjust.h"

namespace fz {

/// Per raster, the name in its files' names: its file's stem, with its index
/// after "_" where stems alone would not tell the rasters, or the pairs'
/// "<second>_on_<first>" names, apart.
std::vector<std::string> rasterOutputNames(
    const std::vector<std::string>& paths,
    const std::vector<std::pair<std::size_t, std::size_t>>& pairs);

/// The file a corrected raster named `name` is written to in `folder`:
/// a VRT when it only carries new georeferencing in a VRT, else a GeoTIFF.
std::string correctedFile(const std::string& folder, const std::string& name,
                          const CorrectOptions& options);

}  // namespace fz

#endif
