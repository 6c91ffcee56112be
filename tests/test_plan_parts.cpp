// The pure parts of a dataset's plan and run, each against a naive oracle:
// the least-recently-used set, the order pairs are matched in, the working
// set of open images, the coarse shift between frames and the cache of CRSs.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gdal_utils.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include "TestRasters.h"
#include "dataset/CoarseShift.h"
#include "dataset/CrsCache.h"
#include "dataset/LruSet.h"
#include "dataset/PairOrder.h"
#include "dataset/WorkingSet.h"

namespace {

using fztest::TempFolder;
using Uses = std::vector<std::pair<std::size_t, std::size_t>>;

/// A case's description as a test name.
std::string testName(std::string name)
{
    // Test names may hold just letters, digits and underscores, so "tiles 4 x 4" becomes
    // "tiles_4_x_4". The cast matters because isalnum is undefined for a negative char. Two
    // descriptions that differ only in punctuation would collide, so names within a suite must
    // still differ after this.
    std::replace_if(name.begin(), name.end(),
                    [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
    return name;
}

// ---------------------------------------------------------------------------
// The least-recently-used rule, brute force: each entry's time of last use,
// the oldest leaving first. Of a pair, the second is the more recent, as the
// working set pins them.

class NaiveLru {
public:
    // A capacity below 2 is raised to 2, so the pair just used always fits and `use` never drops
    // either of its own images.
    explicit NaiveLru(std::size_t capacity) : capacity(std::max<std::size_t>(capacity, 2)) {}

    bool holds(std::size_t image) const { return lastUse.count(image) > 0; }

    // Returns the images pushed out, oldest first. With a equal to b the one entry is stamped
    // twice and keeps the later time, so it takes one place.
    std::vector<std::size_t> use(std::size_t a, std::size_t b)
    {
        lastUse[a] = ++clock;
        lastUse[b] = ++clock;
        std::vector<std::size_t> gone;
        // Trimming waits until both images are stamped: they then carry the two newest times, and
        // a capacity of at least 2 keeps them. With capacity 3, uses {0,1} and {2,3} give times 1
        // to 4, so image 0 leaves and 1, 2, 3 stay.
        while (lastUse.size() > capacity) {
            // The clock grows at each stamp, so no two entries share a time and the oldest is
            // unique.
            auto oldest = std::min_element(lastUse.begin(), lastUse.end(),
                                           [](auto& x, auto& y) { return x.second < y.second; });
            gone.push_back(oldest->first);
            lastUse.erase(oldest);
        }
        return gone;
    }

    /// Most recently used first.
    std::vector<std::size_t> entries() const
    {
        // Times are negated so that an ascending sort puts the latest use first, the order the set
        // under test is compared in.
        std::vector<std::pair<long, std::size_t>> byTime;
        for (const auto& [image, time] : lastUse)
            byTime.emplace_back(-time, image);
        std::sort(byTime.begin(), byTime.end());
        std::vector<std::size_t> out;
        for (const auto& entry : byTime)
            out.push_back(entry.second);
        return out;
    }

private:
    std::size_t capacity;
    // An image is held exactly when it has a key here; the value is the clock at its last use.
    std::map<std::size_t, long> lastUse;
    long clock = 0;
};

// Pairs may name one image twice, which exercises the single-entry case of `use`. `images` must be
// at least 1, since images - 1 is unsigned and would wrap at 0. The seed is fixed for each case,
// and both sets are fed the same stored list.
Uses randomUses(std::size_t images, std::size_t count, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> pick(0, images - 1);
    Uses uses;
    while (uses.size() < count)
        uses.emplace_back(pick(random), pick(random));
    return uses;
}

// One row of the table: the capacity as passed in, before any raising to 2, and the uses in the
// order they are made.
struct LruCase {
    const char* name;
    std::size_t capacity;
    Uses uses;
};

class LruTable : public ::testing::TestWithParam<LruCase> {};

// Drives the set and the brute-force model in step and compares three things after each use: the
// images pushed out and their order, the entries from newest to oldest, and membership. A wrong
// order stops the case, because later steps would only repeat the divergence.
TEST_P(LruTable, HoldsWhatTheBruteForceRuleHolds)
{
    const LruCase& c = GetParam();
    fz::LruSet set(c.capacity);
    NaiveLru naive(c.capacity);
    for (std::size_t step = 0; step < c.uses.size(); ++step) {
        SCOPED_TRACE("use " + std::to_string(step));
        const auto [a, b] = c.uses[step];
        EXPECT_EQ(set.use(a, b), naive.use(a, b));
        const std::vector<std::size_t> held(set.entries().begin(), set.entries().end());
        ASSERT_EQ(held, naive.entries());
        // 12 covers the image numbers of all the cases, the largest being 11 in the last random
        // one, so absent images are asked about too.
        for (std::size_t image = 0; image < 12; ++image)
            EXPECT_EQ(set.holds(image), naive.holds(image)) << image;
    }
}

// The hand-written rows each aim at one rule. In "a held image used again stays", capacity 4,
// {0,4} pushes out 1 and {5,0} pushes out 2; {6,7} then removes 3 and 4, while image 0, though the
// first ever used, is still held.
INSTANTIATE_TEST_SUITE_P(
    Uses, LruTable,
    ::testing::Values(
        LruCase{"a strip, two at a time", 3, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}},
        LruCase{"pairs of new images, each pushing out the pair before", 3,
                {{0, 1}, {2, 3}, {4, 5}, {1, 4}}},
        LruCase{"one image twice, then a pair", 2, {{0, 0}, {1, 1}, {2, 2}, {1, 2}, {0, 1}}},
        LruCase{"a held image used again stays", 4, {{0, 1}, {2, 3}, {0, 4}, {5, 0}, {6, 7}}},
        LruCase{"a capacity below a pair holds a pair", 0, {{0, 1}, {2, 3}, {3, 1}}},
        LruCase{"random uses, capacity 3", 3, randomUses(8, 200, 1)},
        LruCase{"random uses, capacity 5", 5, randomUses(10, 200, 2)},
        LruCase{"random uses, all held", 12, randomUses(12, 100, 3)}),
    [](const auto& info) { return testName(info.param.name); });

// ---------------------------------------------------------------------------
// The matching order and the working set it is run through.

using Pairs = std::vector<fz::PlannedPair>;

// Builds a plan sorted by first image, then second, which stands for the dataset's own order in
// these tests. The list is taken by value because it is sorted in place. Callers give the smaller
// image first; `imagesOf` relies on that.
Pairs pairsOf(std::vector<std::pair<std::size_t, std::size_t>> list)
{
    std::sort(list.begin(), list.end());
    Pairs pairs;
    for (const auto& [first, second] : list) {
        fz::PlannedPair p;
        p.first = first;
        p.second = second;
        pairs.push_back(p);
    }
    return pairs;
}

/// Images `n` in a row, each overlapping the next `reach`.
Pairs strip(std::size_t n, std::size_t reach)
{
    std::vector<std::pair<std::size_t, std::size_t>> list;
    // The last images have fewer partners, as j also stops at n: strip(10, 2) gives 2 pairs for
    // each of images 0 to 7 and one for image 8, 17 in all.
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j <= i + reach && j < n; ++j)
            list.emplace_back(i, j);
    return pairsOf(list);
}

/// Tiles `columns` x `rows`, row by row, each overlapping its eight neighbours.
Pairs tiles(std::size_t columns, std::size_t rows)
{
    std::vector<std::pair<std::size_t, std::size_t>> list;
    for (std::size_t i = 0; i < columns * rows; ++i)
        for (std::size_t j = i + 1; j < columns * rows; ++j) {
            // The casts come before the subtraction because the differences can be negative and
            // unsigned ones would wrap. In 4 x 4 tiles, 3 and 6 are neighbours (dc -1, dr 1),
            // while 3 and 4 are not (dc -3), although their numbers are consecutive.
            const long dc = long(j % columns) - long(i % columns);
            const long dr = long(j / columns) - long(i / columns);
            if (std::abs(dc) <= 1 && std::abs(dr) <= 1)
                list.emplace_back(i, j);
        }
    return pairsOf(list);
}

/// Two strips, the even images and the odd ones: the dataset's order goes
/// back and forth between them.
Pairs interleaved(std::size_t n)
{
    std::vector<std::pair<std::size_t, std::size_t>> list;
    // Written as i + 2 < n rather than i < n - 2, which would wrap for n below 2.
    for (std::size_t i = 0; i + 2 < n; ++i)
        list.emplace_back(i, i + 2);
    return pairsOf(list);
}

// Image 0 is paired with each other image, so the best a small working set can do is keep 0 and
// replace the partner.
Pairs star(std::size_t n)
{
    std::vector<std::pair<std::size_t, std::size_t>> list;
    for (std::size_t i = 1; i < n; ++i)
        list.emplace_back(0, i);
    return pairsOf(list);
}

// The set drops repeated pairs, and min and max put the smaller image first. The loop ends only if
// `count` distinct pairs exist, at most images * (images - 1) / 2: the layout's 30 of 14 images is
// well under 91.
Pairs randomPairs(std::size_t images, std::size_t count, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> pick(0, images - 1);
    std::set<std::pair<std::size_t, std::size_t>> list;
    while (list.size() < count) {
        const std::size_t a = pick(random), b = pick(random);
        if (a != b)
            list.emplace(std::min(a, b), std::max(a, b));
    }
    return pairsOf({list.begin(), list.end()});
}

// The highest image number plus one, read from `second` alone because it is the larger of each
// pair. It equals the number of images only if the numbers have no gaps, which the load check in
// the order test depends on. No pairs give 0.
std::size_t imagesOf(const Pairs& pairs)
{
    std::size_t n = 0;
    for (const fz::PlannedPair& p : pairs)
        n = std::max(n, p.second + 1);
    return n;
}

/// The greedy rule, brute force: after each pair, of the pairs left, the one
/// with the most images in the LRU set of `workingSet`, the earliest among
/// equals.
std::vector<std::size_t> naiveOrder(const Pairs& pairs, std::size_t workingSet)
{
    NaiveLru open(workingSet);
    std::vector<bool> taken(pairs.size(), false);
    std::vector<std::size_t> order;
    for (std::size_t n = 0; n < pairs.size(); ++n) {
        std::size_t choice = pairs.size();
        // Starts below zero so that a pair sharing no image with the set can still be chosen;
        // otherwise `choice` would stay out of range at the first pair, when the set is empty.
        int most = -1;
        for (std::size_t k = 0; k < pairs.size(); ++k) {
            const int shared = int(open.holds(pairs[k].first)) + int(open.holds(pairs[k].second));
            // The strict comparison keeps the earliest of equally good pairs. With an empty set
            // all score 0, so the order starts at pair 0.
            if (!taken[k] && shared > most) {
                most = shared;
                choice = k;
            }
        }
        taken[choice] = true;
        // The set is updated before the next choice, so each score reflects what would be open
        // after the pairs already ordered.
        open.use(pairs[choice].first, pairs[choice].second);
        order.push_back(choice);
    }
    return order;
}

/// Images loaded when the pairs are matched in `order` through an LRU set of
/// `workingSet`.
std::size_t loadsOf(const Pairs& pairs, const std::vector<std::size_t>& order,
                    std::size_t workingSet)
{
    NaiveLru open(workingSet);
    std::size_t loads = 0;
    for (std::size_t k : order) {
        // Both images are looked up before `use`, which would make them held. Counting them
        // separately is right because the layouts never pair an image with itself.
        loads += !open.holds(pairs[k].first);
        loads += !open.holds(pairs[k].second);
        open.use(pairs[k].first, pairs[k].second);
    }
    return loads;
}

// The identity order 0, 1, 2 and so on. It serves both as the dataset's own order, for counting
// loads, and as what a sorted permutation must equal.
std::vector<std::size_t> planOrder(const Pairs& pairs)
{
    std::vector<std::size_t> order(pairs.size());
    for (std::size_t k = 0; k < order.size(); ++k)
        order[k] = k;
    return order;
}

/// Tiny rasters, one per image of the largest layout, that the working set
/// opens.
class TinyRasters {
public:
    static const std::vector<std::string>& paths()
    {
        // Built on the first call and kept until the program ends, so the tests share one set of
        // files and the folder outlives each working set that opens them.
        static TinyRasters rasters;
        return rasters.files;
    }

private:
    TinyRasters()
    {
        // 20 files cover the largest layout, the 16 tiles of 4 x 4, and the 12 images of the
        // largest drive. Adding a bigger layout means raising this; the load test asserts it.
        for (int i = 0; i < 20; ++i) {
            files.push_back(dir.file(std::to_string(i) + ".tif"));
            fztest::writeRaster(files.back(), {8, 8}, [i](int, int x, int y) {
                return fztest::texture(x, y, 2, 8, std::uint32_t(i + 1));
            });
        }
    }
    TempFolder dir;
    std::vector<std::string> files;
};

struct Layout {
    const char* name;
    Pairs pairs;
};

// Test parameters carry an index into this table, not the layout itself, so a row added here is
// picked up by the instantiation through std::size.
const Layout layouts[] = {
    {"no pairs", {}},
    {"one pair", pairsOf({{0, 1}})},
    {"strip of 10, neighbours within 2", strip(10, 2)},
    {"strip of 12, neighbours within 3", strip(12, 3)},
    {"tiles 4 x 4", tiles(4, 4)},
    {"tiles 6 x 2", tiles(6, 2)},
    {"two interleaved strips", interleaved(12)},
    {"star", star(9)},
    {"random pairs", randomPairs(14, 30, 4)},
};

// The parameter is a layout's index and the working set size; the two accessors unpack it.
class OrderTable
    : public ::testing::TestWithParam<std::tuple<std::size_t, std::size_t>> {
protected:
    const Layout& layout() const { return layouts[std::get<0>(GetParam())]; }
    std::size_t workingSet() const { return std::get<1>(GetParam()); }
};

// First checks that the order is a permutation of the pairs, then that it is the very order the
// brute-force rule gives, and last what it costs in loads.
TEST_P(OrderTable, TakesEveryPairOnceByTheGreedyRule)
{
    const Pairs& pairs = layout().pairs;
    SCOPED_TRACE(std::string(layout().name) + ", working set " + std::to_string(workingSet()));
    const std::vector<std::size_t> order = fz::matchingOrder(pairs, workingSet());
    std::vector<std::size_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, planOrder(pairs));
    if (!order.empty()) {
        // Nothing is open at the start, so all pairs tie and the earliest must win.
        EXPECT_EQ(order[0], 0u);
    }
    EXPECT_EQ(order, naiveOrder(pairs, workingSet()));
    // What the order is for: no more loads than the dataset's own order,
    // and each image once when all fit.
    const std::size_t loads = loadsOf(pairs, order, workingSet());
    EXPECT_LE(loads, loadsOf(pairs, planOrder(pairs), workingSet()));
    // When all the images fit, nothing is ever pushed out and each image is loaded just once, at
    // its first pair.
    if (workingSet() >= imagesOf(pairs)) {
        EXPECT_EQ(loads, imagesOf(pairs));
    }
}

