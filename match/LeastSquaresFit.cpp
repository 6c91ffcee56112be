#include "match/LeastSquaresFit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace fz {

namespace {

/// Parameters: centre x, y; the affine terms a11 - 1, a12, a21, a22 - 1;
/// gain; offset. Without the affine terms the gain and offset follow the
/// centre directly (indices 2 and 3).
constexpr int maxParameters = 8;
using Vector = std::array<double, maxParameters>;

/// Keys' cubic convolution weights for the four taps i - 1 .. i + 2 around a
/// position i + f, and their derivatives with respect to the position.
struct CubicTaps {
    double weight[4];
    double slope[4];
};

// Expects f in [0, 1). The weights sum to 1 and the slopes to 0, so a flat area keeps its value
// and has no gradient. At f = 0 the weights are 0, 1, 0, 0 and the slopes -0.5, 0, 0.5, 0, a
// central difference; at f = 0.5 the weights are -0.0625, 0.5625, 0.5625, -0.0625.
CubicTaps cubicTaps(double f)
{
    const double f2 = f * f, f3 = f2 * f;
    return {{-0.5 * f3 + f2 - 0.5 * f, 1.5 * f3 - 2.5 * f2 + 1, -1.5 * f3 + 2 * f2 + 0.5 * f,
             0.5 * f3 - 0.5 * f2},
            {-1.5 * f2 + 2 * f - 0.5, 4.5 * f2 - 5 * f, -4.5 * f2 + 4 * f + 0.5, 1.5 * f2 - f}};
}

struct Sample {
    double value, dx, dy;
};

/// The interpolant and its gradient at pixel-index position (px, py), taps
/// beyond the border repeating the border pixels.
Sample sampleCubic(const cv::Mat& plane, double px, double py)
{
    // Rounding down keeps the fraction in [0, 1) even before the first pixel centre: px = -0.3
    // gives fx = -1 and fraction 0.7, and the taps -2 .. 1 clamp to columns 0, 0, 0, 1.
    const double fx = std::floor(px), fy = std::floor(py);
    const CubicTaps tx = cubicTaps(px - fx), ty = cubicTaps(py - fy);
    const int ix = int(fx), iy = int(fy);
    int columns[4];
    for (int k = 0; k < 4; ++k)
        columns[k] = std::clamp(ix - 1 + k, 0, plane.cols - 1);
    Sample s{0, 0, 0};
    for (int j = 0; j < 4; ++j) {
        const float* row = plane.ptr<float>(std::clamp(iy - 1 + j, 0, plane.rows - 1));
        double value = 0, slope = 0;
        for (int k = 0; k < 4; ++k) {
            value += tx.weight[k] * row[columns[k]];
            slope += tx.slope[k] * row[columns[k]];
        }
        s.value += ty.weight[j] * value;
        s.dx += ty.weight[j] * slope;
        s.dy += ty.slope[j] * value;
    }
    return s;
}

/// The residuals' and the correlation's sums over a pass's samples.
struct Moments {
    double squares = 0;
    long count = 0;
    /// Sums for the correlation of template and resampled search.
    double sumT = 0, sumS = 0, sumTT = 0, sumSS = 0, sumTS = 0;

    /// Counts a template sample `t` against resampled search value `v` that
    /// left `residual`.
    void add(double t, double v, double residual)
    {
        squares += residual * residual;
        ++count;
        sumT += t;
        sumS += v;
        sumTT += t * t;
        sumSS += v * v;
        sumTS += t * v;
    }

    void add(const Moments& other)
    {
        squares += other.squares;
        count += other.count;
        sumT += other.sumT;
        sumS += other.sumS;
        sumTT += other.sumTT;
        sumSS += other.sumSS;
        sumTS += other.sumTS;
    }
};

/// What one pass over the template gives at the current parameters.
struct Pass : Moments {
    bool inside = true;
    double normal[maxParameters][maxParameters] = {};
    Vector gradient = {};
};

/// A shift pass's sums, apart from the Pass they end in: a few scalars of
/// its own, which the compiler keeps in registers across the template's
/// pixels instead of storing every sum back after each pixel.
struct ShiftSums {
    double n00 = 0, n01 = 0, n02 = 0, n03 = 0, n11 = 0, n12 = 0, n13 = 0, n22 = 0, n23 = 0;
    double g0 = 0, g1 = 0, g2 = 0, g3 = 0;
    Moments moments;

