#include "platform/GdalDrivers.h"

#include <mutex>

#include <gdal.h>

namespace fz {

// GDALAllRegister is not safe on two threads at once. It checks for each
// driver whether it is there and adds it if not, without holding a lock
// across the two: while drivers are missing (before the first open, or
// after a host deregistered them) two threads register drivers twice and can
// corrupt the driver list. Even with every driver present it rewrites some
// of the driver manager's own strings without a lock, which corrupts the
// heap when calls overlap. Registration still runs for every call that
// needs it, not once per process, so that drivers a host removed are back
// before the next open.
void registerGdalDrivers()
{
    static std::mutex registering;
    std::lock_guard<std::mutex> lock(registering);
    GDALAllRegister();
}

}  // namespace fz
