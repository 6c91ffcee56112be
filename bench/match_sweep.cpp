/*
 * Checks the pyramid matcher against two references on random pairs: the exhaustive matcher's
 * peak, and the plain OpenCV sequence it must equal exactly. Each combination of scene set and
 * search size is one job, which a small pool of threads takes from an atomic counter. A job makes
 * its own matchers and generator and writes only its own result slot, so the threads share nothing
 * but read-only scenes and that counter, and the figures do not depend on scheduling. The table is
 * meant to be printed after a sweep that succeeded.
 */
#include "match_sweep.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <random>
#include <thread>

#include "match_baselines.h"

namespace fz::bench {

namespace {

/// The sweep is untimed; a few threads shorten it without taking the machine.
constexpr unsigned maxThreads = 8;

// The result starts zeroed, so a match that leaves it untouched reads as coefficient 0, which the
// sweep counts as ended early.
MATCH_POINT matchOnce(CFZImageBlockMatch* matcher, const MatchPair& pair)
{
    MATCH_POINT result{};
    matcher->match(pair.templ.get(), pair.search.get(), result, false);
    return result;
}

// Tests each axis by itself, not the distance: a miss of (0.9, 0.9) passes, while exactly 1 in
// either axis counts as off.
bool offBy1(double x, double y, const MATCH_POINT& peak)
{
    return std::abs(x - peak.x) >= 1 || std::abs(y - peak.y) >= 1;
}

// An empty sample gives 0 instead of dividing by zero.
double percent(int part, int whole) { return whole > 0 ? 100.0 * part / whole : 0.0; }

/// One scene set at one search size.
bool sweepOne(const SceneSet& set, int searchSize, int count, double threshold,
              SweepResult& result)
{
    result = SweepResult{};
    result.texture = set.texture;
    result.searchSize = searchSize;
    const MatcherPtr exhaustive = makeMatcher(templateMatcher);
    const MatcherPtr pyramid = makeMatcher(pyramidMatcher);
    if (!exhaustive || !pyramid)
        return false;
    // The plain sequence below gets the same threshold; otherwise the two could stop at different
    // levels and the exact comparison would fail.
    pyramid->setThreshold(threshold);
    // Seeds apart from the timed pairs', so the sweep is a sample of its own.
    std::mt19937 random(104729u + unsigned(searchSize) * 31u + unsigned(set.texture));
    for (int k = 0; k < count; ++k) {
        const MatchPair pair = randomPair(set.scenes, searchSize, random);
        if (!pair.search || !pair.templ) {
            std::fprintf(stderr, "no memory for the sweep's windows\n");
            return false;
        }
        const MATCH_POINT peak = matchOnce(exhaustive.get(), pair);
        const MATCH_POINT ours = matchOnce(pyramid.get(), pair);
        Peak plain;
        if (!plainPyramidMatch(pair.search->getImage(), pair.templ->getImage(), threshold,
                               plain)) {
            std::fprintf(stderr, "%s, %d x %d, template at (%d, %d): a plain sub-window leaves "
                                 "its level\n",
                         textureName(set.texture), searchSize, searchSize, pair.offsetX,
                         pair.offsetY);
            return false;
        }
        // The plain sequence reports search window pixels while the matchers report scene pixels,
        // so this must come before the comparison: 62 in a window whose left edge is at 100
        // becomes 162.
        pair.search->localToGlobal(plain.x, plain.y);
        // Deliberately exact, with no tolerance: one differing bit of position or score ends this
        // job. Past this point both sides hold equal values, so pyramidOff and plainOff rise
        // together.
        if (ours.x != plain.x || ours.y != plain.y || ours.coefficient != plain.coefficient) {
            std::fprintf(stderr,
                         "%s, %d x %d, template at (%d, %d): pyramid matcher (%.2f, %.2f) "
                         "%.9f, plain sequence (%.2f, %.2f) %.9f\n",
                         textureName(set.texture), searchSize, searchSize, pair.offsetX,
                         pair.offsetY, ours.x, ours.y, ours.coefficient, plain.x, plain.y,
                         plain.coefficient);
            return false;
        }
        ++result.pairs;
        // An exact test works because the true centres are whole numbers: the template's half side
        // is 32.
        result.exhaustiveOffTruth += peak.x != pair.trueX || peak.y != pair.trueY;
        result.pyramidOff += offBy1(ours.x, ours.y, peak);
        result.plainOff += offBy1(plain.x, plain.y, peak);
        // Coefficient 0 means the threshold rejected the match at some level. Such a pair is kept
        // out of fullSearchOff and worstMiss, since its position may belong to a coarser level.
        if (ours.coefficient == 0) {
            ++result.endedEarly;
        } else if (offBy1(ours.x, ours.y, peak)) {
            ++result.fullSearchOff;
            result.worstMiss =
                std::max(result.worstMiss, std::hypot(ours.x - peak.x, ours.y - peak.y));
        }
    }
    return true;
}

}  // namespace

bool sweepPyramid(const std::vector<SceneSet>& sets, const std::vector<int>& searchSizes,
                  int count, double threshold, std::vector<SweepResult>& results)
{
    // Sized before any thread starts and never resized after, so references to the slots stay
    // valid.
    results.assign(sets.size() * searchSizes.size(), SweepResult{});
    // Holds char because vector<bool> packs its flags into shared words, and threads writing
    // neighbouring flags would race.
    std::vector<char> done(results.size(), 0);
    std::atomic<size_t> next{0};
    const auto work = [&] {
        // The largest windows first, so that no thread starts one last.
        for (size_t job; (job = next++) < results.size();) {
            // With 2 sets and sizes {128, 256}, jobs 0 to 3 fill slots 1, 3, 0 and 2: both sets at
            // 256 first, while the slots stay grouped by set. Largest first holds only if the
            // sizes are given in ascending order.
            const size_t set = job % sets.size();
            const size_t size = searchSizes.size() - 1 - job / sets.size();
            const size_t slot = set * searchSizes.size() + size;
            done[slot] = sweepOne(sets[set], searchSizes[size], count, threshold, results[slot]);
        }
    };
    // hardware_concurrency may return 0, and there may be no jobs; the outer max still leaves one
    // thread.
    const unsigned threads =
        std::max(1u, std::min({maxThreads, std::thread::hardware_concurrency(),
                               unsigned(results.size())}));
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread does a share of the work itself.
    for (unsigned k = 1; k < threads; ++k)
        pool.emplace_back(work);
    work();
    for (std::thread& t : pool)
        t.join();
    // Read only after the joins. A failed job does not stop the others, and its slot keeps the
    // counts reached so far.
    return std::all_of(done.begin(), done.end(), [](char ok) { return ok != 0; });
}

void printSweeps(const std::vector<SweepResult>& results, double threshold)
{
    std::printf("\nPyramid matcher against the exhaustive peak, 64 x 64 templates at random "
                "offsets in random places, threshold %.2f:\n",
                threshold);
    std::printf("%-14s %6s %6s %17s %17s %15s %21s %10s\n", "texture", "search", "pairs",
                "pyramid off 1 px", "plain off 1 px", "ended early", "full search off (max)",
                "exh. off");
    for (const SweepResult& r : results) {
        char worst[48];
        // Count and distance are joined into one string first so that they align as a single
        // 21-character column.
        std::snprintf(worst, sizeof worst, "%d (%.0f px)", r.fullSearchOff, r.worstMiss);
        std::printf("%-14s %6d %6d %9d %6.2f%% %9d %6.2f%% %7d %6.2f%% %21s %10d\n",
                    textureName(r.texture), r.searchSize, r.pairs, r.pyramidOff,
                    percent(r.pyramidOff, r.pairs), r.plainOff, percent(r.plainOff, r.pairs),
                    r.endedEarly, percent(r.endedEarly, r.pairs), worst, r.exhaustiveOffTruth);
    }
    std::printf("off 1 px: 1 pixel or more from the exhaustive peak in x or y (early ends "
                "included); exh. off: exhaustive peaks off the true offset. The pyramid matcher "
                "gave exactly the plain sequence's result on every pair.\n");
}

}  // namespace fz::bench