    /// One sample of Jacobian row (j0, j1, j2, 1) and its residual.
    void add(double t, double j0, double j1, double j2, double residual)
    {
        n00 += j0 * j0;
        n01 += j0 * j1;
        n02 += j0 * j2;
        n03 += j0;
        n11 += j1 * j1;
        n12 += j1 * j2;
        n13 += j1;
        n22 += j2 * j2;
        n23 += j2;
        g0 += j0 * residual;
        g1 += j1 * residual;
        g2 += j2 * residual;
        g3 += residual;
        moments.add(t, j2, residual);
    }

    /// Adds the sums into `pass`, the four parameters' normal matrix and
    /// gradient as the general pass lays them out.
    void addTo(Pass& pass) const
    {
        pass.normal[0][0] += n00;
        pass.normal[0][1] += n01;
        pass.normal[0][2] += n02;
        pass.normal[0][3] += n03;
        pass.normal[1][1] += n11;
        pass.normal[1][2] += n12;
        pass.normal[1][3] += n13;
        pass.normal[2][2] += n22;
        pass.normal[2][3] += n23;
        pass.normal[3][3] += double(moments.count);
        pass.gradient[0] += g0;
        pass.gradient[1] += g1;
        pass.gradient[2] += g2;
        pass.gradient[3] += g3;
        pass.add(moments);
    }
};

class Fitter {
public:
    Fitter(const std::vector<cv::Mat>& templ, const std::vector<cv::Mat>& search,
           const LeastSquaresSettings& settings)
        : templPlanes(templ), searchPlanes(search), templMask(settings.templValid),
          searchMask(settings.searchValid), affineFit(settings.affine),
          parameterTotal(settings.affine ? 8 : 4)
    {
    }

    int parameterCount() const { return parameterTotal; }

    Pass evaluate(const Vector& p) const
    {
        return affineFit ? evaluateAffine(p) : evaluateShift(p);
    }

    /// The pass at `p` that also writes each pixel's derivatives by the
    /// centre's x and y into `rows`: two template-sized CV_32F images per
    /// plane, x first.
    Pass evaluate(const Vector& p, std::vector<cv::Mat>& rows) const
    {
        const cv::Mat& first = templPlanes.front();
        rows.assign(templPlanes.size() * 2, cv::Mat());
        for (cv::Mat& r : rows)
            r = cv::Mat(first.rows, first.cols, CV_32F, cv::Scalar(0));
        derivativeRows = &rows;
        const Pass pass = evaluate(p);
        derivativeRows = nullptr;
        return pass;
    }

private:
    /// Every template pixel at its own affine position.
    Pass evaluateAffine(const Vector& p) const
    {
        Pass pass;
        const double gain = p[parameterTotal - 2], offset = p[parameterTotal - 1];
        const double a11 = 1 + p[2], a12 = p[3], a21 = p[4], a22 = 1 + p[5];
        const cv::Mat& first = templPlanes.front();
        const double halfW = 0.5 * first.cols, halfH = 0.5 * first.rows;
        const double maxX = searchPlanes.front().cols - 0.5, maxY = searchPlanes.front().rows - 0.5;
        for (int j = 0; j < first.rows; ++j) {
            const double dy = j + 0.5 - halfH;
            for (int i = 0; i < first.cols; ++i) {
                const double dx = i + 0.5 - halfW;
                // Pixel-index coordinates: window coordinates minus a half.
                const double px = p[0] + a11 * dx + a12 * dy - 0.5;
                const double py = p[1] + a21 * dx + a22 * dy - 0.5;
                if (!(px >= -0.5 && px <= maxX && py >= -0.5 && py <= maxY)) {
                    pass.inside = false;
                    return pass;
                }
                if (!fitted(i, j, px, py))
                    continue;
                for (size_t plane = 0; plane < templPlanes.size(); ++plane)
                    add(pass, templPlanes[plane].ptr<float>(j)[i],
                        sampleCubic(searchPlanes[plane], px, py), dx, dy, gain, offset,
                        Where{plane, i, j});
            }
        }
        return pass;
    }

