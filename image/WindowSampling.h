// Where the image classes hold a sampling centre for OpenCV's samplers.
#ifndef FZ_WINDOW_SAMPLING_H
#define FZ_WINDOW_SAMPLING_H

#include <opencv2/core/types_c.h>

namespace fz {

/// Holds a sampling centre of a window `windowSize` pixels across where
/// OpenCV's samplers behave: cvGetRectSubPix takes the centre as a float and
/// fails far outside the source, and fixed-point offsets overflow. Beyond
/// half a window past the border every sample sees the border pixels alone,
/// so holding the centre there changes no value. False for NaN.
bool holdCentre(double& centre, double windowSize, int sourceSize);

}  // namespace fz

#endif
