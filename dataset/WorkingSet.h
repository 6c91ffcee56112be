// The dataset's images that are open, held by a CImageManager and bounded:
// at most a given number in memory at any time. Images a pair being matched
// uses are pinned and stay; the others leave least recently used first.
// Used by one thread; the loading itself (load) may run on any.
#ifndef FZ_DATASET_WORKING_SET_H
#define FZ_DATASET_WORKING_SET_H

#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CFZDataset.h"
#include "CImageManager.h"
#include "FZTiePoints.h"

namespace fz {

class WorkingSet {
public:
    /// Records for `paths`, none open; images are opened at `factor` as
    /// CFZImage_Memory, at most `capacity` (2 or more) at once, counting
    /// those being loaded.
    WorkingSet(const std::vector<std::string>& paths, double factor, std::size_t capacity);

    /// Opens the image of `path` at `factor` as a job reads it, its samples
    /// mapped with `samples` (read first when not given); null when it
    /// cannot be opened, with GDAL's message in `readError` (when given) if
    /// GDAL failed to open or read it, empty if it could not be held. Safe
    /// on any thread.
    static ImageHandle load(const std::string& path, double factor,
                            std::optional<SampleRange> samples = std::nullopt,
                            std::string* readError = nullptr) noexcept;

    /// Whether `a` and `b` can be pinned now without passing the bound,
    /// by closing images no pair pins.
    bool canPin(std::size_t a, std::size_t b) const;
    /// Pins `a` and `b` and makes them the most recently used, closing
    /// unpinned images, the least recently used first, to make room.
    /// Appends to `toLoad` those neither open nor loading: they count as
    /// loading until installed. Call only when canPin says so.
    void pin(std::size_t a, std::size_t b, std::vector<std::size_t>& toLoad);
    void unpin(std::size_t a, std::size_t b);
    /// Hands a loaded image to the manager; null for a load that failed,
    /// which leaves the record closed.
    void install(std::size_t index, ImageHandle image);

    bool isOpen(std::size_t index) const;
    CFZImage* image(std::size_t index) const;
    /// Images open or loading.
    std::size_t residentCount() const { return resident.size(); }

private:
    enum class State { closed, loading, open };
    struct Slot {
        State state = State::closed;
        int pins = 0;
    };

    void touch(std::size_t index);
    /// Closes the least recently used open image no pair pins, other than
    /// `a` and `b`.
    void evictOne(std::size_t a, std::size_t b);

    std::vector<std::unique_ptr<CFZDatasetImage>> images;
    CFZDataset dataset;
    CImageManager manager;
    std::vector<Slot> slots;
    /// Open and loading images, the most recently used first.
    std::list<std::size_t> resident;
    std::size_t capacity;
};

}  // namespace fz

#endif