    /// A pure shift puts every template pixel at the same fraction of a
    /// search pixel, so the interpolation is one separable filter: rows
    /// first (value and slope), then columns.
    Pass evaluateShift(const Vector& p) const
    {
        Pass pass;
        const double gain = p[parameterTotal - 2], offset = p[parameterTotal - 1];
        const cv::Mat& first = templPlanes.front();
        const int tw = first.cols, th = first.rows;
        // Pixel-index position of the template's first pixel centre.
        const double px = p[0] - 0.5 * tw, py = p[1] - 0.5 * th;
        const cv::Mat& window = searchPlanes.front();
        if (!(px >= -0.5 && px + tw - 1 <= window.cols - 0.5 && py >= -0.5 &&
              py + th - 1 <= window.rows - 0.5)) {
            pass.inside = false;
            return pass;
        }
        const double baseX = std::floor(px), baseY = std::floor(py);
        const CubicTaps tx = cubicTaps(px - baseX), ty = cubicTaps(py - baseY);
        const int ix = int(baseX), iy = int(baseY);
        clampedColumns.resize(size_t(tw) + 3);
        for (int k = 0; k < tw + 3; ++k)
            clampedColumns[size_t(k)] = std::clamp(ix - 1 + k, 0, window.cols - 1);
        const bool masked = !templMask.empty() || !searchMask.empty();
        rowValues.resize(size_t(tw) * size_t(th + 3));
        rowSlopes.resize(rowValues.size());
        for (size_t plane = 0; plane < templPlanes.size(); ++plane) {
            for (int r = 0; r < th + 3; ++r) {
                const float* row =
                    searchPlanes[plane].ptr<float>(std::clamp(iy - 1 + r, 0, window.rows - 1));
                double* value = &rowValues[size_t(r) * size_t(tw)];
                double* slope = &rowSlopes[size_t(r) * size_t(tw)];
                for (int i = 0; i < tw; ++i) {
                    const int* c = &clampedColumns[size_t(i)];
                    const double s0 = row[c[0]], s1 = row[c[1]], s2 = row[c[2]], s3 = row[c[3]];
                    value[i] = tx.weight[0] * s0 + tx.weight[1] * s1 + tx.weight[2] * s2 +
                               tx.weight[3] * s3;
                    slope[i] =
                        tx.slope[0] * s0 + tx.slope[1] * s1 + tx.slope[2] * s2 + tx.slope[3] * s3;
                }
            }
            ShiftSums sums;
            for (int j = 0; j < th; ++j) {
                const float* t = templPlanes[plane].ptr<float>(j);
                const double* v0 = &rowValues[size_t(j) * size_t(tw)];
                const double* d0 = &rowSlopes[size_t(j) * size_t(tw)];
                const size_t n = size_t(tw);
                for (int i = 0; i < tw; ++i) {
                    if (masked && !fitted(i, j, px + i, py + j))
                        continue;
                    Sample s;
                    s.value = ty.weight[0] * v0[i] + ty.weight[1] * v0[i + n] +
                              ty.weight[2] * v0[i + 2 * n] + ty.weight[3] * v0[i + 3 * n];
                    s.dx = ty.weight[0] * d0[i] + ty.weight[1] * d0[i + n] +
                           ty.weight[2] * d0[i + 2 * n] + ty.weight[3] * d0[i + 3 * n];
                    s.dy = ty.slope[0] * v0[i] + ty.slope[1] * v0[i + n] +
                           ty.slope[2] * v0[i + 2 * n] + ty.slope[3] * v0[i + 3 * n];
                    const double j0 = gain * s.dx, j1 = gain * s.dy;
                    sums.add(t[i], j0, j1, s.value, t[i] - (gain * s.value + offset));
                    record(Where{plane, i, j}, j0, j1);
                }
            }
            sums.addTo(pass);
        }
        return pass;
    }

    /// A template pixel: its plane, column and row.
    struct Where {
        size_t plane;
        int i, j;
    };

