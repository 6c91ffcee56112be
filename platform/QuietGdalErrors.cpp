/*
 * Ties GDAL's quiet error handler to an object's lifetime, push matching pop.
 */
#include "QuietGdalErrors.h"

#include <cpl_error.h>

namespace fz {

QuietGdalErrors::QuietGdalErrors() { CPLPushErrorHandlerEx(CPLQuietErrorHandler, nullptr); }

QuietGdalErrors::~QuietGdalErrors() { CPLPopErrorHandler(); }

}  // namespace fz
