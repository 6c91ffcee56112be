#include "QuietGdalErrors.h"

#include <cpl_error.h>

namespace fz {

QuietGdalErrors::QuietGdalErrors() { CPLPushErrorHandler(CPLQuietErrorHandler); }

QuietGdalErrors::~QuietGdalErrors() { CPLPopErrorHandler(); }

}  // namespace fz
