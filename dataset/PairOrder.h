// The order in which a dataset's pairs are matched.
#ifndef FZ_DATASET_PAIR_ORDER_H
#define FZ_DATASET_PAIR_ORDER_H

#include <cstddef>
#include <vector>

#include "FZTiePointDataset.h"

namespace fz {

/// The positions of `pairs` in the order to match them. Greedy: after each
/// pair, the next is one with the most images already in a working set of
/// `workingSet` images (least recently used leaving first), the earliest
/// among equals. The first pair comes first.
std::vector<std::size_t> matchingOrder(const std::vector<PlannedPair>& pairs,
                                       std::size_t workingSet);

}  // namespace fz

#endif
