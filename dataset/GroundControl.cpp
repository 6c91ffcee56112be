// readGroundControl: ground control points from a GDAL raster's GCPs or a
// CSV of pixel, line and map coordinates.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <cpl_string.h>
#include <gdal.h>

#include "FZAdjust.h"
#include "platform/GdalDrivers.h"
#include "platform/QuietGdalErrors.h"

namespace fz {

namespace {

// Splits at every comma, quotes having no special meaning, and trims each field. An empty field in
// the middle is kept so that later columns stay in place, but nothing follows a trailing comma:
// "a,,b," gives "a", "" and "b". Callers must therefore check an index against the size.
std::vector<std::string> fields(const std::string& line)
{
    std::vector<std::string> out;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, ',')) {
        // The carriage return is trimmed so that files with Windows line endings read alike.
        const std::size_t begin = field.find_first_not_of(" \t\r");
        const std::size_t end = field.find_last_not_of(" \t\r");
        out.push_back(begin == std::string::npos ? "" : field.substr(begin, end - begin + 1));
    }
    return out;
}

// Accepts only text that is a finite number as a whole: "12.5" passes, while "12px", "nan", an
// empty text and the overflowing "1e999" fail. The value is overwritten even on failure.
bool number(const std::string& text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && end != nullptr && *end == '\0' && std::isfinite(value);
}

Status readCsv(const std::string& path, std::vector<GroundControlPoint>& points)
{
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line))
        return {StatusKind::usage, path + ": cannot read a header line"};
    // Columns are found by name, so their order is free and unknown ones are ignored; of two with
    // the same name the later wins.
    std::map<std::string, std::size_t> column;
    const std::vector<std::string> header = fields(line);
    for (std::size_t i = 0; i < header.size(); ++i)
        column[header[i]] = i;
    for (const char* name : {"raster", "pixel", "line", "map_x", "map_y"})
        if (column.count(name) == 0)
            return {StatusKind::usage, path + ": the header names no column " + name +
                                           " (raster, pixel, line, map_x, map_y)"};
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    const std::size_t before = points.size();
    for (int row = 2; std::getline(in, line); ++row) {
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        const std::vector<std::string> f = fields(line);
        GroundControlPoint g;
        // Indexing the map would insert a missing name as column 0, so a name must be known to
        // exist first: the required ones are checked above, sigma just before its call.
        auto get = [&](const char* name, double& value) {
            const std::size_t at = column[name];
            return at < f.size() && number(f[at], value);
        };
        // Sigma is optional as a column, not as a field: without the column g keeps its initial
        // value, with it every row needs a number.
        if (column["raster"] >= f.size() || !get("pixel", g.x) || !get("line", g.y) ||
            !get("map_x", g.mapX) || !get("map_y", g.mapY) ||
            (column.count("sigma") && !get("sigma", g.sigma)))
            return {StatusKind::usage, path + ":" + std::to_string(row) +
                                           ": a field is missing or not a finite number"};
        const std::filesystem::path raster(f[column["raster"]]);
        // Relative names are resolved against the CSV's folder, not the working directory: "a.tif"
        // in "/data/gcp.csv" becomes "/data/a.tif".
        g.raster = raster.is_relative() ? (folder / raster).string() : raster.string();
        points.push_back(g);
    }
    // Compared with the count on entry, as the vector may already hold points.
    if (points.size() == before)
        return {StatusKind::usage, path + ": holds no ground control point"};
    return {};
}

Status readRasterGcps(const std::string& path, std::vector<GroundControlPoint>& points)
{
    registerGdalDrivers();
    QuietGdalErrors quiet;
    GDALDatasetH dataset =
        GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
    if (dataset == nullptr)
        return {StatusKind::usage, path + ": neither a CSV nor a raster GDAL can open"};
    // The raster the GCPs are on: the first file a VRT reads; any other
    // raster's own, the files after it in GDAL's list being its sidecars.
    std::string raster = path;
    GDALDriverH driver = GDALGetDatasetDriver(dataset);
    if (driver != nullptr && std::strcmp(GDALGetDriverShortName(driver), "VRT") == 0) {
        char** files = GDALGetFileList(dataset);
        // The first entry is the VRT itself, hence the second; it is copied into a string before
        // the list is freed.
        if (files != nullptr && files[0] != nullptr && files[1] != nullptr)
            raster = files[1];
        CSLDestroy(files);
    }
    const int count = GDALGetGCPCount(dataset);
    // This array belongs to the dataset, so its values must be copied out before GDALClose.
    const GDAL_GCP* gcps = GDALGetGCPs(dataset);
    Status status;
    // A bad GCP ends the loop through the status instead of returning, so that the dataset is
    // still closed.
    for (int i = 0; i < count && status.ok(); ++i) {
        GroundControlPoint g{raster, gcps[i].dfGCPPixel, gcps[i].dfGCPLine, gcps[i].dfGCPX,
                             gcps[i].dfGCPY, 0.5};
        if (!std::isfinite(g.x) || !std::isfinite(g.y) || !std::isfinite(g.mapX) ||
            !std::isfinite(g.mapY))
            status = {StatusKind::usage, path + ": GCP " + std::to_string(i + 1) +
                                             " has a coordinate that is not finite"};
        // The rejected point is appended as well, which does no harm because readGroundControl
        // drops the whole list on failure.
        points.push_back(g);
    }
    GDALClose(dataset);
    if (status.ok() && count == 0)
        status = {StatusKind::usage, path + ": holds no GCP"};
    return status;
}

}  // namespace

// Points are gathered in a local list and appended only on success, so a file that fails halfway
// adds none of its points to the caller's.
Status readGroundControl(const std::string& path, std::vector<GroundControlPoint>& points) noexcept
{
    try {
        std::error_code error;
        // The error_code overload reports failures without throwing; a folder also ends here as
        // not found.
        if (!std::filesystem::is_regular_file(path, error))
            return {StatusKind::notFound, path + ": no such file"};
        std::vector<GroundControlPoint> read;
        std::string extension = std::filesystem::path(path).extension().string();
        // The cast matters because tolower is undefined for negative char values, which non-ASCII
        // bytes can have. ".CSV" and ".csv" are then treated alike, and any other extension goes
        // to GDAL.
        for (char& c : extension)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        const Status status =
            extension == ".csv" ? readCsv(path, read) : readRasterGcps(path, read);
        if (status.ok())
            points.insert(points.end(), read.begin(), read.end());
        return status;
    } catch (...) {
        // The function is noexcept, so an exception let through, such as a failed allocation,
        // would end the process.
        return {StatusKind::usage, path + ": cannot be read"};
    }
}

}  // namespace fz