TEST_P(OrderTable, WorkingSetLoadsWhatTheOrderCounted)
{
    // Pairs admitted one at a time, as a run with one thread does: the
    // working set holds what the order's own LRU set holds, so the order
    // saves the loads it was chosen for.
    const Pairs& pairs = layout().pairs;
    SCOPED_TRACE(std::string(layout().name) + ", working set " + std::to_string(workingSet()));
    const std::vector<std::string>& paths = TinyRasters::paths();
    ASSERT_LE(imagesOf(pairs), paths.size());
    const std::vector<std::size_t> order = fz::matchingOrder(pairs, workingSet());
    // The working set and a plain LRU set of the same size run side by side. The working set can
    // only keep step if each pair is loaded and unpinned before the next is pinned.
    fz::WorkingSet images(paths, 1, workingSet());
    fz::LruSet expected(workingSet());
    std::size_t loads = 0;
    for (std::size_t k : order) {
        const fz::PlannedPair& p = pairs[k];
        // Must hold at each pair: the earlier images are all open and unpinned by now, so any of
        // them can be closed to make room.
        ASSERT_TRUE(images.canPin(p.first, p.second)) << "pair " << k;
        std::vector<std::size_t> toLoad;
        images.pin(p.first, p.second, toLoad);
        loads += toLoad.size();
        for (std::size_t raster : toLoad)
            images.install(raster, fz::WorkingSet::load(paths[raster], 1));
        ASSERT_TRUE(images.isOpen(p.first) && images.isOpen(p.second)) << "pair " << k;
        // Checked while the pair is still pinned, when the set is at its fullest. A size below 2
        // would count as 2.
        EXPECT_LE(images.residentCount(), std::max<std::size_t>(workingSet(), 2));
        images.unpin(p.first, p.second);
        expected.use(p.first, p.second);
        // Compares all the rasters, not just the pair's, so an image closed too early or kept too
        // long shows at the step where it happens.
        for (std::size_t raster = 0; raster < paths.size(); ++raster)
            ASSERT_EQ(images.isOpen(raster), expected.holds(raster))
                << "raster " << raster << " after pair " << k;
    }
    EXPECT_EQ(loads, loadsOf(pairs, order, workingSet()));
}

