#include "dataset/PairOrder.h"

#include <algorithm>

#include "dataset/LruSet.h"

namespace fz {

namespace {

/// The pairs not yet ordered, reachable through the images they name, so
/// that each step looks only at the pairs of the images in the working set.
class PairsLeft {
public:
    explicit PairsLeft(const std::vector<PlannedPair>& pairs) : taken(pairs.size(), false)
    {
        for (std::size_t k = 0; k < pairs.size(); ++k) {
            const std::size_t most = std::max(pairs[k].first, pairs[k].second);
            if (most >= ofImage.size())
                ofImage.resize(most + 1);
            ofImage[pairs[k].first].push_back(k);
            if (pairs[k].second != pairs[k].first)
                ofImage[pairs[k].second].push_back(k);
        }
    }

    /// The pair with the most images in `open`, the earliest among equals.
    std::size_t best(const std::vector<PlannedPair>& pairs, const LruSet& open)
    {
        std::size_t choice = pairs.size();
        int most = 0;
        for (std::size_t image : open.entries()) {
            std::vector<std::size_t>& list = image < ofImage.size() ? ofImage[image] : none;
            // Drop the pairs taken since the list was last looked at.
            list.erase(std::remove_if(list.begin(), list.end(),
                                      [this](std::size_t k) { return taken[k]; }),
                       list.end());
            for (std::size_t k : list) {
                const int shared =
                    int(open.holds(pairs[k].first)) + int(open.holds(pairs[k].second));
                if (shared > most || (shared == most && k < choice)) {
                    most = shared;
                    choice = k;
                }
            }
        }
        if (choice == pairs.size()) {
            while (taken[firstLeft])
                ++firstLeft;
            choice = firstLeft;
        }
        taken[choice] = true;
        return choice;
    }

private:
    std::vector<bool> taken;
    std::vector<std::vector<std::size_t>> ofImage;
    std::vector<std::size_t> none;
    std::size_t firstLeft = 0;
};

}  // namespace

std::vector<std::size_t> matchingOrder(const std::vector<PlannedPair>& pairs,
                                       std::size_t workingSet)
{
    std::vector<std::size_t> order;
    order.reserve(pairs.size());
    PairsLeft left(pairs);
    LruSet open(std::max<std::size_t>(workingSet, 2));
    for (std::size_t n = 0; n < pairs.size(); ++n) {
        const std::size_t next = left.best(pairs, open);
        open.use(pairs[next].first, pairs[next].second);
        order.push_back(next);
    }
    return order;
}

}  // namespace fz
