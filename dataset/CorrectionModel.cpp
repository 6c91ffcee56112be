/*
 * Turns solved correction parameters into plain numbers: a raster's frame supplies the centre and
 * scale, correctionMatrix folds them and the parameters into one matrix, and correctedMap applies
 * that matrix and then the geotransform. The matrix has to stay the same map that correctPixel
 * computes directly.
 */
#include "dataset/CorrectionModel.h"

#include <algorithm>
#include <cmath>

namespace fz {

RasterFrame RasterFrame::of(const RasterInfo& info)
{
    RasterFrame f;
    f.centreX = info.width / 2.0;
    f.centreY = info.height / 2.0;
    f.scale = std::max(1.0, std::max(info.width, info.height) / 2.0);
    f.geotransform = info.geotransform;
    const auto& g = info.geotransform;
    f.pixelSize = std::sqrt(std::fabs(g[1] * g[5] - g[2] * g[4]));
    return f;
}

namespace {

using Matrix = std::array<double, 9>;

Matrix product(const Matrix& l, const Matrix& r)
{
    Matrix out{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                out[3 * i + j] += l[3 * i + k] * r[3 * k + j];
    return out;
}

}  // namespace

std::array<double, 9> correctionMatrix(int count, const double* a, const RasterFrame& f)
{
    Matrix centred{1, 0, a[0], 0, 1, a[1], 0, 0, 1};
    if (count >= 6)
        centred = {1 + a[0], a[1], a[4], a[2], 1 + a[3], a[5], 0, 0, 1};
    if (count == 8) {
        centred[6] = a[6];
        centred[7] = a[7];
    }
    const double s = f.scale;
    // Products act right to left: centre and scale the pixel, correct it, then undo the scaling.
    // For a 200 x 100 raster s is 100, so a shift a[0] of 0.1 moves pixels by 10 columns.
    const Matrix into{1 / s, 0, -f.centreX / s, 0, 1 / s, -f.centreY / s, 0, 0, 1};
    const Matrix back{s, 0, f.centreX, 0, s, f.centreY, 0, 0, 1};
    return product(back, product(centred, into));
}

std::array<double, 2> correctedMap(const std::array<double, 9>& h,
                                   const std::array<double, 6>& g, double x, double y)
{
    // Exactly 1 for a shift or affine matrix; for a projective one centring also changes h[8], so
    // all three terms count.
    const double w = h[6] * x + h[7] * y + h[8];
    const double cx = (h[0] * x + h[1] * y + h[2]) / w, cy = (h[3] * x + h[4] * y + h[5]) / w;
    return {g[0] + g[1] * cx + g[2] * cy, g[3] + g[4] * cx + g[5] * cy};
}

}  // namespace fz