// Nine layouts by five sizes, 45 cases. Size 2 leaves room for the current pair alone, while 64
// exceeds the images of any layout and so reaches the check that each image loads once.
INSTANTIATE_TEST_SUITE_P(
    Layouts, OrderTable,
    ::testing::Combine(::testing::Range<std::size_t>(0, std::size(layouts)),
                       ::testing::Values<std::size_t>(2, 3, 4, 6, 64)),
    [](const auto& info) {
        return testName(layouts[std::get<0>(info.param)].name) + "_" +
               std::to_string(std::get<1>(info.param));
    });

TEST(MatchingOrder, FollowsOneStripThenTheOther)
{
    // (0,2) (1,3) (2,4) (3,5) (4,6) (5,7): with room for one pair, the even
    // strip first, then the odd one; 8 loads instead of the dataset order's 12.
    const Pairs pairs = interleaved(8);
    const std::vector<std::size_t> order = fz::matchingOrder(pairs, 2);
    // After pair 0 the set holds 0 and 2, so pair 2, (2,4), shares an image, then pair 4, (4,6).
    // Nothing left shares 4 or 6, so the earliest, pair 1, is next, followed by 3 and 5. Loads are
    // 2+1+1 for each strip.
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 2, 4, 1, 3, 5}));
    EXPECT_EQ(loadsOf(pairs, order, 2), 8u);
    // In the dataset's order no pair shares an image with the one before it, so all six pairs load
    // two.
    EXPECT_EQ(loadsOf(pairs, planOrder(pairs), 2), 12u);
}

