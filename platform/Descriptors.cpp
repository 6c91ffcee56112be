#include "platform/Descriptors.h"

#include <cstdint>

#include <dirent.h>
#include <sys/resource.h>

namespace fz {

std::size_t descriptorsFree() noexcept
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return SIZE_MAX;
    DIR* listing = opendir("/proc/self/fd");
    if (listing == nullptr)
        return SIZE_MAX;
    // The listing's own descriptor is among those counted, and is free
    // again once it is closed.
    std::size_t open = 0;
    while (const dirent* entry = readdir(listing))
        open += entry->d_name[0] != '.';
    closedir(listing);
    const std::size_t allowed = std::size_t(limit.rlim_cur);
    return open - 1 < allowed ? allowed - (open - 1) : 0;
}

std::size_t descriptorsForWorkers() noexcept
{
    constexpr std::size_t kept = 32;
    const std::size_t free = descriptorsFree();
    return free > kept ? free - kept : 0;
}

}  // namespace fz
