/*
 * Turns a job's band and mask choices into one opening name per raster. List lengths are checked
 * first, because the lookups that follow, datasetBand's among them, index by raster without a
 * check of their own.
 */
#include "dataset/RasterNames.h"

#include "engine/RasterReading.h"

namespace fz {

Status rasterNames(const DatasetPlan& plan, const DatasetJob& job,
                   std::vector<std::string>& names)
{
    const std::size_t n = plan.rasters.size();
    // For three rasters, 0, 1 or 3 bands pass and 2 are refused; a lone mask is not shared out
    // that way.
    if (job.bands.size() > 1 && job.bands.size() != n)
        return {StatusKind::usage, "give one band for every raster or one per raster (" +
                                       std::to_string(n) + "), not " +
                                       std::to_string(job.bands.size())};
    if (!job.masks.empty() && job.masks.size() != n)
        return {StatusKind::usage, "give one mask per raster (" + std::to_string(n) + "), not " +
                                       std::to_string(job.masks.size())};
    names.assign(n, std::string());
    for (std::size_t i = 0; i < n; ++i) {
        const int band = datasetBand(job, i);
        const std::string mask = job.masks.empty() ? std::string() : job.masks[i];
        // On failure the names before this raster stay filled.
        const Status made = rasterReadingName(plan.rasters[i].path, band, mask, names[i]);
        if (!made.ok())
            return made;
    }
    return {};
}

int datasetBand(const DatasetJob& job, std::size_t raster)
{
    if (job.bands.empty())
        return 0;
    // Bands {4} give raster 2 band 4; {4, 1, 3} give it 3.
    return job.bands.size() == 1 ? job.bands[0] : job.bands[raster];
}

}  // namespace fz
