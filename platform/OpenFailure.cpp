/*
 * A second look at the path by stat, after an open failed, chooses between the two statuses and
 * their messages.
 */
#include "platform/OpenFailure.h"

#include <cpl_vsi.h>

namespace fz {

Status openFailure(const std::string& name, const std::string& path)
{
    VSIStatBufL stat;
    if (VSIStatL(path.c_str(), &stat) != 0)
        return {StatusKind::notFound, name + " does not exist"};
    return {StatusKind::cannotRead, name + " cannot be opened as a raster"};
}

}  // namespace fz
