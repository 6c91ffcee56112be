// Matcher pixels as floating-point grey planes.
#ifndef FZ_FLOAT_GREY_H
#define FZ_FLOAT_GREY_H

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types_c.h>

namespace fz {

/// The pixels of a matchable image (8-bit, one to four interleaved channels)
/// as one CV_32F plane, the mean of the channels; the region of interest is
/// ignored. Throws only what OpenCV throws on running out of memory.
cv::Mat floatGrey(const IplImage& image);

/// `plane` smoothed by a Gaussian of standard deviation `sigma` pixels, its
/// border repeated; `plane` itself when sigma is not positive.
cv::Mat smoothed(const cv::Mat& plane, double sigma);

/// `plane` without `border` pixels on each side (a view, nothing copied);
/// `border` must leave at least one pixel.
cv::Mat inside(const cv::Mat& plane, int border);

}  // namespace fz

#endif
