// What each raster of a dataset is opened by, for the job's bands and masks.
#ifndef FZ_DATASET_RASTER_NAMES_H
#define FZ_DATASET_RASTER_NAMES_H

#include <string>
#include <vector>

#include "FZTiePointDataset.h"

namespace fz {

/// `names` gets, for each raster of `plan` in its order, the name
/// rasterReadingName gives for the band and mask `job` chooses for it.
/// Usage when the job's bands or masks are neither empty (nor, for bands,
/// one for all) nor one per raster; otherwise the first raster's failure.
Status rasterNames(const DatasetPlan& plan, const DatasetJob& job,
                   std::vector<std::string>& names);

/// The band `job` matches raster `raster` of the plan on (DatasetJob::bands;
/// 0: the image class's own choice). The bands are one for all or one per
/// raster (rasterNames checks).
int datasetBand(const DatasetJob& job, std::size_t raster);

}  // namespace fz

#endif
