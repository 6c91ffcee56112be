// Why a raster could not be opened, told apart the way a caller acts on it.
#ifndef FZ_PLATFORM_OPEN_FAILURE_H
#define FZ_PLATFORM_OPEN_FAILURE_H

#include <string>

#include "FZStatus.h"

namespace fz {

/// notFound when nothing is at `path` (asked through GDAL's VSIStatL, so
/// that its virtual file systems count), cannotRead otherwise; the message
/// begins with `name` ("first raster \"a.tif\"", or the quoted path).
Status openFailure(const std::string& name, const std::string& path);

}  // namespace fz

#endif
