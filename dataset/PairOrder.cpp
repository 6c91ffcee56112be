#include "dataset/PairOrder.h"

#include "dataset/LruSet.h"

namespace fz {

std::vector<PlannedPair> orderPairs(std::vector<PlannedPair> pairs, std::size_t workingSet)
{
    std::vector<PlannedPair> ordered;
    ordered.reserve(pairs.size());
    std::vector<bool> taken(pairs.size(), false);
    LruSet open(workingSet);
    for (std::size_t n = 0; n < pairs.size(); ++n) {
        std::size_t best = pairs.size();
        int bestShared = -1;
        for (std::size_t k = 0; k < pairs.size() && bestShared < 2; ++k) {
            if (taken[k])
                continue;
            const int shared = int(open.holds(pairs[k].first)) + int(open.holds(pairs[k].second));
            if (shared > bestShared) {
                bestShared = shared;
                best = k;
            }
        }
        taken[best] = true;
        open.use(pairs[best].first, pairs[best].second);
        ordered.push_back(std::move(pairs[best]));
    }
    return ordered;
}

}  // namespace fz
