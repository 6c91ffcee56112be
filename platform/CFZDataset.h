// Stand-in for the host's dataset class. The image manager reads only the
// list of image records and each record's path; nothing else of the host's
// dataset is needed here.
#ifndef CFZ_DATASET_H
#define CFZ_DATASET_H

#include <string>
#include <vector>

/// One image of a dataset.
class CFZDatasetImage {
public:
    std::string path;
};

/// A dataset: its images, in dataset order. The dataset does not own the
/// records; whoever fills the list keeps them alive.
class CFZDataset {
public:
    std::vector<CFZDatasetImage*> images;
};

#endif