    void record(const Where& at, double dx, double dy) const
    {
        if (derivativeRows == nullptr)
            return;
        (*derivativeRows)[2 * at.plane].at<float>(at.j, at.i) = float(dx);
        (*derivativeRows)[2 * at.plane + 1].at<float>(at.j, at.i) = float(dy);
    }

    void add(Pass& pass, double t, const Sample& s, double dx, double dy, double gain,
             double offset, const Where& at) const
    {
        double row[maxParameters];
        row[0] = gain * s.dx;
        row[1] = gain * s.dy;
        if (affineFit) {
            row[2] = gain * s.dx * dx;
            row[3] = gain * s.dx * dy;
            row[4] = gain * s.dy * dx;
            row[5] = gain * s.dy * dy;
        }
        row[parameterTotal - 2] = s.value;
        row[parameterTotal - 1] = 1;
        const double residual = t - (gain * s.value + offset);
        for (int a = 0; a < parameterTotal; ++a) {
            pass.gradient[a] += row[a] * residual;
            for (int b = a; b < parameterTotal; ++b)
                pass.normal[a][b] += row[a] * row[b];
        }
        pass.add(t, s.value, residual);
        record(at, row[0], row[1]);
    }

    /// Whether template pixel (i, j) sampled at search pixel-index position
    /// (px, py) is fitted.
    bool fitted(int i, int j, double px, double py) const
    {
        if (!templMask.empty() && templMask.at<unsigned char>(j, i) == 0)
            return false;
        if (searchMask.empty())
            return true;
        const int x = std::clamp(int(std::lround(px)), 0, searchMask.cols - 1);
        const int y = std::clamp(int(std::lround(py)), 0, searchMask.rows - 1);
        return searchMask.at<unsigned char>(y, x) != 0;
    }

