#include "dataset/WorkingSet.h"

#include <cstring>

#include "FZTiePoints.h"

namespace fz {

namespace {

char memoryClass[] = "CFZImage_Memory";

}  // namespace

WorkingSet::WorkingSet(const std::vector<std::string>& paths, double factor,
                       std::size_t capacity)
    : recent(capacity), paths(paths), factor(factor)
{
    for (const std::string& path : paths) {
        images.push_back(std::make_unique<CFZDatasetImage>());
        images.back()->path = path;
        dataset.images.push_back(images.back().get());
    }
    manager.init(&dataset, memoryClass, factor);
}

bool WorkingSet::hold(std::size_t a, std::size_t b, std::string& error)
{
    recent.use(a, b);
    std::vector<int> wanted;
    for (std::size_t index : recent.entries())
        wanted.push_back(int(index));
    std::vector<IMAGE_ITEM> toOpen;
    std::vector<int> toClose;
    manager.checkImages(wanted, toOpen, toClose);
    // Close first, so that the new images never sit beside the old ones
    // past the bound.
    std::vector<IMAGE_ITEM> none;
    manager.applyImages(none, toClose);
    std::vector<int> nothing;
    for (IMAGE_ITEM& item : toOpen) {
        const std::string& path = paths[std::size_t(item.index)];
        ImageHandle opened = openImage(memoryClass, path, factor);
        if (!opened) {
            error = "\"" + path + "\" cannot be opened as a raster";
            return false;
        }
        item.image = opened.release();
        // Installed one by one: the manager owns each image from here on.
        std::vector<IMAGE_ITEM> one{item};
        manager.applyImages(one, nothing);
        item.image = nullptr;
    }
    return true;
}

CFZImage* WorkingSet::image(std::size_t index) const
{
    return manager.getImagePtr(int(index));
}

std::size_t WorkingSet::openCount() const
{
    std::size_t open = 0;
    for (std::size_t i = 0; i < paths.size(); ++i)
        open += manager.getImagePtr(int(i)) != nullptr;
    return open;
}

}  // namespace fz