// ---------------------------------------------------------------------------
// The working set on its own, driven as a scheduler with several pairs in
// flight drives it, against a brute-force model of its rule: open and
// loading images count against the bound, pinned ones stay, the others
// leave least recently used first.

class NaiveWorkingSet {
public:
    // A loading image takes up room like an open one but cannot be closed, which is why two states
    // would not do.
    enum class State { closed, loading, open };

    NaiveWorkingSet(std::size_t images, std::size_t capacity)
        : state(images, State::closed), pins(images, 0), lastUse(images, 0),
          capacity(std::max<std::size_t>(capacity, 2))
    {
    }

    std::size_t resident() const
    {
        return std::size_t(std::count_if(state.begin(), state.end(),
                                         [](State s) { return s != State::closed; }));
    }

    // Tells whether the pair fits once all that may be closed is closed. At capacity 3 with 1 and
    // 2 pinned and 0 open and free, (2,3) fits as 3+1 <= 3+1, while (3,4) does not as 3+2 > 3+1.
    // (0,3) does not fit either: 0 belongs to the pair and cannot be closed for it.
    bool canPin(std::size_t a, std::size_t b) const
    {
        std::size_t fresh = state[a] == State::closed;
        fresh += b != a && state[b] == State::closed;
        std::size_t freeable = 0;
        for (std::size_t i = 0; i < state.size(); ++i)
            freeable += evictable(i, a, b);
        // Both sides are sums, so there is no unsigned subtraction that could wrap.
        return resident() + fresh <= capacity + freeable;
    }

    /// The images to load, and those closed to make room.
    std::pair<std::vector<std::size_t>, std::vector<std::size_t>> pin(std::size_t a,
                                                                      std::size_t b)
    {
        std::vector<std::size_t> toLoad, closed;
        // An image paired with itself is handled once, so it gets one pin; `unpin` mirrors this.
        for (std::size_t i : a == b ? std::vector<std::size_t>{a} : std::vector<std::size_t>{a, b}) {
            if (state[i] == State::closed) {
                if (resident() >= capacity) {
                    // Relies on `canPin` having returned true for the same pair: then a candidate
                    // exists and `oldest` is set. Passing both a and b to `evictable` keeps room
                    // for one from being made by closing the other.
                    std::optional<std::size_t> oldest;
                    for (std::size_t j = 0; j < state.size(); ++j)
                        if (evictable(j, a, b) && (!oldest || lastUse[j] < lastUse[*oldest]))
                            oldest = j;
                    state[*oldest] = State::closed;
                    closed.push_back(*oldest);
                }
                state[i] = State::loading;
                toLoad.push_back(i);
            }
            // Also reached for an image that is open or still loading: it gains a pin and a new
            // time but is not listed for loading again.
            ++pins[i];
            // Recency is set when an image is pinned; `unpin` leaves it alone, so a long-held
            // image may be the first to go once released.
            lastUse[i] = ++clock;
        }
        return {toLoad, closed};
    }

