// The host's dataset as the image manager sees it: the list of the dataset's
// images and each image's path. Callers fill one and hand it to
// CImageManager::init; nothing else of the host's dataset is needed here.
#ifndef CFZ_DATASET_H
#define CFZ_DATASET_H

#include <string>
#include <vector>

/// One image of a dataset.
class CFZDatasetImage {
public:
    /// The image file's path, read up to its terminating NUL.
    std::string path;
};

/// A dataset: its images, in dataset order. The dataset does not own the
/// records; whoever fills the list keeps them alive.
class CFZDataset {
public:
    std::vector<CFZDatasetImage*> images;
};

#endif
