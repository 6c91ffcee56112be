// A GDAL dataset that closes itself, and the close of one being written
// that drops it when its writing failed.
#ifndef FZ_PLATFORM_GDAL_DATASET_H
#define FZ_PLATFORM_GDAL_DATASET_H

#include <memory>

#include <gdal.h>
#include <gdal_priv.h>

namespace fz {

struct GdalDatasetCloser {
    void operator()(void* dataset) const { GDALClose(dataset); }
};
using DatasetHandle = std::unique_ptr<void, GdalDatasetCloser>;

/// Closes `dataset`; one whose writing failed is dropped without writing
/// what GDAL still holds: a file that failed once is not written again
/// (libtiff would rewrite its directory onto a full disk again and again).
inline void closeWritten(DatasetHandle& dataset, bool failed)
{
    if (dataset && failed)
        GDALDataset::FromHandle(dataset.get())->MarkSuppressOnClose();
    dataset.reset();
}

}  // namespace fz

#endif