    void unpin(std::size_t a, std::size_t b)
    {
        --pins[a];
        if (b != a)
            --pins[b];
    }

    // A failed load returns the image to closed, which frees its room, but its pins stay until the
    // pairs holding it are unpinned. Pinning it again lists it for loading again.
    void install(std::size_t i, bool loaded) { state[i] = loaded ? State::open : State::closed; }

    std::vector<State> state;

private:
    // Being unpinned is not enough: an image whose pair was released before its load finished must
    // stay until it is installed.
    bool evictable(std::size_t i, std::size_t a, std::size_t b) const
    {
        return state[i] == State::open && pins[i] == 0 && i != a && i != b;
    }

    std::vector<int> pins;
    std::vector<long> lastUse;
    long clock = 0;
    std::size_t capacity;
};

struct DriveCase {
    std::size_t images, capacity;
    std::uint32_t seed;
};

class WorkingSetDrive : public ::testing::TestWithParam<DriveCase> {};

// Random steps pin a pair, release one or finish a load, in any interleaving, so releases can come
// before loads finish and loads finish out of order. After each step that changes something, both
// sides must agree on the count and on each image's state.
TEST_P(WorkingSetDrive, FollowsTheBruteForceRule)
{
    const DriveCase& c = GetParam();
    std::vector<std::string> paths(TinyRasters::paths().begin(),
                                   TinyRasters::paths().begin() + long(c.images));
    // One raster that no longer opens: its loads fail.
    paths.back() += ".gone";
    fz::WorkingSet images(paths, 1, c.capacity);
    NaiveWorkingSet naive(c.images, c.capacity);
    std::mt19937 random(c.seed);
    std::uniform_int_distribution<std::size_t> pick(0, c.images - 1);
    Uses pinned;
    std::vector<std::size_t> loading;
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const int what = int(random() % 3);
        // A step with nothing to release or to finish changes nothing and just repeats the checks
        // below.
        if (what == 0) {
            const std::size_t a = pick(random), b = pick(random);
            ASSERT_EQ(images.canPin(a, b), naive.canPin(a, b)) << a << ", " << b;
            // Pinning is allowed only after `canPin` says yes; a refused pair changes nothing, so
            // the checks can be skipped.
            if (!images.canPin(a, b))
                continue;
            std::vector<std::size_t> toLoad;
            images.pin(a, b, toLoad);
            const auto [expectedLoads, expectedClosed] = naive.pin(a, b);
            ASSERT_EQ(toLoad, expectedLoads) << a << ", " << b;
            // The images closed for room are never a or b, so they must be gone as soon as `pin`
            // returns.
            for (std::size_t i : expectedClosed)
                EXPECT_EQ(images.image(i), nullptr) << i;
            pinned.emplace_back(a, b);
            // An image appears here at most once: it is added only when it goes from closed to
            // loading and is removed when installed.
            loading.insert(loading.end(), toLoad.begin(), toLoad.end());
        } else if (what == 1 && !pinned.empty()) {
            const std::size_t k = random() % pinned.size();
            images.unpin(pinned[k].first, pinned[k].second);
            naive.unpin(pinned[k].first, pinned[k].second);
            pinned.erase(pinned.begin() + long(k));
        } else if (what == 2 && !loading.empty()) {
            const std::size_t k = random() % loading.size();
            const std::size_t i = loading[k];
            loading.erase(loading.begin() + long(k));
            fz::ImageHandle image = fz::WorkingSet::load(paths[i], 1);
            // Done before the move, while `image` still tells whether the load succeeded.
            naive.install(i, image != nullptr);
            images.install(i, std::move(image));
        }
        ASSERT_EQ(images.residentCount(), naive.resident());
        ASSERT_LE(images.residentCount(), std::max<std::size_t>(c.capacity, 2));
        for (std::size_t i = 0; i < c.images; ++i) {
            const bool open = naive.state[i] == NaiveWorkingSet::State::open;
            ASSERT_EQ(images.isOpen(i), open) << "image " << i;
            ASSERT_EQ(images.image(i) != nullptr, open) << "image " << i;
        }
    }
}

// Capacity 0 checks the raising to 2, and 12 images with room for 3 make refusals and closings
// frequent.
INSTANTIATE_TEST_SUITE_P(Drives, WorkingSetDrive,
                         ::testing::Values(DriveCase{4, 2, 1}, DriveCase{6, 3, 2},
                                           DriveCase{8, 4, 3}, DriveCase{8, 5, 4},
                                           DriveCase{5, 0, 5}, DriveCase{12, 3, 6}));

