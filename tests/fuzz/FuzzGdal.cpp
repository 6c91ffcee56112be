#include "FuzzGdal.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_vsi.h>
#include <gdal.h>
#include <gdal_priv.h>

namespace fz::fuzz {

namespace {

const char* const keptDrivers[] = {"GTiff", "PNG", "JPEG", "GIF", "BMP", "PNM"};

bool kept(const char* name)
{
    for (const char* driver : keptDrivers)
        if (EQUAL(name, driver))
            return true;
    return false;
}

}  // namespace

void confineGdal()
{
    static const bool done = [] {
        CPLSetErrorHandler(CPLQuietErrorHandler);
        CPLSetConfigOption("GDAL_PAM_ENABLED", "NO");
        CPLSetConfigOption("GDAL_DISABLE_READDIR_ON_OPEN", "EMPTY_DIR");
        CPLSetConfigOption("GDAL_CACHEMAX", "64");
        CPLSetConfigOption("CPL_DEBUG", "OFF");
        GDALAllRegister();
        for (int i = 0; i < GDALGetDriverCount(); ++i) {
            GDALDriver* driver = GDALDriver::FromHandle(GDALGetDriver(i));
            if (kept(driver->GetDescription()))
                continue;
            driver->pfnOpen = nullptr;
            driver->pfnOpenWithDriverArg = nullptr;
            driver->pfnIdentify = nullptr;
        }
        return true;
    }();
    (void)done;
}

bool writeMemoryFile(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    VSILFILE* file = VSIFOpenL(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = size == 0 || VSIFWriteL(data, 1, size, file) == size;
    return VSIFCloseL(file) == 0 && written;
}

void removeMemoryFile(const std::string& path) { VSIUnlink(path.c_str()); }

}  // namespace fz::fuzz
