#include "local/RotatedSubPix.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core/core_c.h>
#include <opencv2/imgproc/imgproc_c.h>

#include "platform/IplImageUtils.h"

namespace fz {
namespace {

/// Tiles of this size keep a tile's reach into the source below 32767 pixels
/// at any angle (4096 * sqrt(2) plus the margin).
const int tileSize = 4096;

/// The first and last source index that samples between `low` and `high`
/// can touch, one pixel of margin added, kept inside 0..size-1. A range wholly
/// outside the source shrinks to its nearest border pixel, which replication
/// repeats anyway.
void reachOf(double low, double high, int size, int& first, int& last)
{
    const double lastIndex = size - 1;
    first = int(std::clamp(std::floor(low) - 1.0, 0.0, lastIndex));
    last = int(std::clamp(std::ceil(high) + 1.0, 0.0, lastIndex));
}

/// Samples one tile of dst, given the source position of the tile's centre.
void sampleTile(IplImage* src, IplImage* dst, CvRect tile, double tileCenterX,
                double tileCenterY, double c, double s)
{
    // Offsets of the tile's corner samples from its centre, turned.
    const double hx = (tile.width - 1) * 0.5, hy = (tile.height - 1) * 0.5;
    const double reachX = std::abs(c) * hx + std::abs(s) * hy;
    const double reachY = std::abs(s) * hx + std::abs(c) * hy;
    int x0, x1, y0, y1;
    reachOf(tileCenterX - reachX, tileCenterX + reachX, src->width, x0, x1);
    reachOf(tileCenterY - reachY, tileCenterY + reachY, src->height, y0, y1);

    CvMat srcPart, dstPart;
    cvGetSubRect(src, &srcPart, cvRect(x0, y0, x1 - x0 + 1, y1 - y0 + 1));
    cvGetSubRect(dst, &dstPart, tile);
    double matrix[6] = {c, -s, tileCenterX - x0, s, c, tileCenterY - y0};
    CvMat map = cvMat(2, 3, CV_64FC1, matrix);
    cvGetQuadrangleSubPix(&srcPart, &dstPart, &map);
}

}  // namespace

void getRotatedSubPix(IplImage* src, IplImage* dst, double centerX, double centerY,
                      double angle)
{
    if (src == nullptr || dst == nullptr || src->imageData == nullptr ||
        dst->imageData == nullptr || src->depth != dst->depth ||
        src->nChannels != dst->nChannels || src->roi != nullptr || dst->roi != nullptr)
        return;
    if (!std::isfinite(centerX) || !std::isfinite(centerY) || !std::isfinite(angle)) {
        zeroImage(dst);
        return;
    }
    const double c = std::cos(angle), s = std::sin(angle);
    const double halfWidth = (dst->width - 1) * 0.5, halfHeight = (dst->height - 1) * 0.5;
    for (int top = 0; top < dst->height; top += tileSize) {
        for (int left = 0; left < dst->width; left += tileSize) {
            const CvRect tile = cvRect(left, top, std::min(tileSize, dst->width - left),
                                       std::min(tileSize, dst->height - top));
            // The tile centre's offset from dst's centre, carried into src.
            const double dx = left + (tile.width - 1) * 0.5 - halfWidth;
            const double dy = top + (tile.height - 1) * 0.5 - halfHeight;
            sampleTile(src, dst, tile, c * dx - s * dy + centerX, s * dx + c * dy + centerY, c,
                       s);
        }
    }
}

}  // namespace fz