TEST(WorkingSet, LoadingImagesCountAndPinnedOnesStay)
{
    const std::vector<std::string>& paths = TinyRasters::paths();
    fz::WorkingSet images(paths, 1, 3);
    std::vector<std::size_t> toLoad;
    images.pin(0, 1, toLoad);
    EXPECT_EQ(toLoad, (std::vector<std::size_t>{0, 1}));
    images.unpin(0, 1);
    // Still loading: they cannot be closed to make room.
    EXPECT_TRUE(images.canPin(1, 2));
    // Images 0 and 1 take two of the three places while loading, and neither can be closed though
    // unpinned: 2+2 is more than 3.
    EXPECT_FALSE(images.canPin(2, 3));
    for (std::size_t i : toLoad)
        images.install(i, fz::WorkingSet::load(paths[i], 1));
    // The list is reused, so it is emptied for the comparison to see this call's loads alone.
    toLoad.clear();
    images.pin(1, 2, toLoad);
    EXPECT_EQ(toLoad, (std::vector<std::size_t>{2}));
    images.install(2, fz::WorkingSet::load(paths[2], 1));
    // 1 and 2 pinned, 0 open and free: room for one new image, not two.
    EXPECT_TRUE(images.canPin(2, 3));
    EXPECT_FALSE(images.canPin(3, 4));
    EXPECT_FALSE(images.canPin(0, 3));
    toLoad.clear();
    images.pin(2, 3, toLoad);
    EXPECT_EQ(toLoad, (std::vector<std::size_t>{3}));
    EXPECT_FALSE(images.isOpen(0));
    EXPECT_TRUE(images.isOpen(1) && images.isOpen(2));
    EXPECT_EQ(images.residentCount(), 3u);
    // A load that fails gives its room back.
    images.install(3, nullptr);
    EXPECT_FALSE(images.isOpen(3));
    EXPECT_EQ(images.residentCount(), 2u);
    // A pair is unpinned as a whole even when one of its loads failed; image 2 stays pinned by the
    // other pair until the next line.
    images.unpin(2, 3);
    images.unpin(1, 2);
    // 1 and 2 are open and free, so two new images fit: 2+2 <= 3+2.
    EXPECT_TRUE(images.canPin(4, 5));
}

// ---------------------------------------------------------------------------
// The coarse shift.

/// A frame cut from the tests' texture: `width` x `height` pixels whose
/// corner lies at (x, y) of the plane.
struct Frame {
    int width, height, x, y;
    // Frames with the same seed are cut from one plane and can be matched; another seed gives
    // another plane.
    std::uint32_t seed = 1;
    bool flat = false;
};

fz::RasterInfo writeFrame(const TempFolder& dir, const std::string& name, const Frame& f)
{
    fz::RasterInfo info;
    info.path = dir.file(name + ".tif");
    info.width = f.width;
    info.height = f.height;
    // Pixel (x, y) of the frame shows the plane at (x + f.x, y + f.y), so frames with different
    // corners show the same features at shifted positions.
    fztest::writeRaster(info.path, {f.width, f.height}, [&f](int, int x, int y) {
        return f.flat ? 100.0 : fztest::texture(x + f.x, y + f.y, 2, 32, f.seed);
    });
    return info;
}

struct ShiftCase {
    const char* name;
    Frame first, second;
    // When false, the other frame's offset is not checked and the search must simply report that
    // it found none.
    bool found;
    /// How far the shift may be from the frames' offset, in pixels.
    double tolerance = 0;
};

class CoarseShiftTable : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(CoarseShiftTable, FindsTheFramesOffsetOrNone)
{
    const ShiftCase& c = GetParam();
    TempFolder dir;
    const fz::RasterInfo first = writeFrame(dir, "first", c.first);
    const fz::RasterInfo second = writeFrame(dir, "second", c.second);
    double dx = 0, dy = 0;
    fz::CoarseShift shift;
    ASSERT_EQ(shift.find(first, second, dx, dy), c.found) << dx << ", " << dy;
    if (c.found) {
        // A plane point at column x of the first frame lies at x + first.x - second.x in the
        // second, hence the sign: corners at 40 and 0 give dx = 40. A tolerance of 0 demands the
        // exact value.
        EXPECT_NEAR(dx, c.first.x - c.second.x, c.tolerance);
        EXPECT_NEAR(dy, c.first.y - c.second.y, c.tolerance);
    }
}

// At half size the offset (64, -38) becomes the whole (32, -19) and must come back exactly, while
// (37, -21) becomes (18.5, -10.5), so that case allows one pixel. In "by more than half a frame"
// 130 of 300 columns still overlap; in "frames apart" none do.
INSTANTIATE_TEST_SUITE_P(
    Frames, CoarseShiftTable,
    ::testing::Values(
        ShiftCase{"the same frame", {300, 240, 0, 0}, {300, 240, 0, 0}, true},
        ShiftCase{"right and down", {320, 256, 40, 25}, {320, 256, 0, 0}, true},
        ShiftCase{"left and up", {320, 256, 0, 0}, {320, 256, 57, 33}, true},
        ShiftCase{"by more than half a frame", {300, 200, 170, 0}, {300, 200, 0, 0}, true},
        ShiftCase{"frames of different shapes", {200, 300, 10, 60}, {360, 180, 0, 0}, true},
        ShiftCase{"down-scaled by 2", {900, 500, 64, -38}, {900, 500, 0, 0}, true},
        ShiftCase{"down-scaled by 2, odd offset", {900, 500, 37, -21}, {900, 500, 0, 0}, true,
                  1},
        ShiftCase{"frames apart", {300, 240, 2000, 0}, {300, 240, 0, 0}, false},
        ShiftCase{"another scene", {300, 240, 0, 0}, {300, 240, 20, 10, 7}, false},
        ShiftCase{"a flat frame", {300, 240, 0, 0}, {300, 240, 20, 10, 1, true}, false},
        ShiftCase{"too small to correlate", {6, 6, 0, 0}, {300, 240, 0, 0}, false}),
    [](const auto& info) { return testName(info.param.name); });

