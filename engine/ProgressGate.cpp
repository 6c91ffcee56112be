#include "engine/ProgressGate.h"

#include <utility>

namespace fz {

ProgressGate::ProgressGate(std::function<void()> report)
    : report(std::move(report)), last(std::chrono::steady_clock::now())
{
}

void ProgressGate::tick()
{
    if (std::chrono::steady_clock::now() - last >= interval)
        now();
}

/// A callback that throws is not called again: its exception would unwind
/// past threads still running, and its caller has said it wants no more.
void ProgressGate::now()
{
    last = std::chrono::steady_clock::now();
    if (!report)
        return;
    try {
        report();
    } catch (...) {
        report = nullptr;
    }
}

}  // namespace fz
