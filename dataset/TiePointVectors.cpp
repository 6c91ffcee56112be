// writeTiePointVectors: the tie points and their shift vectors through OGR.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>

#include <gdal.h>
#include <ogrsf_frmts.h>

#include "FZTiePointDataset.h"
#include "dataset/MapFrame.h"
#include "platform/GdalDrivers.h"
#include "platform/GdalErrorLatch.h"
#include "platform/OutputFile.h"
#include "platform/QuietGdalErrors.h"

namespace fz {

namespace {

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

/// Whether `name` ends in "." and one of the blank-separated `extensions`.
bool hasExtension(const std::string& name, const char* extensions)
{
    std::string list = extensions == nullptr ? "" : lowered(extensions), ext;
    for (std::size_t at = 0; at < list.size();) {
        const std::size_t end = std::min(list.find(' ', at), list.size());
        ext = "." + list.substr(at, end - at);
        if (end > at && name.size() > ext.size() &&
            name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
            return true;
        at = end + 1;
    }
    return false;
}

/// The first registered driver that creates vector datasets and lists the
/// path's extension, as GDAL's own utilities choose one; null when none.
GDALDriver* driverFor(const std::string& path)
{
    registerGdalDrivers();
    const std::string name = lowered(path);
    GDALDriverManager* drivers = GetGDALDriverManager();
    for (int i = 0; i < drivers->GetDriverCount(); ++i) {
        GDALDriver* driver = drivers->GetDriver(i);
        if (driver->GetMetadataItem(GDAL_DCAP_VECTOR) == nullptr ||
            driver->GetMetadataItem(GDAL_DCAP_CREATE) == nullptr)
            continue;
        const char* extensions = driver->GetMetadataItem(GDAL_DMD_EXTENSIONS);
        if (extensions == nullptr)
            extensions = driver->GetMetadataItem(GDAL_DMD_EXTENSION);
        if (hasExtension(name, extensions))
            return driver;
    }
    return nullptr;
}

/// The attributes of every feature, in the order of `Field`.
const std::pair<const char*, OGRFieldType> fields[] = {
    {"first", OFTInteger},     {"second", OFTInteger},  {"point", OFTInteger},
    {"x1", OFTReal},           {"y1", OFTReal},         {"x2", OFTReal},
    {"y2", OFTReal},           {"coefficient", OFTReal}, {"status", OFTString},
    {"residual", OFTReal},     {"shift", OFTReal},      {"kind", OFTString},
    {"sigma_x", OFTReal},      {"sigma_y", OFTReal}};
enum Field {
    first, second, point, x1, y1, x2, y2, coefficient, status, residual, shift, kind, sigmaX, sigmaY
};

/// A layer and where each attribute went in it: a format may rename a
/// field (Shapefile cuts "coefficient" to 10 characters), so that setting
/// it by its name would miss it.
struct Layer {
    OGRLayer* layer = nullptr;
    int index[std::size(fields)] = {};
};

bool addFields(Layer& out)
{
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        OGRFieldDefn field(fields[i].first, fields[i].second);
        if (out.layer->CreateField(&field) != OGRERR_NONE)
            return false;
        out.index[i] = out.layer->GetLayerDefn()->GetFieldCount() - 1;
    }
    return true;
}

struct VectorFile {
    GDALDataset* dataset = nullptr;
    Layer points, lines;
    /// Closes the dataset, false when it had failed; one that failed is dropped without writing what
    /// GDAL still holds (a file that failed once is not written again).
    bool close(bool failed)
    {
        if (dataset != nullptr && failed)
            dataset->MarkSuppressOnClose();
        GDALClose(GDALDataset::ToHandle(dataset));
        dataset = nullptr;
        return !failed;
    }
    ~VectorFile() { close(true); }
};

bool open(GDALDriver& driver, const OutputFile& output, const MapFrame& frame, VectorFile& file,
          const GdalErrorLatch& latch, std::string& error)
{
    file.dataset = driver.Create(output.gdalPath().c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    if (file.dataset == nullptr) {
        error = output.failure(latch.message());
        return false;
    }
    OGRSpatialReference* crs = frame.crs() ? frame.crs()->Clone() : nullptr;
    // A format that holds one layer (GeoJSON) gets the points and the
    // vectors in it, in a layer of no one geometry type; the others a layer
    // of each, as Shapefile and GeoPackage want (Shapefile declares no
    // second layer yet holds one, in a file beside).
    const bool declaresLayers =
        driver.GetMetadataItem(GDAL_DCAP_MULTIPLE_VECTOR_LAYERS) != nullptr;
    file.points.layer = file.dataset->CreateLayer("tie_points", crs,
                                                  declaresLayers ? wkbPoint : wkbUnknown, nullptr);
    const bool twoLayers = file.points.layer != nullptr &&
                           file.dataset->TestCapability(ODsCCreateLayer);
    file.lines.layer =
        twoLayers ? file.dataset->CreateLayer("shift_vectors", crs, wkbLineString, nullptr)
                  : file.points.layer;
    if (crs)
        crs->Release();
    const bool made = file.points.layer != nullptr && file.lines.layer != nullptr &&
                      addFields(file.points) &&
                      (file.lines.layer == file.points.layer ? (file.lines = file.points, true)
                                                             : addFields(file.lines));
    if (!made || latch.failed()) {
        error = output.failure(latch.failed() ? latch.message() : "cannot make its layers");
        return false;
    }
    return true;
}

bool addPoint(const Layer& layer, const PairResult& pair, std::size_t i, const TiePointRecord& r,
              OGRGeometry&& geometry, double shift, const char* what)
{
    OGRFeature feature(layer.layer->GetLayerDefn());
    const int* at = layer.index;
    feature.SetField(at[first], int(pair.first));
    feature.SetField(at[second], int(pair.second));
    feature.SetField(at[point], int(i));
    feature.SetField(at[x1], r.x1);
    feature.SetField(at[y1], r.y1);
    feature.SetField(at[x2], r.x2);
    feature.SetField(at[y2], r.y2);
    feature.SetField(at[coefficient], r.coefficient);
    feature.SetField(at[status], statusName(r.status));
    if (std::isfinite(r.residual))
        feature.SetField(at[residual], r.residual);
    if (std::isfinite(shift))
        feature.SetField(at[Field::shift], shift);
    feature.SetField(at[kind], what);
    if (std::isfinite(r.sigmaX))
        feature.SetField(at[Field::sigmaX], r.sigmaX);
    if (std::isfinite(r.sigmaY))
        feature.SetField(at[Field::sigmaY], r.sigmaY);
    feature.SetGeometry(&geometry);
    return layer.layer->CreateFeature(&feature) == OGRERR_NONE;
}

/// Every point of every pair, and the shift vectors of the accepted ones;
/// stops at the first write that fails.
bool addFeatures(VectorFile& file, const MapFrame& frame, const DatasetResult& result,
                 const GdalErrorLatch& latch, const OutputFile& output)
{
    for (const PairResult& pair : result.pairs) {
        for (std::size_t i = 0; i < pair.result.points.size(); ++i) {
            const TiePointRecord& r = pair.result.points[i];
            double ax = 0, ay = 0, bx = 0, by = 0;
            if (!frame.place(pair.first, r.x1, r.y1, ax, ay))
                continue;
            const bool matched = frame.place(pair.second, r.x2, r.y2, bx, by);
            const double shift = matched ? std::hypot(bx - ax, by - ay) : std::nan("");
            if (!addPoint(file.points, pair, i, r, OGRPoint(ax, ay), shift, "point"))
                return false;
            if (matched && r.status == PointStatus::accepted) {
                OGRLineString line;
                line.addPoint(ax, ay);
                line.addPoint(bx, by);
                if (!addPoint(file.lines, pair, i, r, std::move(line), shift, "shift"))
                    return false;
            }
            if (latch.failed() || output.failed())
                return false;
        }
    }
    return true;
}

bool write(const std::string& path, const DatasetPlan& plan, const DatasetResult& result,
           std::string& error)
{
    registerGdalDrivers();
    GDALDriver* driver = driverFor(path);
    if (driver == nullptr) {
        error = "no vector format of GDAL's writes files named like " + path;
        return false;
    }
    // Before the latch: a CRS GDAL cannot convert fails there, which is no
    // failure of the write (its points are left out).
    const MapFrame frame = [&plan] {
        QuietGdalErrors quiet;
        return MapFrame(plan);
    }();
    GdalErrorLatch latch;
    OutputFile output(path);
    if (output.path().empty()) {
        error = output.error();
        return false;
    }
    VectorFile file;
    if (!open(*driver, output, frame, file, latch, error))
        return false;
    // Formats without transactions (GeoJSON, Shapefile) write as they go.
    const bool transaction = file.dataset->TestCapability(ODsCTransactions) &&
                             file.dataset->StartTransaction() == OGRERR_NONE;
    bool written = addFeatures(file, frame, result, latch, output) &&
                   (!transaction || file.dataset->CommitTransaction() == OGRERR_NONE);
    // Closing writes what the driver still holds, which may fail too.
    file.close(!written);
    written = written && !latch.failed() && !output.failed();
    if (!written) {
        error = output.failure(latch.failed() ? latch.message() : "the driver failed");
        return false;
    }
    return output.commit(error);
}

}  // namespace

std::string vectorFormatFor(const std::string& path) noexcept
{
    try {
        GDALDriver* driver = driverFor(path);
        return driver == nullptr ? "" : driver->GetDescription();
    } catch (...) {
        return "";
    }
}

Status writeTiePointVectors(const std::string& path, const DatasetPlan& plan,
                            const DatasetResult& result) noexcept
{
    try {
        std::string error;
        if (!write(path, plan, result, error))
            return {vectorFormatFor(path).empty() ? StatusKind::usage : StatusKind::cannotWrite,
                    error};
        return {};
    } catch (...) {
        return {StatusKind::cannotWrite, "cannot write " + path};
    }
}

}  // namespace fz
