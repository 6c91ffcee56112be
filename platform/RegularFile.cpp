/*
 * Stats a path and names a FIFO, device or socket found there, which becomes a cannotRead status;
 * regular files and folders pass.
 */
#include "platform/RegularFile.h"

#include <sys/stat.h>

#include <cpl_vsi.h>

namespace fz {

const char* specialFileKind(const std::string& path) noexcept
{
    VSIStatBufL stat;
    // Null here means only that nothing special was found: a missing file is left for the later
    // open to report.
    if (path.empty() || VSIStatL(path.c_str(), &stat) != 0)
        return nullptr;
    const auto mode = stat.st_mode;
    if (S_ISREG(mode) || S_ISDIR(mode))
        return nullptr;
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

Status specialFileStatus(const std::string& path)
{
    if (const char* kind = specialFileKind(path))
        return {StatusKind::cannotRead, "\"" + path + "\" is " + kind + ", not a raster file"};
    return {};
}

}  // namespace fz