    const std::vector<cv::Mat>& templPlanes;
    const std::vector<cv::Mat>& searchPlanes;
    const cv::Mat& templMask;
    const cv::Mat& searchMask;
    bool affineFit;
    int parameterTotal;
    /// Scratch of the separable pass, kept between passes.
    mutable std::vector<int> clampedColumns;
    mutable std::vector<double> rowValues, rowSlopes;
    /// Where evaluate(p, rows) writes the Jacobian, during that call only.
    mutable std::vector<cv::Mat>* derivativeRows = nullptr;
};

cv::Mat normalMatrix(const Pass& pass, int count)
{
    cv::Mat normal(count, count, CV_64F);
    for (int a = 0; a < count; ++a)
        for (int b = 0; b < count; ++b)
            normal.at<double>(a, b) = a <= b ? pass.normal[a][b] : pass.normal[b][a];
    return normal;
}

// Pearson correlation over the pooled samples of all planes, from raw resampled values without
// gain or offset. Template 1, 2, 3 against 2, 4, 6 gives varT = 2, varS = 8, cov = 4 and 4 /
// sqrt(16) = 1. A side without variance gives 0 instead of a division by zero.
double correlation(const Pass& pass)
{
    const double n = double(pass.count);
    const double varT = pass.sumTT - pass.sumT * pass.sumT / n;
    const double varS = pass.sumSS - pass.sumS * pass.sumS / n;
    const double cov = pass.sumTS - pass.sumT * pass.sumS / n;
    return varT > 0 && varS > 0 ? std::clamp(cov / std::sqrt(varT * varS), -1.0, 1.0) : 0.0;
}

/// The prefilter's taps, the Gaussian sampled at whole pixels and
/// normalised, as far out as they weigh a thousandth of the centre's (the
/// rest adds nothing visible to the covariance); a single tap when there is
/// no prefilter.
std::vector<float> prefilterTaps(double sigma)
{
    if (!(sigma > 0))
        return {1.0f};
    const int radius = int(std::ceil(sigma * std::sqrt(2 * std::log(1000.0))));
    std::vector<float> taps(size_t(2 * radius + 1));
    double sum = 0;
    for (int k = -radius; k <= radius; ++k)
        sum += taps[size_t(k + radius)] = float(std::exp(-0.5 * k * k / (sigma * sigma)));
    for (float& t : taps)
        t = float(t / sum);
    return taps;
}

std::vector<float> cubicWeights(double fraction)
{
    const CubicTaps cubic = cubicTaps(fraction);
    return {float(cubic.weight[0]), float(cubic.weight[1]), float(cubic.weight[2]),
            float(cubic.weight[3])};
}

double sumOfSquares(const std::vector<float>& taps)
{
    double sum = 0;
    for (float t : taps)
        sum += double(t) * t;
    return sum;
}

/// The full convolution of `image` (CV_32F) by `kx` along its rows and `ky`
/// along its columns, grown by each kernel's length less one: where one
/// image's white noise, filtered by the kernels, reaches.
cv::Mat spread(const cv::Mat& image, const std::vector<float>& kx, const std::vector<float>& ky)
{
    const int lx = int(kx.size()), ly = int(ky.size());
    // OpenCV filters by correlation at the image's own size: the kernels
    // reversed, over the image padded with zeros by their length less one,
    // give the full convolution in the result's top-left corner.
    cv::Mat padded;
    cv::copyMakeBorder(image, padded, ly - 1, ly - 1, lx - 1, lx - 1, cv::BORDER_CONSTANT, 0);
    const cv::Mat rowKernel = cv::Mat(kx, true).reshape(1, 1), columnKernel = cv::Mat(ky, true);
    cv::Mat reversedRow, reversedColumn, filtered;
    cv::flip(rowKernel, reversedRow, 1);
    cv::flip(columnKernel, reversedColumn, 0);
    cv::sepFilter2D(padded, filtered, CV_32F, reversedRow, reversedColumn, cv::Point(0, 0), 0,
                    cv::BORDER_CONSTANT);
    return filtered(cv::Rect(0, 0, image.cols + lx - 1, image.rows + ly - 1)).clone();
}

/// The residuals' covariance carried into the centre's normal equations,
/// J^T C J for the x and y columns of the Jacobian, per unit of the white
/// noise's variance in each image: the template's noise reaches the
/// residuals through the prefilter, the search window's through the
/// prefilter and then the interpolation at the placement's fraction.
std::array<double, 3> spreadCovariance(const std::vector<cv::Mat>& rows, double prefilterSigma,
                                       double fractionX, double fractionY, double searchScale)
{
    const std::vector<float> smooth = prefilterTaps(prefilterSigma);
    const std::vector<float> cx = cubicWeights(fractionX), cy = cubicWeights(fractionY);
    std::array<double, 3> sums = {0, 0, 0};
    for (size_t plane = 0; 2 * plane + 1 < rows.size(); ++plane) {
        const cv::Mat tx = spread(rows[2 * plane], smooth, smooth);
        const cv::Mat ty = spread(rows[2 * plane + 1], smooth, smooth);
        const cv::Mat sx = spread(tx, cx, cy), sy = spread(ty, cx, cy);
        sums[0] += tx.dot(tx) + searchScale * sx.dot(sx);
        sums[1] += ty.dot(ty) + searchScale * sy.dot(sy);
        sums[2] += tx.dot(ty) + searchScale * sx.dot(sy);
    }
    return sums;
}

/// What the final placement needs besides the pass to weigh its residuals.
struct Placement {
    const std::vector<cv::Mat>& rows;
    double prefilterSigma;
    double fractionX, fractionY;
    double gain;
};

/// Covariance, coefficient and residual of the fit at its final parameters.
/// The residuals are the template's noise smoothed by the prefilter less the
/// search window's noise smoothed and then interpolated, both white before
/// that: neighbouring residuals are correlated, and the covariance is the
/// sandwich N^-1 J^T C J N^-1 with C the residuals' covariance under that
/// model, its scale taken from the residuals.
bool finish(const Pass& pass, int count, const Placement& at, LeastSquaresFit& fit)
{
    if (pass.count <= 2 * count)
        return false;
    cv::Mat inverse;
    if (cv::invert(normalMatrix(pass, count), inverse, cv::DECOMP_CHOLESKY) == 0)
        return false;
    const std::vector<float> smooth = prefilterTaps(at.prefilterSigma);
    const double templVariance = sumOfSquares(smooth) * sumOfSquares(smooth);
    const double searchVariance = templVariance * sumOfSquares(cubicWeights(at.fractionX)) *
                                  sumOfSquares(cubicWeights(at.fractionY));
    // The white noise's variance in each image, the same in both, from the
    // residuals' variance it leaves through the filters.
    const double gain2 = at.gain * at.gain;
    const double residualVariance = pass.squares / double(pass.count - count);
    const double noise = residualVariance / (templVariance + gain2 * searchVariance);
    const std::array<double, 3> c =
        spreadCovariance(at.rows, at.prefilterSigma, at.fractionX, at.fractionY, gain2);
    // The centre's block of N^-1 on both sides of J^T C J: the gain and
    // offset columns are nearly orthogonal to the gradients, and their part
    // of the sandwich is left out.
    const double i00 = inverse.at<double>(0, 0), i01 = inverse.at<double>(0, 1),
                 i11 = inverse.at<double>(1, 1);
    fit.covXX = noise * (i00 * i00 * c[0] + 2 * i00 * i01 * c[2] + i01 * i01 * c[1]);
    fit.covYY = noise * (i01 * i01 * c[0] + 2 * i01 * i11 * c[2] + i11 * i11 * c[1]);
    fit.covXY = noise * (i00 * i01 * c[0] + (i00 * i11 + i01 * i01) * c[2] + i01 * i11 * c[1]);
    fit.coefficient = correlation(pass);
    fit.residual = std::sqrt(pass.squares / double(pass.count));
    return std::isfinite(fit.covXX) && std::isfinite(fit.covYY) && std::isfinite(fit.covXY);
}

}  // namespace

