/*
 * Opens a raster through GDAL, turns its header into a RasterInfo, and derives from those facts
 * the pixel-to-map transform and two checks, one on the georeferencing and one on an image's size.
 * Sample ranges go through one helper whether they are read with the facts or on their own, so
 * both follow the same rule and the same choice of reading factor. Opening and reading failures
 * come back as false with a status, while the two checks return a phrase that is empty when
 * nothing is wrong.
 */
#include "engine/RasterFacts.h"

#include <cmath>
#include <cstdio>

#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogr_srs_api.h>

#include "engine/Georeference.h"
#include "image/CGDALImage.h"
#include "image/GDALWindowReader.h"
#include "platform/OpenFailure.h"
#include "platform/QuietGdalErrors.h"
#include "platform/RegularFile.h"

namespace fz {

namespace {

std::string crsText(GDALDatasetH dataset)
{
    std::string text;
    if (const OGRSpatialReferenceH srs = GDALGetSpatialRef(dataset)) {
        char* wkt = nullptr;
        if (OSRExportToWkt(srs, &wkt) == OGRERR_NONE && wkt != nullptr)
            text = wkt;
        // The export allocates the string with GDAL's allocator, so CPLFree has to release it;
        // that happens outside the success test because CPLFree accepts null.
        CPLFree(wkt);
    }
    return text;
}

std::string shortest(double value)
{
    // The longest result, such as -1.234567891e-308, takes 17 characters, so it cannot be cut
    // short.
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

/// The geotransform's own flaw, whatever the CRS.
std::string geotransformFlaw(const std::array<double, 6>& g)
{
    // Terms 1, 2, 4 and 5 are the linear part and 0 and 3 the origin. NaN is looked for in all
    // four before infinity, so a mix of both is reported as NaN.
    for (const int k : {1, 2, 4, 5})
        if (std::isnan(g[k]))
            return "has a geotransform with a NaN pixel size";
    for (const int k : {1, 2, 4, 5})
        if (std::isinf(g[k]))
            return "has a geotransform with an infinite pixel size";
    // A zero pair means one map coordinate never changes across the raster. A quarter turn, with
    // g[1] and g[5] at 0 but g[2] and g[4] not, passes.
    if ((g[1] == 0 && g[2] == 0) || (g[4] == 0 && g[5] == 0))
        return "has a geotransform with a pixel size of 0";
    if (!std::isfinite(g[0]) || !std::isfinite(g[3]))
        return "has a geotransform with an infinite or NaN origin";
    // Catches what the zero test lets through: terms 2, 4, 1, 2 give 2 * 2 - 4 * 1 = 0. The
    // negated test also refuses a determinant that overflowed to infinity or NaN.
    const double det = g[1] * g[5] - g[2] * g[4];
    if (!(std::isfinite(det) && det != 0))
        return "has a singular geotransform: its rotation lays the pixels' rows and columns "
               "on one line";
    return {};
}

}  // namespace

std::string RasterFacts::georeferencingFlaw(const RasterInfo& info)
{
    if (!info.georeferenced)
        return {};
    if (std::string flaw = geotransformFlaw(info.geotransform); !flaw.empty())
        return flaw;
    const std::unique_ptr<OGRSpatialReference> crs = Georeference::crsFromWkt(info.crs);
    if (!crs || !crs->IsGeographic())
        return {};
    // Axes in x, y order: y is the latitude.
    const PlaneMap toMap = pixelToMap(info);
    // The transform is affine, so the extreme latitudes lie at the outer corners. With a top edge
    // at 90 and a pixel height of -0.5, 360 rows end at exactly -90 and pass, while 361 end at
    // -90.5 and are refused.
    const double corners[4][2] = {
        {0, 0}, {double(info.width), 0}, {0, double(info.height)},
        {double(info.width), double(info.height)}};
    for (const auto& c : corners) {
        double x = 0, y = 0;
        if (toMap.apply(c[0], c[1], x, y) && std::abs(y) <= 90)
            continue;
        return "reaches latitude " + shortest(y) + ", beyond 90 degrees, in its "
                   "geographic CRS \"" + std::string(crs->GetName() ? crs->GetName() : "") + "\"";
    }
    return {};
}

bool RasterFacts::samplesOf(GDALDataset* dataset, double factor, int band, SampleRange& range)
{
    QuietGdalErrors quiet;
    SampleRule rule;
    rule.twoBands = true;
    SampleRange read;
    // Records the factor asked for, not the one read at: for 0.25 the samples are read at 1.0 but
    // 0.25 is stored, because rangeFits compares it with the job's factor.
    read.factor = factor;
    read.band = band;
    // Up-sampled by 2 or more, every sample covers whole working pixels of
    // its own value, so the range is the full-resolution one, read at a
    // cost that does not grow as the factor shrinks (at 1e-6 it would never
    // end).
    const double readAt = factor <= 0.5 ? 1.0 : factor;
    if (!GDALWindowReader(dataset, readAt, rule).sampleRange(read.stretched, read.low, read.high))
        return false;
    // Assigned only after a successful read, so a failure leaves the caller's range as it was.
    range = read;
    return true;
}

namespace {

Status unreadableSamples(const std::string& name)
{
    return {StatusKind::cannotRead,
            name + ": none of its pixels can be read"};
}

}  // namespace

// Only `path` is opened; `name` is kept for messages, since `path` may be the whole XML text of a
// VRT.
bool RasterFacts::readSamples(const std::string& path, const std::string& name, double factor,
                              int band, SampleRange& range, Status& status)
{
    CGDALImage holder;
    if (!holder.openReadOnly(path.c_str())) {
        status = openFailure(name, path);
        return false;
    }
    if (samplesOf(holder.dataset, factor, band, range))
        return true;
    status = unreadableSamples(name);
    return false;
}

// Fills `info` step by step, so after a failure it may hold only some of the facts.
bool RasterFacts::read(const std::string& path, const std::string& name, RasterInfo& info,
                       Status& status, double factor, int bandNumber)
{
    info.path = path;
    if (Status refused = specialFileStatus(path); !refused.ok()) {
        status = refused;
        return false;
    }
    CGDALImage holder;
    if (!holder.openAnySamples(path.c_str())) {
        status = openFailure(name, path);
        return false;
    }
    QuietGdalErrors quiet;
    const GDALDatasetH dataset = GDALDataset::ToHandle(holder.dataset);
    info.width = GDALGetRasterXSize(dataset);
    info.height = GDALGetRasterYSize(dataset);
    // Has to come before band 1 is fetched, as there would be no band to ask for its type.
    if (GDALGetRasterCount(dataset) < 1) {
        status = {StatusKind::cannotRead, name + " has no bands"};
        return false;
    }
    // The images read the first band as real numbers; a complex one (SAR)
    // would open, then fail with nothing to say why.
    const GDALRasterBandH band = GDALGetRasterBand(dataset, 1);
    const GDALDataType type = GDALGetRasterDataType(band);
    if (GDALDataTypeIsComplex(type)) {
        status = {StatusKind::cannotRead,
                  name + " has complex samples (" + GDALGetDataTypeName(type) +
                      "), which are not supported: give its amplitude, e.g. gdal_translate "
                      "-ot Float32"};
        return false;
    }
    if (info.width <= 0 || info.height <= 0) {
        status = {StatusKind::cannotRead, name + " has no pixels"};
        return false;
    }
    info.georeferenced = GDALGetGeoTransform(dataset, info.geotransform.data()) == CE_None &&
                         !Georeference::isDefaultGeotransform(info.geotransform.data());
    info.crs = info.georeferenced ? crsText(dataset) : std::string();
    // Puts the default transform back, so that the stored numbers agree with the flag whatever
    // GDAL left in the array.
    if (!info.georeferenced)
        info.geotransform = {0, 1, 0, 0, 0, 1};
    // Tells from band 1's mask flags that some pixels may be invalid; no pixel is looked at.
    info.masked = (GDALGetMaskFlags(band) & GMF_ALL_VALID) == 0;
    // Comes last because it reads pixels, not just the header; the default factor of 0 skips it.
    if (factor > 0 && !samplesOf(holder.dataset, factor, bandNumber, info.samples)) {
        status = unreadableSamples(name);
        return false;
    }
    return true;
}

PlaneMap RasterFacts::pixelToMap(const RasterInfo& info)
{
    if (!info.georeferenced)
        return PlaneMap();
    const auto& g = info.geotransform;
    // GDAL puts each origin before its linear terms, the matrix after them. With g = {500000, 10,
    // 0, 4200000, 0, -10}, pixel (3, 2) goes to (500030, 4199980).
    return PlaneMap({g[1], g[2], g[0], g[4], g[5], g[3], 0, 0, 1});
}

std::string RasterFacts::sizeChange(const RasterInfo& info, CFZImage& image, double factor)
{
    // The image reports working pixels, so the planned size goes through the same rounding before
    // the two are compared.
    if (image.getWidth() == workingSize(info.width, factor) &&
        image.getHeight() == workingSize(info.height, factor))
        return {};
    return "is no longer the " + std::to_string(info.width) + " x " +
           std::to_string(info.height) + " pixel raster it was: it changed after it was planned";
}

}  // namespace fz
