/*
 * Keeps the latest counts of a run and turns them into a bar or log lines on stderr, at a limited
 * rate. Each update stores its counts first and then draws if enough time has passed; finish draws
 * the stored counts once more, so a bar does not end on an old state.
 */
#include "Progress.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include <unistd.h>

namespace fz {

namespace {

/// A terminal is redrawn at most this often; a log gets a line this often.
const double terminalSeconds = 0.2;
const double logSeconds = 5;
const int barWidth = 30;

}  // namespace

Progress::Progress(std::size_t totalPoints, bool quiet)
    : totalPoints(totalPoints), quiet(quiet), terminal(isatty(STDERR_FILENO) == 1)
{
}

void Progress::update(std::size_t pairsNow, std::size_t pairCount, std::size_t pointsNow)
{
    pairsDone = pairsNow;
    pairs = pairCount;
    pointsDone = pointsNow;
    const Clock::time_point now = Clock::now();
    const double sinceLast = std::chrono::duration<double>(now - last).count();
    // last begins as the start time, so a run shorter than the interval prints nothing.
    if (quiet || sinceLast < (terminal ? terminalSeconds : logSeconds))
        return;
    last = now;
    draw(now);
}

void Progress::draw(Clock::time_point now)
{
    const double seconds = std::chrono::duration<double>(now - start).count();
    const double rate = seconds > 0 ? pointsDone / seconds : 0;
    const double share = totalPoints > 0 ? double(pointsDone) / totalPoints : 1;
    // The counts are unsigned; without the minimum, more points than planned would wrap round to a
    // huge remaining time.
    const double left = rate > 0 ? (totalPoints - std::min(pointsDone, totalPoints)) / rate : 0;
    if (terminal) {
        // Capped at the bar's width, because a negative rest would become an enormous string
        // length below.
        const int filled = std::min(barWidth, int(share * barWidth + 0.5));
        std::fprintf(stderr, "\r[%s%s] %zu/%zu pairs, %.0f points/s, %.0f s left ",
                     std::string(std::size_t(filled), '#').c_str(),
                     std::string(std::size_t(barWidth - filled), '.').c_str(), pairsDone, pairs,
                     rate, left);
        drawn = true;
    } else {
        std::fprintf(stderr, "progress: %zu of %zu pairs, %zu of %zu points, %.0f points/s, "
                     "%.0f s left\n", pairsDone, pairs, pointsDone, totalPoints, rate, left);
    }
    std::fflush(stderr);
}

void Progress::finish()
{
    if (drawn) {
        draw(Clock::now());
        std::fputc('\n', stderr);
    }
    drawn = false;
}

}  // namespace fz
