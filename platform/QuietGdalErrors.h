// Silences GDAL's error reporting for the length of one call into GDAL.
#ifndef FZ_QUIET_GDAL_ERRORS_H
#define FZ_QUIET_GDAL_ERRORS_H

namespace fz {

/// Pushes GDAL's quiet error handler on construction and pops it on
/// destruction. GDAL keeps the handler stack per thread, so a host's own
/// handler is back in place as soon as our call returns, and other threads
/// are not affected. Without it GDAL's default handler prints messages such
/// as "not recognized as a supported file format" to stderr. Debug messages
/// (CPL_DEBUG) pass on to the handler below.
class QuietGdalErrors {
public:
    QuietGdalErrors();
    ~QuietGdalErrors();
    QuietGdalErrors(const QuietGdalErrors&) = delete;
    QuietGdalErrors& operator=(const QuietGdalErrors&) = delete;
};

}  // namespace fz

#endif
