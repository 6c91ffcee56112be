// The images a bounded working set holds, the least recently used leaving
// first: the one rule both the pair order and the image manager's working set
// follow.
#ifndef FZ_DATASET_LRU_SET_H
#define FZ_DATASET_LRU_SET_H

#include <cstddef>
#include <list>
#include <vector>

namespace fz {

class LruSet {
public:
    /// Holds at most `capacity` entries (at least 2, one pair).
    explicit LruSet(std::size_t capacity);

    bool holds(std::size_t image) const;
    /// Makes `a` and then `b` the most recently used, adding them, as the
    /// working set pins a pair; returns the entries that had to leave.
    std::vector<std::size_t> use(std::size_t a, std::size_t b);
    /// The entries held, most recently used first.
    const std::list<std::size_t>& entries() const { return order; }

private:
    std::size_t capacity;
    std::list<std::size_t> order;
};

}  // namespace fz

#endif
