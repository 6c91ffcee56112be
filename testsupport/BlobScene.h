// A scene of Gaussian blobs that can be turned and shifted exactly: the
// benchmarks' and the accuracy study's rasters with known poses.
#ifndef FZ_TESTSUPPORT_BLOB_SCENE_H
#define FZ_TESTSUPPORT_BLOB_SCENE_H

#include <string>

namespace fz::testing {

/// Where a raster lies in the scene that writeSceneRaster samples: the scene
/// point P shows at raster position pivot + R (P - pivot) + shift, R turning
/// by `angle` as local images do ((x, y) to (cos x - sin y, sin x + cos y)).
struct ScenePose {
    double shiftX = 0, shiftY = 0;
    double angle = 0;
    double pivotX = 0, pivotY = 0;
};

/// Writes a size x size single-band 8-bit tiled GeoTIFF, without overviews,
/// of one fixed scene under `pose`: pixel (p, q) holds the scene at the
/// raster point (p + 0.5, q + 0.5). The scene is band-limited at full
/// resolution and has the 1/f^2 power spectrum of natural images: Gaussian
/// blobs of random weight on lattices 2 to 128 pixels apart, each blob's
/// sigma half its lattice spacing, every octave weighted alike. Being a sum
/// of blobs it can be turned and shifted exactly, so rasters written with
/// different poses differ by their pose alone (and by rounding to 8 bits).
/// False, with `error`, when it cannot be written.
bool writeSceneRaster(const std::string& path, int size, const ScenePose& pose,
                      std::string& error);

}  // namespace fz::testing

#endif
