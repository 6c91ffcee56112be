// Progress of a dataset run on stderr: a bar redrawn in place on a terminal,
// a line every few seconds otherwise, nothing when quiet.
#ifndef FZ_TOOLS_PROGRESS_H
#define FZ_TOOLS_PROGRESS_H

#include <chrono>
#include <cstddef>

namespace fz {

class Progress {
public:
    Progress(std::size_t totalPoints, bool quiet);
    /// Reports (pairs done, pairs, points done).
    void update(std::size_t pairsDone, std::size_t pairs, std::size_t pointsDone);
    /// Draws the bar's last state and ends its line.
    void finish();

private:
    using Clock = std::chrono::steady_clock;
    void draw(Clock::time_point now);

    std::size_t totalPoints;
    bool quiet;
    bool terminal;
    bool drawn = false;
    std::size_t pairsDone = 0, pairs = 0, pointsDone = 0;
    Clock::time_point start = Clock::now();
    Clock::time_point last = start;
};

}  // namespace fz

#endif
