// Running our own threads while OpenCV's parallel loops stay on the thread
// that calls them.
#ifndef FZ_ENGINE_SERIAL_OPENCV_H
#define FZ_ENGINE_SERIAL_OPENCV_H

#include <functional>

namespace fz {

/// Runs `body` inside an OpenCV parallel region of a single stripe, on the
/// calling thread. OpenCV runs every parallel loop that starts while a region
/// is open serially, on the thread that starts it, so the threads `body`
/// starts keep their OpenCV work to themselves instead of queueing it on
/// OpenCV's shared pool, and OpenCV's settings (its thread count) are left
/// as the host set them. Exceptions from `body` pass through.
///
/// OpenCV keeps the region's mark for the whole process, not per thread:
/// while a region is open every thread's parallel loops run serially, and
/// when regions opened on several threads overlap, the first to close
/// clears the mark for all. That changes only how OpenCV spreads its loops,
/// never their results; a dataset run opens one region for its whole pool.
void runWithSerialOpenCV(const std::function<void()>& body);

}  // namespace fz

#endif
