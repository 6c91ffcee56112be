/*
 * Gives each raster the index of its CRS text in a table of distinct CRSs and keys the
 * transformations by pairs of those indices. A transformation is made at its first request and its
 * outcome kept, a failure included, so that asking again is only a map lookup.
 */
#include "dataset/CrsCache.h"

#include <unordered_map>

#include <ogr_spatialref.h>

#include "dataset/MapFrame.h"
#include "platform/QuietGdalErrors.h"

namespace fz {

CrsCache::CrsCache(const std::vector<RasterInfo>& rasters)
{
    std::unordered_map<std::string, std::size_t> known;
    for (const RasterInfo& r : rasters) {
        // A repeated text keeps its first index: texts A, A, B give ids 0, 0, 1 and two CRSs.
        const auto [at, added] = known.emplace(r.crs, crss.size());
        if (added)
            crss.push_back(MapFrame::crsOf(r));
        ids.push_back(at->second);
    }
}

CrsCache::~CrsCache() = default;

OGRCoordinateTransformation* CrsCache::between(std::size_t from, std::size_t to, bool& ok)
{
    ok = true;
    const std::size_t a = ids[from], b = ids[to];
    if (a == b || !crss[a] || !crss[b])
        return nullptr;
    auto found = transforms.find({a, b});
    if (found == transforms.end()) {
        QuietGdalErrors quiet;
        const bool same = crss[a]->IsSame(crss[b].get());
        std::unique_ptr<OGRCoordinateTransformation> made;
        if (!same)
            made.reset(OGRCreateCoordinateTransformation(crss[a].get(), crss[b].get()));
        found = transforms.emplace(std::make_pair(a, b), Entry{same, std::move(made)}).first;
    }
    ok = found->second.same || found->second.transform != nullptr;
    return found->second.transform.get();
}

}  // namespace fz
