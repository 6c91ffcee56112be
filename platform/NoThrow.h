// Keeps exceptions from crossing the library boundary.
#ifndef FZ_NO_THROW_H
#define FZ_NO_THROW_H

#include <utility>

namespace fz {

/// Runs `body` and returns its result, or `fallback` if it throws (an
/// OpenCV error or an allocation failure). Every exported call that can reach
/// OpenCV or allocate runs through here.
template <class Result, class Body>
Result noThrow(Result fallback, Body&& body) noexcept
{
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return fallback;
    }
}

/// The same for calls without a result.
template <class Body>
void noThrow(Body&& body) noexcept
{
    try {
        std::forward<Body>(body)();
    } catch (...) {
    }
}

}  // namespace fz

#endif
