// The rasters the read benchmarks cut their windows from, written afresh on
// every run so that no result depends on a file lying around.
#ifndef FZ_BENCH_RASTERS_H
#define FZ_BENCH_RASTERS_H

#include <string>

#include <gdal.h>

namespace fz::bench {

/// A folder of our own for one run, made with mkdtemp under $FZ_BENCH_DIR
/// (or $TMPDIR, or /tmp) and removed with everything in it by remove() or on
/// destruction. Only the folder we made is ever removed, never the parent we
/// were given.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder() { remove(); }
    void remove();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    /// Empty when the folder could not be made or has been removed.
    const std::string& path() const { return folder; }

private:
    std::string folder;
};

/// Writes a textured, tiled (256 x 256) uncompressed GeoTIFF of
/// size x size pixels, `bands` bands of `type` (GDT_Byte or GDT_UInt16),
/// pixel-interleaved when there are several bands, with internal AVERAGE
/// overviews 2 4 8 16 when `overviews` is set. Returns false, with a message
/// on stderr, when anything fails.
bool writeTexturedRaster(const std::string& path, int size, int bands, GDALDataType type,
                         bool overviews);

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
bool writeSceneRaster(const std::string& path, int size, const ScenePose& pose);

}  // namespace fz::bench

#endif
