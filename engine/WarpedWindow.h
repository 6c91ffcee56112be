// A window of one raster resampled into another raster's pixel frame, so
// that a template of the other matches it without turn, scale or shear.
#ifndef FZ_ENGINE_WARPED_WINDOW_H
#define FZ_ENGINE_WARPED_WINDOW_H

#include <memory>

#include "CFZImage.h"
#include "CFZLocalImage.h"
#include "engine/PlaneMap.h"

namespace fz {

/// Cuts windows of one image; keeps the straight window it resamples from
/// between calls, so that windows of one size allocate nothing.
class WarpedWindow {
public:
    /// Fills `target` (its size set, its pixels made) so that its pixel whose
    /// centre lies at local position u (pixel i centred at i + 0.5) shows
    /// `image` at the full-resolution point frame(u); `downScale` is the
    /// image's factor. Bilinear, one interpolation: the image's working
    /// pixels are copied out straight, then resampled once. Sets no
    /// geometry. False when a window cannot be made.
    bool cut(CFZImage& image, double downScale, const PlaneMap& frame, CFZLocalImage& target);

    /// The shift (dx, dy), full-resolution pixels, each within half a working
    /// pixel, that puts the pixels of a window cut through `frame` on the
    /// image's own working pixels when `frame` only scales by the image's
    /// factor `downScale` and shifts (as between rasters of one grid, or
    /// whose georeferencing is only off by a shift): shifted so, the window
    /// is the working pixels copied, not interpolated. (0, 0) and false for
    /// a frame that turns, scales otherwise or shears.
    static bool wholePixelShift(const PlaneMap& frame, double downScale, double& dx,
                                double& dy);

    /// The full-resolution box [x0, x1) x [y0, y1) that frame sends a
    /// width x height window to (its four corners); false when a corner
    /// goes to infinity.
    static bool footprint(const PlaneMap& frame, int width, int height, double box[4]);

    /// The part of a width x height window whose footprint under `frame`
    /// lies in the raster's full-resolution extent [0, extentWidth] x
    /// [0, extentHeight], as local pixels: left, top, width, height. Trimmed
    /// a pixel at a time from the side whose trimming brings its corners in
    /// furthest; false when less than leastWidth x leastHeight would remain.
    static bool partWithin(const PlaneMap& frame, int width, int height, int leastWidth,
                           int leastHeight, double extentWidth, double extentHeight,
                           int part[4]);

private:
    std::unique_ptr<CFZLocalImage> source;
    int sourceWidth = 0, sourceHeight = 0;
};

}  // namespace fz

#endif
