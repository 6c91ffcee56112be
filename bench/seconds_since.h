// Wall-clock seconds for the progress and summary lines of the bench
// programs.
#ifndef FZ_BENCH_SECONDS_SINCE_H
#define FZ_BENCH_SECONDS_SINCE_H

#include <chrono>

namespace fz::bench {

inline double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace fz::bench

#endif
