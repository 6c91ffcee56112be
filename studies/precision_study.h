// The sub-pixel study of the least-squares and cross-band matchers beside
// the peers, on the accuracy study's rasters.
#ifndef FZ_BENCH_PRECISION_STUDY_H
#define FZ_BENCH_PRECISION_STUDY_H

#include <string>

namespace fz::bench {

/// Matches on the rasters in `dirAt4` at s = 4 and in `dirAt3` at s = 3 (the
/// same rasters, with overviews of those factors) with 21 x 21 and
/// 65 x 65 templates, clean and with noise, plus cross-band pairs and
/// unrelated pairs, and writes into `outDir`: results.csv (one row per point
/// and method: our matchers and OpenCV's phase correlation with a Hann
/// window) and, for the Python peers, pairs.csv with pairs.bin (each
/// template and the search sub-window of its size at the template matcher's
/// whole-pixel peak). Returns 0, or 1 when a raster does not open.
int measurePrecision(const std::string& dirAt4, const std::string& dirAt3,
                     const std::string& outDir);

}  // namespace fz::bench

#endif
