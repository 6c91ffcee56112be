// How a run tells its caller how far it got: from the thread that waits on
// the run, at most every 100 ms and once at the end.
#ifndef FZ_ENGINE_PROGRESS_GATE_H
#define FZ_ENGINE_PROGRESS_GATE_H

#include <chrono>
#include <functional>

namespace fz {

class ProgressGate {
public:
    /// Longest a waiting thread sleeps between two looks at the run.
    static constexpr std::chrono::milliseconds interval{100};

    /// `report` calls the caller's callback; empty when there is none.
    explicit ProgressGate(std::function<void()> report);

    /// Reports when `interval` has passed since the last report (or since
    /// the gate was made).
    void tick();
    /// Reports now: the run's last report.
    void now();

private:
    std::function<void()> report;
    std::chrono::steady_clock::time_point last;
};

}  // namespace fz

#endif
