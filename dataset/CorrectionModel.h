// The correction of one raster as the adjustment solves it: a shift, affine
// or projective map of its pixels, in coordinates centred on the raster and
// scaled by its half side, so that every parameter is near 0 and of the same
// size whatever the raster's size; then the raster's geotransform. Written
// once, for the solver's derivatives and for the figures alike.
#ifndef FZ_DATASET_CORRECTION_MODEL_H
#define FZ_DATASET_CORRECTION_MODEL_H

#include <array>
#include <cstddef>

#include "FZAdjust.h"

namespace fz {

/// What the correction of a raster is applied in.
struct RasterFrame {
    double centreX = 0, centreY = 0;
    /// Half the raster's longer side, at least 1.
    double scale = 1;
    std::array<double, 6> geotransform{0, 1, 0, 0, 0, 1};
    /// Map units per pixel: the root of the geotransform's determinant.
    double pixelSize = 1;

    static RasterFrame of(const RasterInfo& info);
};

/// Parameters a model is solved with; a raster held fixed keeps a shift of 0.
constexpr int parameterCount(AdjustModel model)
{
    return model == AdjustModel::projective ? 8 : model == AdjustModel::affine ? 6 : 2;
}

/// The corrected pixel of (x, y): parameters `a` of a model with `count` of
/// them (2: shift t; 6: [1 + a0, a1; a2, 1 + a3] u + (a4, a5); 8: that over
/// 1 + a6 u + a7 v), u the centred, scaled pixel.
template <typename T>
void correctPixel(int count, const T* a, const RasterFrame& f, double x, double y, T& outX,
                  T& outY)
{
    const double u = (x - f.centreX) / f.scale, v = (y - f.centreY) / f.scale;
    T cu, cv;
    if (count == 2) {
        cu = u + a[0];
        cv = v + a[1];
    } else {
        cu = (1.0 + a[0]) * u + a[1] * v + a[4];
        cv = a[2] * u + (1.0 + a[3]) * v + a[5];
        if (count == 8) {
            const T w = 1.0 + a[6] * u + a[7] * v;
            cu /= w;
            cv /= w;
        }
    }
    outX = f.centreX + f.scale * cu;
    outY = f.centreY + f.scale * cv;
}

/// The geotransform's linear part applied to a pixel (the map point less the
/// origin), so that two rasters' map points are compared without their
/// large origins.
template <typename T>
void linearMap(const RasterFrame& f, const T& x, const T& y, T& mapX, T& mapY)
{
    const auto& g = f.geotransform;
    mapX = g[1] * x + g[2] * y;
    mapY = g[4] * x + g[5] * y;
}

/// The correction as a row-major 3 x 3 map of full-resolution pixels.
std::array<double, 9> correctionMatrix(int count, const double* a, const RasterFrame& f);

/// Map coordinates of full-resolution pixel (x, y) of a raster with
/// geotransform `g` once its correction `h` (correctionMatrix's) moves it.
std::array<double, 2> correctedMap(const std::array<double, 9>& h,
                                   const std::array<double, 6>& g, double x, double y);

}  // namespace fz

#endif
