#include "dataset/Adjustment.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include <Eigen/SparseCore>
#include <ceres/ceres.h>

#include "dataset/SelectedInverse.h"

namespace fz {

namespace {

/// What a point's cost needs of its two rasters.
struct Tie {
    const RasterFrame* a = nullptr;
    const RasterFrame* b = nullptr;
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

/// The two corrected map positions' difference, origins subtracted apart:
/// map coordinates of hundreds of kilometres would otherwise swamp the
/// centimetres compared.
template <typename T>
void tieGap(const Tie& t, int countA, const T* pa, int countB, const T* pb, T* gap)
{
    T ax, ay, bx, by, amx, amy, bmx, bmy;
    correctPixel(countA, pa, *t.a, t.x1, t.y1, ax, ay);
    correctPixel(countB, pb, *t.b, t.x2, t.y2, bx, by);
    linearMap(*t.a, ax, ay, amx, amy);
    linearMap(*t.b, bx, by, bmx, bmy);
    gap[0] = (t.a->geotransform[0] - t.b->geotransform[0]) + (amx - bmx);
    gap[1] = (t.a->geotransform[3] - t.b->geotransform[3]) + (amy - bmy);
}

template <int CountA, int CountB>
struct TieCost {
    Tie tie;
    /// One over the point's precision in map units.
    double weight = 1;

    template <typename T>
    bool operator()(const T* pa, const T* pb, T* residual) const
    {
        tieGap(tie, CountA, pa, CountB, pb, residual);
        residual[0] *= weight;
        residual[1] *= weight;
        return true;
    }
};

/// A ground control point's gap: its corrected map position less its own.
template <typename T>
void controlGap(const Tie& t, int count, const T* pa, T* gap)
{
    T ax, ay, amx, amy;
    correctPixel(count, pa, *t.a, t.x1, t.y1, ax, ay);
    linearMap(*t.a, ax, ay, amx, amy);
    gap[0] = (t.a->geotransform[0] - t.x2) + amx;
    gap[1] = (t.a->geotransform[3] - t.y2) + amy;
}

template <int Count>
struct ControlCost {
    Tie tie;
    double weight = 1;

