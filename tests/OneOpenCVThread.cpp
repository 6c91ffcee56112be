// Linked into the test programs and the tool of the ThreadSanitizer build
// only: OpenCV's parallel loops then run on the calling thread instead of
// OpenCV's thread pool.
//
// The pool's workers synchronise through the threading library's own
// atomics, which are not built with ThreadSanitizer and so invisible to it:
// it reports races between the pool's workers inside that library, and would
// take any pixel an OpenCV worker writes for us as unsynchronised. On one
// thread, every read and write of our images happens on the threads the tests
// start themselves, where ThreadSanitizer sees all of it. The library never
// changes OpenCV's settings; the other builds run the tests with OpenCV's
// default pool.
#include <opencv2/core/utility.hpp>

namespace {

const bool openCVOnCallingThread = [] {
    cv::setNumThreads(1);
    return true;
}();

}  // namespace
