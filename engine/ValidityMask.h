// Which pixels of a raster hold data: its first band's nodata value or mask
// (GDAL's mask band), read per window.
#ifndef FZ_ENGINE_VALIDITY_MASK_H
#define FZ_ENGINE_VALIDITY_MASK_H

#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace fz {

/// One thread's view of a raster's mask; holds its own GDAL dataset.
class ValidityMask {
public:
    ValidityMask() = default;
    ~ValidityMask();
    ValidityMask(const ValidityMask&) = delete;
    ValidityMask& operator=(const ValidityMask&) = delete;

    /// Opens the mask of `path` read at factor `downScale`; false when the
    /// raster cannot be opened. Drivers must be registered already.
    bool open(const std::string& path, double downScale);

    /// Share (0 to 1) of the working pixels of the full-resolution box
    /// [x0, x1) x [y0, y1) that hold no data, a partly masked working pixel
    /// counting in part. The box is cut to the raster. 1 when the mask
    /// cannot be read or nothing of the box is on the raster.
    double invalidShare(double x0, double y0, double x1, double y1);

    /// `valid` (CV_8U, width x height) gets 255 where the window pixel whose
    /// local box [u, u + 1) x [v, v + 1) goes to the full-resolution box
    /// [ox + s u, ox + s (u + 1)) x [oy + s v, oy + s (v + 1)) (s the
    /// factor the mask was opened at) lies wholly on valid working pixels
    /// of the raster, 0 elsewhere. False when the mask cannot be read.
    bool windowValidity(double ox, double oy, int width, int height, cv::Mat& valid);

private:
    void* dataset = nullptr;
    void* mask = nullptr;
    double downScale = 1;
    int width = 0, height = 0;
    std::vector<unsigned char> buffer;
};

}  // namespace fz

#endif
