// Entries of the inverse of a sparse symmetric positive definite matrix on
// the pattern of its Cholesky factor, without the rest of the inverse: the
// marginal covariances of an adjustment of thousands of rasters, each a few
// parameters of a normal matrix whose inverse is dense.
#ifndef FZ_DATASET_SELECTED_INVERSE_H
#define FZ_DATASET_SELECTED_INVERSE_H

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

#include <Eigen/SparseCore>

namespace fz {

/// For each pair (a, b) of `wanted` (a and b share a nonzero of `normal`, or
/// a == b), the entry (a, b) of normal's inverse. False when `normal` is not
/// positive definite. Takahashi's recurrence over the LDL^T factor in a
/// fill-reducing order: each column costs the square of its count.
bool selectedInverse(const Eigen::SparseMatrix<double>& normal,
                     const std::vector<std::pair<int, int>>& wanted, std::vector<double>& values);

}  // namespace fz

#endif
