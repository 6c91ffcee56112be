#include "dataset/WorkingSet.h"

#include <cstring>
#include <future>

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
    return hold({{a, b}}, error);
}

bool WorkingSet::hold(const std::vector<std::pair<std::size_t, std::size_t>>& pairs,
                      std::string& error)
{
    for (const auto& [a, b] : pairs)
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
    std::vector<std::future<ImageHandle>> opening;
    for (const IMAGE_ITEM& item : toOpen) {
        const std::string path = paths[std::size_t(item.index)];
        const double at = factor;
        opening.push_back(std::async(std::launch::async,
                                     [path, at] { return openImage(memoryClass, path, at); }));
    }
    bool ok = true;
    std::vector<int> nothing;
    for (std::size_t i = 0; i < toOpen.size(); ++i) {
        ImageHandle opened = opening[i].get();
        if (!opened) {
            if (ok)
                error = "\"" + paths[std::size_t(toOpen[i].index)] +
                        "\" cannot be opened as a raster";
            ok = false;
            continue;
        }
        IMAGE_ITEM item = toOpen[i];
        item.image = opened.release();
        // Installed one by one: the manager owns each image from here on.
        std::vector<IMAGE_ITEM> one{item};
        manager.applyImages(one, nothing);
    }
    return ok;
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
