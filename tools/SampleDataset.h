// The tool's own dataset: overlapping georeferenced rasters of one plane-wave
// texture, each moved, turned and scaled by a known map, so that every tie
// point and every co-registered pixel has an exact answer.
#ifndef FZ_TOOLS_SAMPLE_DATASET_H
#define FZ_TOOLS_SAMPLE_DATASET_H

#include <array>
#include <string>
#include <vector>

namespace fz {

struct SampleRaster {
    std::string path;
    /// Pixel of this raster to the texture's frame (the first raster's
    /// pixels): (a11, a12, tx, a21, a22, ty).
    std::array<double, 6> toTexture;
    std::string description;
};

class SampleDataset {
public:
    /// Limits of the sample's shape, named when refused.
    static constexpr int maxSize = 20000;
    static constexpr int maxRasters = 1024;

    /// Writes `count` rasters of `size` pixels a side into `folder` (which
    /// must exist): laid on a grid of columns, each overlapping its
    /// neighbours by 45 %, turned and scaled a little; every fourth in
    /// another CRS (UTM zone 31 beside the others' 32) and every fourth
    /// 16-bit; their georeferencing off by up to 3 m (pixels of 1 m), as a
    /// host's prediction would be. False, with `error`, when one cannot be
    /// written.
    bool write(const std::string& folder, int size, int count, std::string& error);

    const std::vector<SampleRaster>& rasters() const { return list; }
    /// Where the truth puts (x, y) of raster `from` in raster `to`.
    void truth(std::size_t from, std::size_t to, double x, double y, double& outX,
               double& outY) const;

private:
    std::vector<SampleRaster> list;
};

}  // namespace fz

#endif
