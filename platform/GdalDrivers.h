// Registering GDAL's drivers from any thread.
#ifndef FZ_GDAL_DRIVERS_H
#define FZ_GDAL_DRIVERS_H

namespace fz {

/// Registers GDAL's drivers (GDALAllRegister), one caller of the library at
/// a time. Every call of the library that needs the drivers registers them
/// through here, never through GDALAllRegister itself.
void registerGdalDrivers();

}  // namespace fz

#endif