TEST(CoarseShift, NoneWhenARasterCannotBeRead)
{
    TempFolder dir;
    const fz::RasterInfo first = writeFrame(dir, "first", {300, 240, 0, 0});
    // Both bad rasters copy the size of the good one, so it is the reading of the file that fails
    // and not a size check.
    fz::RasterInfo missing = first;
    missing.path = dir.file("missing.tif");
    fz::RasterInfo text = first;
    text.path = dir.file("text.tif");
    fztest::writeText(text.path, "not a raster\n");
    fz::CoarseShift shift;
    double dx = 0, dy = 0;
    EXPECT_FALSE(shift.find(first, missing, dx, dy));
    EXPECT_FALSE(shift.find(missing, first, dx, dy));
    EXPECT_FALSE(shift.find(text, first, dx, dy));
    // The readable one's read kept does not stand in for the others.
    EXPECT_TRUE(shift.find(first, first, dx, dy));
    // Asked again right after a success with `first`, in the other position, so a failure must
    // hold whatever was read before.
    EXPECT_FALSE(shift.find(first, text, dx, dy));
}

TEST(CoarseShift, KeptReadsAreThoseOfThePairAsked)
{
    // One small frame paired with rasters of three sizes, so that it is read
    // at three factors: each pair's shift is what a fresh instance finds.
    TempFolder dir;
    const fz::RasterInfo small = writeFrame(dir, "small", {100, 100, 40, 30});
    const fz::RasterInfo wide2 = writeFrame(dir, "wide2", {600, 100, 0, 0});
    // A raster down-scaled by 3 that no longer reads, after the small one
    // was read for it.
    fz::RasterInfo broken3 = small;
    broken3.path = dir.file("broken3.tif");
    broken3.width = 1100;
    const fz::RasterInfo other2 = writeFrame(dir, "other2", {600, 120, 0, 0});
    // The small frame is needed for `broken3` between two partners of the same width, and the last
    // pair swaps the roles, so a read kept for one pair is put to the test by the next.
    const std::pair<const fz::RasterInfo*, const fz::RasterInfo*> sequence[] = {
        {&wide2, &small}, {&small, &broken3}, {&small, &other2}, {&other2, &small}};
    fz::CoarseShift kept;
    for (const auto& [a, b] : sequence) {
        SCOPED_TRACE(a->path + " with " + b->path);
        double dx = 0, dy = 0, freshX = 0, freshY = 0;
        const bool found = kept.find(*a, *b, dx, dy);
        fz::CoarseShift fresh;
        ASSERT_EQ(found, fresh.find(*a, *b, freshX, freshY));
        if (found) {
            // Exact equality is meant: the same pixels must give the same numbers whether the
            // instance is new or has served other pairs.
            EXPECT_EQ(dx, freshX);
            EXPECT_EQ(dy, freshY);
        }
    }
    double dx = 0, dy = 0;
    ASSERT_TRUE(kept.find(small, other2, dx, dy));
    EXPECT_EQ(dx, 40);
    EXPECT_EQ(dy, 30);
}

const char* const realRaster = "/usr/lib/R/site-library/rgdal/pictures/SP27GTIF.TIF";

/// Cuts the window (x, y, width, height) of `from` into `to`, as GeoTIFF.
fz::RasterInfo cut(const std::string& from, const std::string& to, int x, int y, int width,
                   int height)
{
    GDALAllRegister();
    GDALDatasetH source = GDALOpen(from.c_str(), GA_ReadOnly);
    EXPECT_NE(source, nullptr) << from;
    const std::string window[] = {std::to_string(x), std::to_string(y), std::to_string(width),
                                  std::to_string(height)};
    // The list must end in null, and its pointers lead into `window`, which has to live until the
    // options are made. The window is copied without resampling, so offsets between two cuts are
    // whole pixels.
    const char* argv[] = {"-of", "GTiff", "-srcwin", window[0].c_str(), window[1].c_str(),
                          window[2].c_str(), window[3].c_str(), nullptr};
    GDALTranslateOptions* options = GDALTranslateOptionsNew(const_cast<char**>(argv), nullptr);
    GDALDatasetH made = GDALTranslate(to.c_str(), source, options, nullptr);
    EXPECT_NE(made, nullptr) << to;
    GDALTranslateOptionsFree(options);
    // Closing is what completes the file on disk, so it has to happen before the caller opens the
    // cut.
    if (made != nullptr)
        GDALClose(made);
    GDALClose(source);
    fz::RasterInfo info;
    info.path = to;
    info.width = width;
    info.height = height;
    return info;
}

