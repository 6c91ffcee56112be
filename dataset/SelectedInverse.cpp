#include "dataset/SelectedInverse.h"

#include <algorithm>

#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>

namespace fz {

namespace {

/// Z = (L D L^T)^-1 on the pattern of L, strictly lower part by column with
/// L's rows, and its diagonal.
class Inverse {
public:
    explicit Inverse(const Eigen::SparseMatrix<double>& l) : l(l), lower(l.nonZeros()) {}

    /// Z(i, j), i and j in the factor's order, both within the pattern.
    double at(int i, int j) const
    {
        if (i == j)
            return diagonal[std::size_t(i)];
        if (i < j)
            std::swap(i, j);
        const int* rows = l.innerIndexPtr();
        const int begin = l.outerIndexPtr()[j], end = begin + columnCount(j);
        const int* found = std::lower_bound(rows + begin, rows + end, i);
        return found != rows + end && *found == i ? lower[std::size_t(found - rows)] : 0.0;
    }

    /// Z from the last column back: Z(i, j) = -sum_k L(k, j) Z(i, k) for i
    /// below j, Z(j, j) = 1 / D(j) - sum_k L(k, j) Z(k, j), k over the rows of
    /// L's column j, all of whose Z entries are already known.
    void compute(const Eigen::VectorXd& d)
    {
        const int n = int(l.cols());
        diagonal.assign(std::size_t(n), 0.0);
        const int* rows = l.innerIndexPtr();
        const double* values = l.valuePtr();
        for (int j = n - 1; j >= 0; --j) {
            const int begin = l.outerIndexPtr()[j], end = begin + columnCount(j);
            for (int p = begin; p < end; ++p) {
                double sum = 0;
                for (int q = begin; q < end; ++q)
                    sum += values[q] * at(rows[p], rows[q]);
                lower[std::size_t(p)] = -sum;
            }
            double sum = 0;
            for (int p = begin; p < end; ++p)
                sum += values[p] * lower[std::size_t(p)];
            diagonal[std::size_t(j)] = 1 / d[j] - sum;
        }
    }

private:
    int columnCount(int j) const
    {
        return l.isCompressed() ? l.outerIndexPtr()[j + 1] - l.outerIndexPtr()[j]
                                : l.innerNonZeroPtr()[j];
    }

    const Eigen::SparseMatrix<double>& l;
    std::vector<double> lower, diagonal;
};

}  // namespace

bool selectedInverse(const Eigen::SparseMatrix<double>& normal,
                     const std::vector<std::pair<int, int>>& wanted, std::vector<double>& values)
{
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>, Eigen::Lower, Eigen::AMDOrdering<int>>
        factor(normal);
    if (factor.info() != Eigen::Success)
        return false;
    const Eigen::VectorXd d = factor.vectorD();
    if ((d.array() <= 0).any())
        return false;
    const Eigen::SparseMatrix<double>& l = factor.matrixL().nestedExpression();
    Inverse inverse(l);
    inverse.compute(d);
    // The factor is of P N P^T, P moving entry a to P.indices()[a].
    const auto& moved = factor.permutationP().indices();
    values.clear();
    for (const auto& [a, b] : wanted)
        values.push_back(inverse.at(moved[a], moved[b]));
    return true;
}

}  // namespace fz
