#include "QuietGdalErrors.h"

#include <cpl_error.h>

namespace fz {

QuietGdalErrors::QuietGdalErrors()
{
    CPLPushErrorHandlerEx(CPLQuietErrorHandler, nullptr);
    // Debug messages, which a host asks for with CPL_DEBUG, still reach its
    // handler: only errors and warnings are silenced.
    CPLSetCurrentErrorHandlerCatchDebug(FALSE);
}

QuietGdalErrors::~QuietGdalErrors() { CPLPopErrorHandler(); }

}  // namespace fz
