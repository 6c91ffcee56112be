// A picture of the tie points over the raster they were found in.
#ifndef FZ_EXAMPLE_MATCH_PLOT_H
#define FZ_EXAMPLE_MATCH_PLOT_H

#include <string>
#include <vector>

#include "TiePointRun.h"

namespace tiepoints {

/// Writes `png`: raster `path` in grey, reduced to about 1024 pixels on its
/// longer side, with a green cross on each accepted match of image `image`
/// and a red one where the guess put each rejected point. False, with a
/// message on standard error, when the raster cannot be read or the file
/// cannot be written.
bool drawMatches(const std::string& path, int image, const std::vector<TiePoint>& points,
                 const std::string& png);

}  // namespace tiepoints

#endif
