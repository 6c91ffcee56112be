#include "OutputNames.h"

#include <filesystem>
#include <map>
#include <set>

namespace fz {

namespace {

std::string baseName(const std::string& path)
{
    std::string name = std::filesystem::path(path).stem().string();
    return name.empty() ? "raster" : name;
}

}  // namespace

std::vector<std::string> rasterOutputNames(
    const std::vector<std::string>& paths,
    const std::vector<std::pair<std::size_t, std::size_t>>& pairs)
{
    const std::size_t n = paths.size();
    std::map<std::string, std::size_t> uses;
    std::vector<std::string> names;
    for (const std::string& path : paths)
        names.push_back(baseName(path));
    for (const std::string& name : names)
        ++uses[name];
    // An index after the last "_" tells every raster apart, since indices
    // are digits only.
    for (std::size_t i = 0; i < n; ++i)
        if (uses[baseName(paths[i])] > 1)
            names[i] += "_" + std::to_string(i);
    // A name that now equals another raster's base name ("a_1" beside a
    // second "a"), or pair names that meet through "_on_" in a base name:
    // every raster gets its index.
    std::set<std::string> distinct(names.begin(), names.end()), stems;
    bool unique = distinct.size() == n;
    for (const auto& [first, second] : pairs)
        unique = unique && stems.insert(names.at(second) + "_on_" + names.at(first)).second;
    if (!unique)
        for (std::size_t i = 0; i < n; ++i)
            names[i] = baseName(paths[i]) + "_" + std::to_string(i);
    return names;
}

std::string correctedFile(const std::string& folder, const std::string& name,
                          const CorrectOptions& options)
{
    const bool vrt = options.mode == CorrectMode::georeference && options.format == "VRT";
    return folder + "/" + name + (vrt ? ".vrt" : ".tif");
}

}  // namespace fz
