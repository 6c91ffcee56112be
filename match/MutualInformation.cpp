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

/// n log n for every count a window can hold, so that the information of
/// a histogram takes no logarithm.
std::vector<double> countEntropyTerms(int total)
{
    std::vector<double> terms(size_t(total) + 1, 0.0);
    for (int n = 1; n <= total; ++n)
        terms[size_t(n)] = n * std::log(double(n));
    return terms;
}

/// Sum over `counts` of n log n.
double sumOfTerms(const std::vector<int>& counts, const std::vector<double>& terms)
{
    double sum = 0;
    for (int n : counts)
        sum += terms[size_t(n)];
    return sum;
}

/// The count of each of `bins` levels in `levels`.
std::vector<int> countLevels(const cv::Mat& levels, int bins)
{
    std::vector<int> counts(static_cast<size_t>(bins), 0);
    for (int j = 0; j < levels.rows; ++j)
        for (int i = 0; i < levels.cols; ++i)
            ++counts[size_t(levels.at<int>(j, i))];
    return counts;
}

/// The joint histogram of the template's cell rows `templRows` and the
/// search levels at placement (x, y), as four partial histograms in `lanes`
/// (each of bins x bins cells): neighbouring pixels mostly fall in the same
/// cell, and counting them in one histogram makes every increment wait for
/// the last.
void countJoint(const cv::Mat& templRows, const cv::Mat& searchLevels, int x, int y,
                std::vector<int>& lanes)
{
    std::fill(lanes.begin(), lanes.end(), 0);
    const size_t cells = lanes.size() / 4;
    int* lane[4] = {lanes.data(), lanes.data() + cells, lanes.data() + 2 * cells,
                    lanes.data() + 3 * cells};
    for (int j = 0; j < templRows.rows; ++j) {
        const int* t = templRows.ptr<int>(j);
        const int* s = searchLevels.ptr<int>(y + j) + x;
        for (int i = 0; i < templRows.cols; ++i)
            ++lane[i & 3][t[i] + s[i]];
    }
}

}  // namespace

cv::Mat mutualInformationSurface(const cv::Mat& search, const cv::Mat& templ, int bins)
{
    const cv::Mat templLevels = equalShareBins(templ, bins);
    const cv::Mat searchLevels = equalShareBins(search, bins);
    // The template's level times `bins`: the row of its joint cells.
    const cv::Mat templRows = templLevels * bins;
    const int w = templ.cols, h = templ.rows, total = w * h;
    const std::vector<double> terms = countEntropyTerms(total);
    const size_t cells = static_cast<size_t>(bins * bins);
    std::vector<int> joint(cells), lanes(4 * cells);
    std::vector<int> marginal(static_cast<size_t>(bins));
    // With counts n of N pixels, the information is
    // (sum n_ab log n_ab - sum n_a log n_a - sum n_b log n_b + N log N) / N,
    // the template's marginal the same at every placement.
    const double constant = terms[size_t(total)] - sumOfTerms(countLevels(templLevels, bins), terms);
    cv::Mat surface(search.rows - h + 1, search.cols - w + 1, CV_32F);
    for (int y = 0; y < surface.rows; ++y)
        for (int x = 0; x < surface.cols; ++x) {
            countJoint(templRows, searchLevels, x, y, lanes);
            for (size_t cell = 0; cell < joint.size(); ++cell)
                joint[cell] = lanes[cell] + lanes[cell + cells] + lanes[cell + 2 * cells] +
                              lanes[cell + 3 * cells];
            std::fill(marginal.begin(), marginal.end(), 0);
            for (size_t cell = 0; cell < joint.size(); ++cell)
                marginal[cell % size_t(bins)] += joint[cell];
            surface.at<float>(y, x) = float(
                (sumOfTerms(joint, terms) - sumOfTerms(marginal, terms) + constant) / total);
        }
    return surface;
}

}  // namespace fz