LeastSquaresFit fitLeastSquares(const std::vector<cv::Mat>& templ,
                                const std::vector<cv::Mat>& search, double x, double y,
                                const LeastSquaresSettings& settings)
{
    LeastSquaresFit fit;
    if ((!settings.templValid.empty() &&
         (templ.empty() || settings.templValid.size() != templ.front().size())) ||
        (!settings.searchValid.empty() &&
         (search.empty() || settings.searchValid.size() != search.front().size())))
        return fit;
    const Fitter fitter(templ, search, settings);
    const int count = fitter.parameterCount();
    if (templ.empty() || templ.size() != search.size() ||
        double(templ.front().total()) * double(templ.size()) <= 2.0 * count)
        return fit;
    Vector p = {};
    p[0] = x;
    p[1] = y;
    p[count - 2] = 1;
    bool settled = false;
    std::vector<cv::Mat> rows;
    for (int iteration = 0; iteration <= settings.maxIterations; ++iteration) {
        const Pass pass = settled ? fitter.evaluate(p, rows) : fitter.evaluate(p);
        fit.x = p[0];
        fit.y = p[1];
        fit.iterations = iteration;
        if (!pass.inside) {
            fit.outcome = FitOutcome::leftWindow;
            return fit;
        }
        if (settled) {
            const double px = p[0] - 0.5 * templ.front().cols, py = p[1] - 0.5 * templ.front().rows;
            const Placement at{rows, settings.prefilterSigma, px - std::floor(px),
                               py - std::floor(py), p[count - 2]};
            fit.outcome = finish(pass, count, at, fit) ? FitOutcome::converged : FitOutcome::singular;
            return fit;
        }
        cv::Mat step;
        const cv::Mat gradient(count, 1, CV_64F, const_cast<double*>(pass.gradient.data()));
        if (!cv::solve(normalMatrix(pass, count), gradient, step, cv::DECOMP_CHOLESKY)) {
            fit.outcome = FitOutcome::singular;
            return fit;
        }
        for (int a = 0; a < count; ++a)
            p[a] += step.at<double>(a);
        if (!std::isfinite(p[0]) || !std::isfinite(p[1])) {
            fit.outcome = FitOutcome::singular;
            return fit;
        }
        settled = std::abs(step.at<double>(0)) < settings.tolerance &&
                  std::abs(step.at<double>(1)) < settings.tolerance;
    }
    fit.outcome = FitOutcome::notConverged;
    return fit;
}

}  // namespace fz
