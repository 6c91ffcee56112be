// The library's one rotated sampling routine.
#ifndef FZ_ROTATED_SUB_PIX_H
#define FZ_ROTATED_SUB_PIX_H

#include <opencv2/core/types_c.h>

namespace fz {

/// Fills every pixel of `dst` from `src`: dst pixel (x, y) takes the value of
/// `src` at (cos a * x' - sin a * y' + centerX, sin a * x' + cos a * y' +
/// centerY), with x' = x - (dst width - 1) / 2 and y' = y - (dst height - 1) / 2,
/// in pixel-index coordinates (whole numbers on pixel centres). Bilinear;
/// positions outside `src` take the nearest border pixel.
///
/// Sampling goes through cvGetQuadrangleSubPix, which refuses images of 32767
/// pixels or more in either direction. So `dst` is sampled in tiles, each
/// from the part of `src` its samples can reach (their bounding box plus one
/// pixel, cut to `src`); under border replication that gives the same values,
/// whatever the sizes. A non-finite centre or angle gives an all-zero `dst`.
/// Images of different depth or channel count, or null images: nothing is
/// written. Allocates nothing; may throw only what OpenCV throws.
void getRotatedSubPix(IplImage* src, IplImage* dst, double centerX, double centerY,
                      double angle);

}  // namespace fz

#endif
