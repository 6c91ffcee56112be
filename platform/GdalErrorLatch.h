// The first failure GDAL reports during a write, kept so that the writer
// stops there instead of writing on into a file that already failed.
#ifndef FZ_PLATFORM_GDAL_ERROR_LATCH_H
#define FZ_PLATFORM_GDAL_ERROR_LATCH_H

#include <string>

#include <cpl_error.h>

namespace fz {

/// Pushes an error handler for the calling thread (GDAL keeps them per
/// thread) that prints nothing and keeps the first CE_Failure or CE_Fatal;
/// pops it on destruction.
class GdalErrorLatch {
public:
    GdalErrorLatch();
    ~GdalErrorLatch();
    GdalErrorLatch(const GdalErrorLatch&) = delete;
    GdalErrorLatch& operator=(const GdalErrorLatch&) = delete;

    bool failed() const { return hasFailed; }
    /// The first failure's message: its first line, at most 160 characters
    /// (a GeoPackage reports the whole SQL statement it could not run).
    const std::string& message() const { return first; }

    /// `text` as one short line, for messages that come from elsewhere.
    static std::string oneLine(const std::string& text);

private:
    static void CPL_STDCALL handler(CPLErr level, CPLErrorNum number, const char* text);

    bool hasFailed = false;
    std::string first;
};

}  // namespace fz

#endif
