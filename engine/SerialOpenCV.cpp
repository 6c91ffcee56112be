/*
 * Runs a callable as the one stripe of an OpenCV parallel loop.
 */
#include "engine/SerialOpenCV.h"

#include <opencv2/core/utility.hpp>

namespace fz {

void runWithSerialOpenCV(const std::function<void()>& body)
{
    cv::parallel_for_(cv::Range(0, 1), [&body](const cv::Range&) { body(); });
}

}  // namespace fz
