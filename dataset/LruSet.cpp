/*
 * Keeps image numbers in a list ordered by recency: use moves its pair to the front, then trims
 * the back.
 */
#include "dataset/LruSet.h"

#include <algorithm>

namespace fz {

LruSet::LruSet(std::size_t capacity) : capacity(std::max<std::size_t>(capacity, 2)) {}

bool LruSet::holds(std::size_t image) const
{
    return std::find(order.begin(), order.end(), image) != order.end();
}

std::vector<std::size_t> LruSet::use(std::size_t a, std::size_t b)
{
    for (std::size_t image : {a, b}) {
        // Removing first keeps an image from being listed twice, so the list's size counts
        // distinct images.
        order.remove(image);
        order.push_front(image);
    }
    std::vector<std::size_t> gone;
    while (order.size() > capacity) {
        gone.push_back(order.back());
        order.pop_back();
    }
    return gone;
}

}  // namespace fz
