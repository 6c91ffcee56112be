/*
 * Writes GeoTIFFs through GDAL, either from a per-pixel function or from a ready buffer, and adds
 * averaged overviews to existing files. Both writers run create, then RasterIO, then finish, which
 * owns the dataset from then on and closes it whether or not the writing worked. Failures travel
 * as a false or null result, with the text in `error`.
 */
#include "GeoTiff.h"

#include <vector>

#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

namespace fz::testing {

void registerDrivers()
{
    // GDALAllRegister returns void, so the comma operator supplies a value to initialise the
    // static with. The language runs that initialisation once and makes concurrent callers wait
    // for it.
    static const bool registered = (GDALAllRegister(), true);
    (void)registered;
}

namespace {

// The calls that take this array pass its length as a literal 4, so the two must change together.
const int overviewLevels[] = {2, 4, 8, 16};

// Returns false in every case, so that callers can report and return in one expression. Call it
// before further GDAL calls, which could replace the last error's message.
bool failed(std::string& error, const std::string& what, const std::string& path)
{
    // With a reason the text reads "cannot create a.tif: reason"; without one the colon is dropped
    // too.
    const char* reason = CPLGetLastErrorMsg();
    error = what + " " + path + (reason != nullptr && *reason ? std::string(": ") + reason : "");
    return false;
}

/// A new dataset of `layout` with its georeferencing and nodata set, or null
/// with `error`.
GDALDataset* create(const std::string& path, const RasterLayout& layout, std::string& error)
{
    registerDrivers();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    if (driver == nullptr) {
        error = "GDAL has no GTiff driver";
        return nullptr;
    }
    CPLStringList options;
    // Block size and compression reach the driver only for tiled layouts; a strip layout ignores
    // both fields.
    if (layout.tiled) {
        options.SetNameValue("TILED", "YES");
        options.SetNameValue("BLOCKXSIZE", std::to_string(layout.blockSize).c_str());
        options.SetNameValue("BLOCKYSIZE", std::to_string(layout.blockSize).c_str());
        if (!layout.compression.empty())
            options.SetNameValue("COMPRESS", layout.compression.c_str());
    }
    GDALDataset* dataset = driver->Create(path.c_str(), layout.width, layout.height,
                                          layout.bands, layout.type, options.List());
    if (dataset == nullptr) {
        failed(error, "cannot create", path);
        return nullptr;
    }
    // Each step below runs only while `set` still holds, so the first failure skips the rest and
    // its message stays the last one.
    bool set = true;
    if (layout.geoTransform) {
        std::array<double, 6> transform = *layout.geoTransform;
        set = dataset->SetGeoTransform(transform.data()) == CE_None;
    }
    if (set && layout.epsg != 0) {
        OGRSpatialReference srs;
        set = srs.importFromEPSG(layout.epsg) == OGRERR_NONE &&
              dataset->SetSpatialRef(&srs) == CE_None;
    }
    // GDAL counts bands from 1. Nodata is set before any pixel is written.
    for (int band = 1; set && layout.noData && band <= layout.bands; ++band)
        set = dataset->GetRasterBand(band)->SetNoDataValue(*layout.noData) == CE_None;
    if (!set) {
        // The message is taken before closing, which could raise an error of its own.
        failed(error, "cannot georeference", path);
        GDALClose(GDALDataset::ToHandle(dataset));
        return nullptr;
    }
    return dataset;
}

/// Builds the overviews asked for and closes the dataset. Closing flushes
/// the last blocks, whose failure only shows as the last error, so that is
/// cleared first.
bool finish(GDALDataset* dataset, const std::string& path, const RasterLayout& layout,
            bool written, std::string& error)
{
    // Four levels, and a band count of 0 with a null list, which means all bands. Skipped when the
    // pixels already failed.
    if (written && layout.overviews)
        written = dataset->BuildOverviews("AVERAGE", 4, overviewLevels, 0, nullptr, nullptr,
                                          nullptr, nullptr) == CE_None;
    // Only a run that has succeeded so far is reset; after a failure the earlier error has to
    // survive for the message below.
    if (written)
        CPLErrorReset();
    GDALClose(GDALDataset::ToHandle(dataset));
    if (CPLGetLastErrorType() == CE_Failure || CPLGetLastErrorType() == CE_Fatal)
        written = false;
    return written || failed(error, "cannot write", path);
}

}  // namespace

bool writeGeoTiff(const std::string& path, const RasterLayout& layout,
                  const SampleFunction& sample, std::string& error)
{
    GDALDataset* dataset = create(path, layout, error);
    if (dataset == nullptr)
        return false;
    // One row of doubles is reused for the whole raster, so memory grows with the width only; GDAL
    // converts to the band type in RasterIO.
    std::vector<double> row(std::size_t(layout.width));
    bool written = true;
    for (int band = 1; written && band <= layout.bands; ++band) {
        GDALRasterBand* raster = dataset->GetRasterBand(band);
        for (int y = 0; written && y < layout.height; ++y) {
            for (int x = 0; x < layout.width; ++x)
                row[std::size_t(x)] = sample(band, x, y);
            written = raster->RasterIO(GF_Write, 0, y, layout.width, 1, row.data(),
                                       layout.width, 1, GDT_Float64, 0, 0, nullptr) == CE_None;
        }
    }
    return finish(dataset, path, layout, written, error);
}

bool writeGeoTiff(const std::string& path, const RasterLayout& layout, const void* pixels,
                  std::string& error)
{
    GDALDataset* dataset = create(path, layout, error);
    if (dataset == nullptr)
        return false;
    // RasterIO takes a non-const buffer for both directions but only reads it under GF_Write. The
    // zero spacings mean tightly packed samples, and the null band list means bands 1 to
    // layout.bands.
    const bool written =
        dataset->RasterIO(GF_Write, 0, 0, layout.width, layout.height,
                          const_cast<void*>(pixels), layout.width, layout.height, layout.type,
                          layout.bands, nullptr, 0, 0, 0, nullptr) == CE_None;
    return finish(dataset, path, layout, written, error);
}

bool addAverageOverviews(const std::string& path, std::string& error)
{
    registerDrivers();
    GDALDatasetH dataset = GDALOpen(path.c_str(), GA_Update);
    if (dataset == nullptr)
        return failed(error, "cannot open", path);
    const CPLErr built = GDALBuildOverviews(dataset, "AVERAGE", 4, overviewLevels, 0, nullptr,
                                            nullptr, nullptr);
    GDALClose(dataset);
    return built == CE_None || failed(error, "cannot build overviews of", path);
}

}  // namespace fz::testing
