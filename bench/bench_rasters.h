// The rasters the read benchmarks cut their windows from, written afresh on
// every run so that no result depends on a file lying around.
#ifndef FZ_BENCH_RASTERS_H
#define FZ_BENCH_RASTERS_H

#include <string>

#include <gdal.h>

namespace fzbench {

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

}  // namespace fzbench

#endif
