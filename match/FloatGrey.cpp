/*
 * Turns 8-bit matcher images into CV_32F grey planes, blurs them and trims their borders. The
 * results of smoothed and inside can share pixels with their input, so writing to one may change
 * the other.
 */
#include "match/FloatGrey.h"

#include <cstdint>

#include <opencv2/imgproc.hpp>

namespace fz {

cv::Mat floatGrey(const IplImage& image)
{
    const int channels = image.nChannels;
    cv::Mat plane(image.height, image.width, CV_32F);
    for (int y = 0; y < image.height; ++y) {
        const auto* row = reinterpret_cast<const std::uint8_t*>(
            image.imageData + std::ptrdiff_t(y) * image.widthStep);
        float* out = plane.ptr<float>(y);
        for (int x = 0; x < image.width; ++x) {
            // Summed as integers, at most 4 x 255, so rounding starts at the division: 10, 20, 40
            // give 70 / 3 = 23.33.
            int sum = 0;
            for (int c = 0; c < channels; ++c)
                sum += row[x * channels + c];
            out[x] = float(sum) / float(channels);
        }
    }
    return plane;
}

cv::Mat smoothed(const cv::Mat& plane, double sigma)
{
    if (!(sigma > 0))
        return plane;
    cv::Mat result;
    cv::GaussianBlur(plane, result, cv::Size(), sigma, sigma, cv::BORDER_REPLICATE);
    return result;
}

cv::Mat inside(const cv::Mat& plane, int border)
{
    return plane(cv::Rect(border, border, plane.cols - 2 * border, plane.rows - 2 * border));
}

}  // namespace fz
