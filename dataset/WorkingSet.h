// The dataset's images that are open, held by a CImageManager and bounded:
// at most a given number in memory at any time.
#ifndef FZ_DATASET_WORKING_SET_H
#define FZ_DATASET_WORKING_SET_H

#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "CFZDataset.h"
#include "CImageManager.h"
#include "dataset/LruSet.h"

namespace fz {

class WorkingSet {
public:
    /// Records for `paths`, none open; images are opened at `factor` as
    /// CFZImage_Memory, at most `capacity` (2 or more) at once.
    WorkingSet(const std::vector<std::string>& paths, double factor, std::size_t capacity);

    /// Opens `a` and `b` if they are not open, closing the least recently
    /// used first so that the bound holds. False, with `error` naming the
    /// raster, when one cannot be opened.
    bool hold(std::size_t a, std::size_t b, std::string& error);
    /// The same for several pairs at once (their images no more than the
    /// bound), the missing images opened side by side on threads of their
    /// own.
    bool hold(const std::vector<std::pair<std::size_t, std::size_t>>& pairs,
              std::string& error);
    CFZImage* image(std::size_t index) const;
    std::size_t openCount() const;

private:
    std::vector<std::unique_ptr<CFZDatasetImage>> images;
    CFZDataset dataset;
    CImageManager manager;
    LruSet recent;
    std::vector<std::string> paths;
    double factor;
};

}  // namespace fz

#endif
