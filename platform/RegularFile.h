// Files that must not be handed to GDAL: opening a FIFO blocks until
// something writes into it, and a device reads for ever.
#ifndef FZ_PLATFORM_REGULAR_FILE_H
#define FZ_PLATFORM_REGULAR_FILE_H

#include <string>

#include "FZStatus.h"

namespace fz {

/// What `path` is when it is neither a regular file nor a folder ("a FIFO",
/// "a character device", "a block device", "a socket"); null when it may
/// be opened: a regular file, a folder (some formats are folders), or
/// nothing VSIStatL can see, such as a subdataset name, which GDAL's own
/// open then judges. Asked through VSIStatL, which never opens the file,
/// so that GDAL's virtual file systems (/vsimem/, /vsizip/) count as GDAL
/// sees them.
const char* specialFileKind(const std::string& path) noexcept;

/// cannotRead, "\"PATH\" is a FIFO, not a raster file", for such a file;
/// ok otherwise.
Status specialFileStatus(const std::string& path);

}  // namespace fz

#endif
