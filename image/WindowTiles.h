// Windows sampled tile by tile.
#ifndef FZ_WINDOW_TILES_H
#define FZ_WINDOW_TILES_H

#include <algorithm>

#include <opencv2/core/types_c.h>

#include "platform/IplImageUtils.h"

namespace fz {

/// Straight windows are sampled in tiles of at most this many pixels a
/// side, turned ones in tiles of a quarter of that. A tile's sampling
/// centre is then a small number relative to the part of the source it
/// reads, which OpenCV takes in single precision, and a file-backed tile's
/// temporary stays a few megabytes at any angle.
constexpr int straightTile = 2048;
constexpr int turnedTile = 512;

/// Calls `sample(tile, offsetX, offsetY)` for each tile of at most `side` x
/// `side` pixels of `pixels`, a header over that part of them, with the
/// tile's centre offset from the window's centre in window pixels.
template <class Sample>
void forEachTile(IplImage* pixels, int side, Sample&& sample)
{
    const double halfWidth = (pixels->width - 1) * 0.5, halfHeight = (pixels->height - 1) * 0.5;
    for (int top = 0; top < pixels->height; top += side) {
        for (int left = 0; left < pixels->width; left += side) {
            const int w = std::min(side, pixels->width - left);
            const int h = std::min(side, pixels->height - top);
            IplImage tile = imageRegion(pixels, left, top, w, h);
            sample(&tile, left + (w - 1) * 0.5 - halfWidth, top + (h - 1) * 0.5 - halfHeight);
        }
    }
}

}  // namespace fz

#endif