TEST(CoarseShift, FindsTheWholeOffsetBetweenCutsOfARealMap)
{
    if (!std::filesystem::exists(realRaster))
        GTEST_SKIP() << realRaster << " is not installed (package r-cran-rgdal)";
    struct Cuts {
        // Each is x, y, width and height in the map. The last row's offset, (-98, -228), is even,
        // so it stays whole when halved and can be required exactly.
        std::array<int, 4> first, second;
    };
    // The map is 699 x 929; the last pair is down-scaled by 2.
    const Cuts table[] = {
        {{0, 0, 400, 400}, {37, 53, 400, 400}},
        {{120, 300, 450, 380}, {0, 250, 450, 380}},
        {{250, 500, 300, 300}, {300, 380, 320, 280}},
        {{0, 0, 600, 700}, {98, 228, 600, 700}},
    };
    TempFolder dir;
    for (const Cuts& c : table) {
        // The corners of both cuts go into the name, which keeps the rows' files apart in the
        // shared folder.
        const std::string name = std::to_string(c.first[0]) + "_" + std::to_string(c.first[1]) +
                                 "_with_" + std::to_string(c.second[0]) + "_" +
                                 std::to_string(c.second[1]);
        SCOPED_TRACE(name);
        const fz::RasterInfo a = cut(realRaster, dir.file(name + "_a.tif"), c.first[0],
                                     c.first[1], c.first[2], c.first[3]);
        const fz::RasterInfo b = cut(realRaster, dir.file(name + "_b.tif"), c.second[0],
                                     c.second[1], c.second[2], c.second[3]);
        fz::CoarseShift shift;
        double dx = 0, dy = 0;
        ASSERT_TRUE(shift.find(a, b, dx, dy));
        EXPECT_EQ(dx, c.first[0] - c.second[0]);
        EXPECT_EQ(dy, c.first[1] - c.second[1]);
    }
}

// ---------------------------------------------------------------------------
// The CRS cache.

std::string wktOf(const char* definition, const char* format = "WKT1")
{
    OGRSpatialReference srs;
    // A definition that cannot be resolved gives an empty string, which the test below reads as
    // "not known here".
    if (srs.SetFromUserInput(definition) != OGRERR_NONE)
        return {};
    const std::string formatOption = std::string("FORMAT=") + format;
    const char* const exportOptions[] = {formatOption.c_str(), nullptr};
    char* text = nullptr;
    srs.exportToWkt(&text, exportOptions);
    std::string wkt = text == nullptr ? "" : text;
    // The text was allocated by GDAL and has to be released with its own function, once copied.
    CPLFree(text);
    return wkt;
}

// `between` gives null in two situations that `ok` tells apart: no conversion is needed (true), or
// one is needed and cannot be made (false). The table covers both, along with equal CRSs in the
// same and in different text.
TEST(CrsCache, OneTransformationPerPairOfCrssAndNoneThatCannotBeMade)
{
    const std::string mars = wktOf("IAU_2015:49900");
    const std::string crss[] = {
        wktOf("EPSG:32633"),           // 0
        wktOf("EPSG:32633"),           // 1: the same text
        wktOf("EPSG:32633", "WKT2"),   // 2: the same CRS written otherwise
        wktOf("EPSG:4326"),            // 3
        "LOCAL_CS[\"site grid\",UNIT[\"metre\",1]]",  // 4: no datum to convert through
        "",                            // 5: none
        mars,                          // 6: another body
    };
    std::vector<fz::RasterInfo> rasters;
    for (const std::string& crs : crss) {
        fz::RasterInfo r;
        r.crs = crs;
        rasters.push_back(r);
    }
    fz::CrsCache cache(rasters);
    struct Case {
        std::size_t from, to;
        bool transform, ok;
    };
    // A raster without a CRS counts as needing no conversion, and the local CRS is fine with
    // itself but with no other. If the Mars code is unknown, raster 6 has an empty CRS and behaves
    // like raster 5, so the expected `ok` follows mars.empty().
    const Case table[] = {
        {0, 0, false, true}, {0, 1, false, true}, {0, 2, false, true}, {2, 1, false, true},
        {0, 3, true, true},  {3, 0, true, true},  {1, 3, true, true},  {2, 3, true, true},
        {4, 4, false, true}, {4, 0, false, false}, {3, 4, false, false},
        {5, 0, false, true}, {0, 5, false, true},
        {6, 3, false, mars.empty()}, {3, 6, false, mars.empty()},
    };
    // The second round asks for pairs already answered, so the remembered answers, refusals
    // included, must equal the first ones.
    for (int round = 0; round < 2; ++round)
        for (const Case& c : table) {
            SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to) + ", round " +
                         std::to_string(round));
            // Starts as the opposite of what is expected, so a call that leaves `ok` untouched
            // fails the check.
            bool ok = !c.ok;
            const OGRCoordinateTransformation* t = cache.between(c.from, c.to, ok);
            EXPECT_EQ(t != nullptr, c.transform);
            EXPECT_EQ(ok, c.ok);
        }
    bool ok = false;
    OGRCoordinateTransformation* utmToDegrees = cache.between(0, 3, ok);
    ASSERT_NE(utmToDegrees, nullptr);
    // Rasters whose CRS reads the same share one transformation; the way
    // back is another.
    EXPECT_EQ(cache.between(1, 3, ok), utmToDegrees);
    EXPECT_NE(cache.between(3, 0, ok), utmToDegrees);
    double x = 500000, y = 5000000;
    ASSERT_TRUE(utmToDegrees->Transform(1, &x, &y));
    // Easting 500000 is the central meridian of UTM zone 33, 15 degrees east. The longitude is
    // expected in x, although EPSG:4326 itself lists latitude first.
    EXPECT_NEAR(x, 15, 1e-9);
    EXPECT_NEAR(y, 45.153, 0.001);
    // Transform works in place, so x and y hold the degrees from the first call and the way back
    // must return the starting point to within a millimetre.
    cache.between(3, 0, ok)->Transform(1, &x, &y);
    EXPECT_NEAR(x, 500000, 1e-3);
    EXPECT_NEAR(y, 5000000, 1e-3);
}

}  // namespace
