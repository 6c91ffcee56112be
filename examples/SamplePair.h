// The example's own test data: a textured raster and a second one that is the
// first moved, turned and scaled by a known transform.
#ifndef FZ_EXAMPLE_SAMPLE_PAIR_H
#define FZ_EXAMPLE_SAMPLE_PAIR_H

#include <string>

#include "AffineMap.h"

namespace tiepoints {

struct SamplePair {
    std::string first;
    std::string second;
    /// How the second raster lies over the first, about the first's centre.
    Similarity truth;
    /// The truth rounded (whole pixels, half degrees, whole per cent), a
    /// guess as rough as a host's prediction from orbit data might be.
    Similarity roughGuess;
};

/// Writes the pair, `size` pixels a side, into `folder` as tiled GeoTIFFs with
/// internal averaged overviews: the first 8-bit, the second 16-bit. False,
/// with a message on standard error, when GDAL cannot write them.
bool writeSamplePair(const std::string& folder, int size, SamplePair& pair);

}  // namespace tiepoints

#endif
