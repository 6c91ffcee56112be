#include "match/MutualInformation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

namespace fz {

namespace {

/// The bin of each pixel of `plane` when its values are ranked (ties in
/// scan order) and the ranks cut into `bins` equal shares.
cv::Mat equalShareBins(const cv::Mat& plane, int bins)
{
    const cv::Mat values = plane.isContinuous() ? plane : plane.clone();
    const size_t count = values.total();
    const float* v = values.ptr<float>();
    std::vector<size_t> order(count);
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [v](size_t a, size_t b) { return v[a] < v[b]; });
    cv::Mat levels(plane.size(), CV_32S);
    int* out = levels.ptr<int>();
    for (size_t rank = 0; rank < count; ++rank)
        out[order[rank]] = int(rank * size_t(bins) / count);
    return levels;
}

/// The mutual information of a joint histogram of `total` counts.
double informationOf(const std::vector<int>& joint, int bins, double total)
{
    std::vector<double> rows(size_t(bins), 0.0), cols(size_t(bins), 0.0);
    for (int a = 0; a < bins; ++a)
        for (int b = 0; b < bins; ++b) {
            rows[size_t(a)] += joint[size_t(a * bins + b)];
            cols[size_t(b)] += joint[size_t(a * bins + b)];
        }
    double information = 0;
    for (int a = 0; a < bins; ++a)
        for (int b = 0; b < bins; ++b) {
            const double n = joint[size_t(a * bins + b)];
            if (n > 0)
                information += n / total * std::log(n * total / (rows[size_t(a)] * cols[size_t(b)]));
        }
    return information;
}

}  // namespace

cv::Mat mutualInformationSurface(const cv::Mat& search, const cv::Mat& templ, int bins)
{
    const cv::Mat templLevels = equalShareBins(templ, bins);
    const cv::Mat searchLevels = equalShareBins(search, bins);
    const int w = templ.cols, h = templ.rows;
    cv::Mat surface(search.rows - h + 1, search.cols - w + 1, CV_32F);
    std::vector<int> joint(size_t(bins) * size_t(bins));
    for (int y = 0; y < surface.rows; ++y)
        for (int x = 0; x < surface.cols; ++x) {
            std::fill(joint.begin(), joint.end(), 0);
            for (int j = 0; j < h; ++j) {
                const int* t = templLevels.ptr<int>(j);
                const int* s = searchLevels.ptr<int>(y + j) + x;
                for (int i = 0; i < w; ++i)
                    ++joint[size_t(t[i] * bins + s[i])];
            }
            surface.at<float>(y, x) = float(informationOf(joint, bins, double(w) * h));
        }
    return surface;
}

}  // namespace fz