    template <typename T>
    bool operator()(const T* pa, T* residual) const
    {
        controlGap(tie, Count, pa, residual);
        residual[0] *= weight;
        residual[1] *= weight;
        return true;
    }
};

ceres::CostFunction* makeControlCost(int count, const Tie& tie, double weight)
{
    switch (count) {
    case 8:
        return new ceres::AutoDiffCostFunction<ControlCost<8>, 2, 8>(
            new ControlCost<8>{tie, weight});
    case 6:
        return new ceres::AutoDiffCostFunction<ControlCost<6>, 2, 6>(
            new ControlCost<6>{tie, weight});
    default:
        return new ceres::AutoDiffCostFunction<ControlCost<2>, 2, 2>(
            new ControlCost<2>{tie, weight});
    }
}

template <int CountA, int CountB>
ceres::CostFunction* makeCostOf(const Tie& tie, double weight)
{
    return new ceres::AutoDiffCostFunction<TieCost<CountA, CountB>, 2, CountA, CountB>(
        new TieCost<CountA, CountB>{tie, weight});
}

template <int CountA>
ceres::CostFunction* makeCostWith(int countB, const Tie& tie, double weight)
{
    switch (countB) {
    case 8: return makeCostOf<CountA, 8>(tie, weight);
    case 6: return makeCostOf<CountA, 6>(tie, weight);
    default: return makeCostOf<CountA, 2>(tie, weight);
    }
}

ceres::CostFunction* makeCost(int countA, int countB, const Tie& tie, double weight)
{
    switch (countA) {
    case 8: return makeCostWith<8>(countB, tie, weight);
    case 6: return makeCostWith<6>(countB, tie, weight);
    default: return makeCostWith<2>(countB, tie, weight);
    }
}

ceres::LossFunction* makeLoss(AdjustLoss kind, double scale)
{
    if (kind == AdjustLoss::cauchy)
        return new ceres::CauchyLoss(scale);
    return new ceres::HuberLoss(scale);
}

struct LinearSolver {
    ceres::LinearSolverType type = ceres::CGNR;
    ceres::SparseLinearAlgebraLibraryType library = ceres::NO_SPARSE;
    const char* name = "CGNR (Jacobi)";
};

/// The sparse Cholesky factorisation of the normal equations with the first
/// sparse library this build of Ceres has; conjugate gradients on them
/// without one. Every raster's parameters are of one kind, so there is no
/// Schur complement to take.
LinearSolver linearSolver()
{
    const std::pair<ceres::SparseLinearAlgebraLibraryType, const char*> libraries[] = {
        {ceres::SUITE_SPARSE, "SPARSE_NORMAL_CHOLESKY (SuiteSparse)"},
        {ceres::EIGEN_SPARSE, "SPARSE_NORMAL_CHOLESKY (Eigen)"},
        {ceres::CX_SPARSE, "SPARSE_NORMAL_CHOLESKY (CXSparse)"},
    };
    for (const auto& [library, name] : libraries)
        if (ceres::IsSparseLinearAlgebraLibraryTypeAvailable(library))
            return {ceres::SPARSE_NORMAL_CHOLESKY, library, name};
    return {};
}

ceres::Solver::Options solverOptions(int maxIterations)
{
    const LinearSolver solver = linearSolver();
    ceres::Solver::Options options;
    options.linear_solver_type = solver.type;
    options.sparse_linear_algebra_library_type = solver.library;
    options.logging_type = ceres::SILENT;
    options.minimizer_progress_to_stdout = false;
    options.max_num_iterations = maxIterations;
    options.num_threads = 1;
    // Parameters are in half raster sides: 1e-9 of one is a millionth of a
    // pixel on a raster of 2000.
    options.function_tolerance = 1e-10;
    options.gradient_tolerance = 1e-12;
    options.parameter_tolerance = 1e-9;
    return options;
}

double median(std::vector<double>& values)
{
    if (values.empty())
        return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

/// 1.4826 MAD is the standard deviation of normally distributed residuals;
/// the factor turns the median absolute residual into it.
constexpr double madToSigma = 1.4826;
/// A spread below this (points far better than their sigmas say) would
/// turn the loss into an absolute value for every point.
constexpr double smallestSpread = 0.1;

}  // namespace

std::string adjustmentSolverName()
{
    return linearSolver().name;
}

Adjustment::Adjustment(const std::vector<RasterFrame>& f, const std::vector<AdjustModel>& m,
                       const std::vector<bool>& x, const AdjustSettings& s)
    : frames(f), models(m), fixed(x), settings(s), values(f.size(), Parameters{}),
      covariances(f.size(), {NAN, NAN, NAN})
{
}

std::array<double, 2> Adjustment::mapGap(const AdjustPoint& point) const
{
    const Tie tie{&frames[point.first], &frames[point.second], point.x1, point.y1, point.x2,
                  point.y2};
    std::array<double, 2> gap{};
    if (point.control)
        controlGap(tie, count(point.first), values[point.first].data(), gap.data());
    else
        tieGap(tie, count(point.first), values[point.first].data(), count(point.second),
               values[point.second].data(), gap.data());
    return gap;
}

double Adjustment::normalisedGap(const AdjustPoint& point) const
{
    const auto gap = mapGap(point);
    return std::hypot(gap[0], gap[1]) / (frames[point.second].pixelSize * point.sigma);
}

double Adjustment::robustSpread(const std::vector<AdjustPoint>& points,
                                const std::vector<std::size_t>& members) const
{
    // Per coordinate: the gap's length over the root of 2 is the rms of its
    // two coordinates.
    std::vector<double> gaps;
    gaps.reserve(members.size());
    for (std::size_t i : members)
        gaps.push_back(normalisedGap(points[i]) / std::sqrt(2.0));
    return madToSigma * median(gaps);
}

void Adjustment::computeCovariances(ceres::Problem& problem,
                                    const std::vector<std::size_t>& rasters, double variance)
{
    // The normal matrix of the free parameters, the robust loss's weights
    // in it, from the Jacobian at the solution.
    ceres::Problem::EvaluateOptions options;
    std::vector<int> first;
    int columns = 0;
    for (std::size_t r : rasters)
        if (!fixed[r]) {
            options.parameter_blocks.push_back(values[r].data());
            first.push_back(columns);
            columns += count(r);
        }
    options.apply_loss_function = true;
    options.num_threads = 1;
    ceres::CRSMatrix jacobian;
    if (!problem.Evaluate(options, nullptr, nullptr, nullptr, &jacobian))
        return;
    const Eigen::Map<const Eigen::SparseMatrix<double, Eigen::RowMajor>> j(
        jacobian.num_rows, jacobian.num_cols, int(jacobian.values.size()),
        jacobian.rows.data(), jacobian.cols.data(), jacobian.values.data());
    const Eigen::SparseMatrix<double> normal = Eigen::SparseMatrix<double>(j.transpose()) * j;
    // The shift at the centre is the translation, times the scale.
    std::vector<std::pair<int, int>> wanted;
    for (std::size_t k = 0, b = 0; k < rasters.size(); ++k) {
        if (fixed[rasters[k]])
            continue;
        const int t = first[b++] + (count(rasters[k]) == 2 ? 0 : 4);
        wanted.insert(wanted.end(), {{t, t}, {t + 1, t}, {t + 1, t + 1}});
    }
    std::vector<double> inverse;
    if (!selectedInverse(normal, wanted, inverse))
        return;
    for (std::size_t k = 0, b = 0; k < rasters.size(); ++k) {
        const std::size_t r = rasters[k];
        if (fixed[r])
            continue;
        const double s2 = frames[r].scale * frames[r].scale * variance;
        covariances[r] = {s2 * inverse[3 * b], s2 * inverse[3 * b + 1], s2 * inverse[3 * b + 2]};
        ++b;
    }
}

Adjustment::Outcome Adjustment::solve(const std::vector<AdjustPoint>& points,
                                      const std::vector<std::size_t>& members,
                                      const std::vector<std::size_t>& rasters, bool sigma)
{
    Outcome out;
    ceres::Problem::Options problemOptions;
    problemOptions.loss_function_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
    ceres::Problem problem(problemOptions);
    ceres::LossFunctionWrapper loss(makeLoss(settings.loss, settings.lossScale),
                                    ceres::TAKE_OWNERSHIP);
    std::size_t free = 0;
    for (std::size_t r : rasters) {
        problem.AddParameterBlock(values[r].data(), count(r));
        if (fixed[r])
            problem.SetParameterBlockConstant(values[r].data());
        else
            ++free;
    }
    if (free == 0)
        return out;
    for (std::size_t i : members) {
        const AdjustPoint& p = points[i];
        const Tie tie{&frames[p.first], &frames[p.second], p.x1, p.y1, p.x2, p.y2};
        const double weight = 1 / (frames[p.second].pixelSize * p.sigma);
        if (p.control) {
            problem.AddResidualBlock(makeControlCost(count(p.first), tie, weight), &loss,
                                     values[p.first].data());
            continue;
        }
        problem.AddResidualBlock(makeCost(count(p.first), count(p.second), tie, weight), &loss,
                                 values[p.first].data(), values[p.second].data());
    }

    const ceres::Solver::Options options = solverOptions(settings.maxIterations);
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
    out.iterations = static_cast<int>(summary.iterations.size());
    // The sigmas say how precise the points are relative to one another;
    // the first solve's residuals say how precise they are.
    out.spread = std::max(smallestSpread, robustSpread(points, members));
    out.lossScale = settings.lossScale * out.spread;
    loss.Reset(makeLoss(settings.loss, out.lossScale), ceres::TAKE_OWNERSHIP);
    ceres::Solve(options, &problem, &summary);
    out.iterations += static_cast<int>(summary.iterations.size());
    out.finalCost = summary.final_cost;
    if (!summary.IsSolutionUsable()) {
        out.failure = summary.message;
        return out;
    }
    out.spread = robustSpread(points, members);
    if (!sigma)
        return out;

    computeCovariances(problem, rasters, out.spread * out.spread);
    return out;
}

}  // namespace fz
