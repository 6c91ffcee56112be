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

void addFields(OGRLayer& layer)
{
    const std::pair<const char*, OGRFieldType> fields[] = {
        {"first", OFTInteger},     {"second", OFTInteger},  {"point", OFTInteger},
        {"x1", OFTReal},           {"y1", OFTReal},         {"x2", OFTReal},
        {"y2", OFTReal},           {"coefficient", OFTReal}, {"status", OFTString},
        {"residual", OFTReal},     {"shift", OFTReal},      {"kind", OFTString},
        {"sigma_x", OFTReal},      {"sigma_y", OFTReal}};
    for (const auto& [name, type] : fields) {
        OGRFieldDefn field(name, type);
        layer.CreateField(&field);
    }
}

struct VectorFile {
    GDALDataset* dataset = nullptr;
    OGRLayer* points = nullptr;
    OGRLayer* lines = nullptr;
    ~VectorFile() { GDALClose(GDALDataset::ToHandle(dataset)); }
};

bool open(const std::string& path, const MapFrame& frame, VectorFile& file, std::string& error)
{
    GDALDriver* found = driverFor(path);
    if (found == nullptr) {
        error = "no vector format of GDAL's writes files named like " + path;
        return false;
    }
    GDALDriver& driver = *found;
    VSIUnlink(path.c_str());
    file.dataset = driver.Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    if (file.dataset == nullptr) {
        error = "cannot write " + path + ": " + CPLGetLastErrorMsg();
        return false;
    }
    OGRSpatialReference* crs = frame.crs() ? frame.crs()->Clone() : nullptr;
    // A format that holds one layer (GeoJSON) gets the points and the
    // vectors in it, in a layer of no one geometry type; the others a layer
    // of each, as Shapefile and GeoPackage want (Shapefile declares no
    // second layer yet holds one, in a file beside).
    const bool declaresLayers =
        driver.GetMetadataItem(GDAL_DCAP_MULTIPLE_VECTOR_LAYERS) != nullptr;
    file.points = file.dataset->CreateLayer("tie_points", crs,
                                            declaresLayers ? wkbPoint : wkbUnknown, nullptr);
    const bool twoLayers = file.dataset->TestCapability(ODsCCreateLayer);
    file.lines = twoLayers
                     ? file.dataset->CreateLayer("shift_vectors", crs, wkbLineString, nullptr)
                     : file.points;
    if (crs)
        crs->Release();
    if (file.points == nullptr || file.lines == nullptr) {
        error = "cannot make the layers of " + path;
        return false;
    }
    addFields(*file.points);
    if (file.lines != file.points)
        addFields(*file.lines);
    return true;
}

bool addPoint(OGRLayer& layer, const PairResult& pair, std::size_t i, const TiePointRecord& r,
              OGRGeometry&& geometry, double shift, const char* kind)
{
    OGRFeature feature(layer.GetLayerDefn());
    feature.SetField("first", int(pair.first));
    feature.SetField("second", int(pair.second));
    feature.SetField("point", int(i));
    feature.SetField("x1", r.x1);
    feature.SetField("y1", r.y1);
    feature.SetField("x2", r.x2);
    feature.SetField("y2", r.y2);
    feature.SetField("coefficient", r.coefficient);
    feature.SetField("status", statusName(r.status));
    if (std::isfinite(r.residual))
        feature.SetField("residual", r.residual);
    if (std::isfinite(shift))
        feature.SetField("shift", shift);
    feature.SetField("kind", kind);
    if (std::isfinite(r.sigmaX))
        feature.SetField("sigma_x", r.sigmaX);
    if (std::isfinite(r.sigmaY))
        feature.SetField("sigma_y", r.sigmaY);
    feature.SetGeometry(&geometry);
    return layer.CreateFeature(&feature) == OGRERR_NONE;
}

bool write(const std::string& path, const DatasetPlan& plan, const DatasetResult& result,
           std::string& error)
{
    registerGdalDrivers();
    QuietGdalErrors quiet;
    const MapFrame frame(plan);
    VectorFile file;
    if (!open(path, frame, file, error))
        return false;
    // Formats without transactions (GeoJSON, Shapefile) write as they go.
    const bool transaction = file.dataset->TestCapability(ODsCTransactions) &&
                             file.dataset->StartTransaction() == OGRERR_NONE;
    for (const PairResult& pair : result.pairs) {
        for (std::size_t i = 0; i < pair.result.points.size(); ++i) {
            const TiePointRecord& r = pair.result.points[i];
            double ax = 0, ay = 0, bx = 0, by = 0;
            if (!frame.place(pair.first, r.x1, r.y1, ax, ay))
                continue;
            const bool matched = frame.place(pair.second, r.x2, r.y2, bx, by);
            const double shift = matched ? std::hypot(bx - ax, by - ay) : std::nan("");
            if (!addPoint(*file.points, pair, i, r, OGRPoint(ax, ay), shift, "point"))
                error = "cannot write the points of " + path;
            if (matched && r.status == PointStatus::accepted) {
                OGRLineString line;
                line.addPoint(ax, ay);
                line.addPoint(bx, by);
                if (!addPoint(*file.lines, pair, i, r, std::move(line), shift, "shift"))
                    error = "cannot write the shift vectors of " + path;
            }
            if (!error.empty())
                return false;
        }
    }
    if (transaction && file.dataset->CommitTransaction() != OGRERR_NONE) {
        error = "cannot write " + path;
        return false;
    }
    return true;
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
