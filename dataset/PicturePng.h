// What the pictures of tie points share: the colour of a residual, the round
// figure the colours run to, and writing an RGB canvas as a PNG through
// GDAL's driver into a temporary folder beside it.
#ifndef FZ_DATASET_PICTURE_PNG_H
#define FZ_DATASET_PICTURE_PNG_H

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace fz {

/// Green through yellow to red as the residual grows to `top` (RGB).
cv::Scalar residualColour(double residual, double top);

/// The smallest of 0.05, 0.1, 0.2, 0.5, 1, 2, 5 or 10 at or above 95 % of
/// `residuals` (reordered), so that the colours spread over what was
/// measured; 1 for none.
double roundResidualScale(std::vector<double>& residuals);

/// The 8-bit RGB canvas as a PNG at `path`; false, with `error`.
bool writePng(const std::string& path, const cv::Mat& rgb, std::string& error);

}  // namespace fz

#endif
