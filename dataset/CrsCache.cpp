/*
 * Gives each raster the index of its distinct CRS text and answers questions about raster pairs
 * through those indices. The constructor fills the index once; between then adds transformations
 * as pairs are first asked for, and keeps owning what it returns.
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
        // The next free index is offered and kept only if the text is new: texts A, B, A give ids
        // 0, 1, 0.
        const auto [at, added] = known.emplace(r.crs, crss.size());
        if (added) {
            crss.push_back(MapFrame::crsOf(r));
            given.push_back(!r.crs.empty());
        }
        ids.push_back(at->second);
    }
}

// Defined here because the unique_ptr members need the OGR types complete, and the header only
// declares them.
CrsCache::~CrsCache() = default;

OGRCoordinateTransformation* CrsCache::between(std::size_t from, std::size_t to, bool& ok)
{
    ok = true;
    const std::size_t a = ids[from], b = ids[to];
    if (a == b)
        return nullptr;
    if (!crss[a] || !crss[b]) {
        // A raster without a CRS is taken to share the other's (planning
        // refuses it beside one); one whose text cannot be read converts to
        // nothing.
        ok = (crss[a] || !given[a]) && (crss[b] || !given[b]);
        return nullptr;
    }
    // The key is ordered, so a to b and b to a are separate entries.
    auto found = transforms.find({a, b});
    if (found == transforms.end()) {
        QuietGdalErrors quiet;
        const bool same = crss[a]->IsSame(crss[b].get());
        std::unique_ptr<OGRCoordinateTransformation> made;
        if (!same)
            made.reset(OGRCreateCoordinateTransformation(crss[a].get(), crss[b].get()));
        // A failed creation is stored too, as a null transform with same false, so later calls
        // report it without trying again.
        found = transforms.emplace(std::make_pair(a, b), Entry{same, std::move(made)}).first;
    }
    ok = found->second.same || found->second.transform != nullptr;
    return found->second.transform.get();
}

std::string CrsCache::nameOf(std::size_t index) const
{
    const std::size_t id = ids[index];
    if (!crss[id])
        return given[id] ? "unreadable" : "none";
    const char* name = crss[id]->GetName();
    return name != nullptr && *name != '\0' ? name : "unnamed";
}

}  // namespace fz
