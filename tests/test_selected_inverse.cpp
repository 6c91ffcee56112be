// The selected inverse against the dense inverse, on normal matrices shaped
// like an adjustment's: a grid of blocks tied to their neighbours.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <Eigen/Dense>
#include <Eigen/SparseCore>

#include "dataset/SelectedInverse.h"

namespace fz {
namespace {

/// J^T J of random ties between neighbouring blocks of `size` parameters on
/// a side x side grid, the first block held by a tie to nothing.
Eigen::SparseMatrix<double> gridNormal(int side, int size, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> value(0, 1);
    const int n = side * side * size;
    std::vector<Eigen::Triplet<double>> rows;
    int row = 0;
    auto tie = [&](int a, int b) {
        for (int r = 0; r < 2 * size; ++r, ++row)
            for (int k = 0; k < size; ++k) {
                rows.emplace_back(row, a * size + k, value(random));
                if (b >= 0)
                    rows.emplace_back(row, b * size + k, value(random));
            }
    };
    tie(0, -1);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const int i = y * side + x;
            if (x + 1 < side)
                tie(i, i + 1);
            if (y + 1 < side)
                tie(i, i + side);
        }
    Eigen::SparseMatrix<double> j(row, n);
    j.setFromTriplets(rows.begin(), rows.end());
    return Eigen::SparseMatrix<double>(j.transpose()) * j;
}

TEST(SelectedInverse, EqualsTheDenseInverseOnEveryEntryOfTheNormalsPattern)
{
    for (int size : {1, 2, 6}) {
        SCOPED_TRACE(size);
        const Eigen::SparseMatrix<double> normal = gridNormal(5, size, unsigned(size));
        const Eigen::MatrixXd dense = Eigen::MatrixXd(normal).inverse();
        std::vector<std::pair<int, int>> wanted;
        for (int c = 0; c < normal.outerSize(); ++c)
            for (Eigen::SparseMatrix<double>::InnerIterator it(normal, c); it; ++it)
                wanted.emplace_back(int(it.row()), c);
        std::vector<double> values;
        ASSERT_TRUE(selectedInverse(normal, wanted, values));
        ASSERT_EQ(values.size(), wanted.size());
        for (std::size_t k = 0; k < wanted.size(); ++k)
            EXPECT_NEAR(values[k], dense(wanted[k].first, wanted[k].second),
                        1e-9 * std::abs(dense(wanted[k].first, wanted[k].first)));
    }
}

TEST(SelectedInverse, RefusesASingularMatrix)
{
    Eigen::SparseMatrix<double> normal(2, 2);
    normal.insert(0, 0) = 1;
    normal.insert(1, 0) = 1;
    normal.insert(0, 1) = 1;
    normal.insert(1, 1) = 1;
    std::vector<double> values;
    EXPECT_FALSE(selectedInverse(normal, {{0, 0}}, values));
}

}  // namespace
}  // namespace fz
