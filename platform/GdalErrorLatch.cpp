/*
 * Installs itself as GDAL's error handler with its own address as user data, so the static handler
 * can find the latch to fill. Latches on one thread must end in reverse order of their making.
 */
#include "platform/GdalErrorLatch.h"

namespace fz {

GdalErrorLatch::GdalErrorLatch() { CPLPushErrorHandlerEx(&GdalErrorLatch::handler, this); }

GdalErrorLatch::~GdalErrorLatch() { CPLPopErrorHandler(); }

std::string GdalErrorLatch::oneLine(const std::string& text)
{
    const std::size_t longest = 160;
    std::string line = text.substr(0, text.find_first_of("\r\n"));
    // A 200-character line becomes 157 characters plus three dots, 160 in all.
    if (line.size() > longest)
        line = line.substr(0, longest - 3) + "...";
    return line;
}

void CPL_STDCALL GdalErrorLatch::handler(CPLErr level, CPLErrorNum, const char* text)
{
    auto* latch = static_cast<GdalErrorLatch*>(CPLGetErrorHandlerUserData());
    if (latch == nullptr || level < CE_Failure || latch->hasFailed)
        return;
    latch->hasFailed = true;
    try {
        latch->first = oneLine(text != nullptr && *text ? text : "GDAL reported a failure");
    } catch (...) {
        // Out of memory for the text: the failure itself is kept.
    }
}

}  // namespace fz
