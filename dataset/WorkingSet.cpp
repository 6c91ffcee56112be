/*
 * Moves images between closed, loading and open, keeping the slots, the recency list and the
 * manager in step. A caller asks canPin, then calls pin, which reserves places and names the
 * images to load; load reads one without touching any member, install hands over the result, and
 * unpin gives up the claim. An unpinned image stays resident until evictOne needs its place.
 */
#include "dataset/WorkingSet.h"

#include <algorithm>

#include <cpl_error.h>

#include "engine/RasterReading.h"
#include "platform/NoThrow.h"

namespace fz {

namespace {

char memoryClass[] = "CFZImage_Memory";

/// Calls `f` on each image of the pair (a, b) once: a pair may name one
/// image twice.
template <class F>
void eachImage(std::size_t a, std::size_t b, F f)
{
    f(a);
    if (b != a)
        f(b);
}

}  // namespace

WorkingSet::WorkingSet(const std::vector<std::string>& paths, double factor,
                       std::size_t capacity)
    : slots(paths.size()), capacity(std::max<std::size_t>(capacity, 2))
{
    // One index serves the paths, the records, the dataset's list and the slots. The dataset holds
    // plain pointers to records owned here, which stay put when the vector grows.
    for (const std::string& path : paths) {
        images.push_back(std::make_unique<CFZDatasetImage>());
        images.back()->path = path;
        dataset.images.push_back(images.back().get());
    }
    manager.init(&dataset, memoryClass, factor);
}

ImageHandle WorkingSet::load(const std::string& path, double factor,
                             std::optional<SampleRange> samples, std::string* readError) noexcept
{
    // GDAL's last error is the thread's own: what this load left there.
    CPLErrorReset();
    ImageHandle image = openReadingImage(memoryClass, path, factor, samples);
    if (!image && readError != nullptr && CPLGetLastErrorType() >= CE_Failure)
        *readError = noThrow(std::string(), [] { return std::string(CPLGetLastErrorMsg()); });
    return image;
}

bool WorkingSet::canPin(std::size_t a, std::size_t b) const
{
    // Counts the places taken plus those the pair adds, against the capacity plus what can be
    // closed. With capacity 4, four resident and one of them open and unpinned, two closed images
    // need 6 and only 5 are to be had.
    std::size_t needed = resident.size();
    needed += slots[a].state == State::closed;
    needed += b != a && slots[b].state == State::closed;
    std::size_t freeable = 0;
    for (std::size_t index : resident)
        freeable += slots[index].state == State::open && slots[index].pins == 0 && index != a &&
                    index != b;
    return needed <= capacity + freeable;
}

void WorkingSet::pin(std::size_t a, std::size_t b, std::vector<std::size_t>& toLoad)
{
    eachImage(a, b, [&](std::size_t index) {
        if (slots[index].state == State::closed) {
            // Both indices are passed on so that making room for one image never closes the other.
            if (resident.size() >= capacity)
                evictOne(a, b);
            slots[index].state = State::loading;
            toLoad.push_back(index);
        }
        ++slots[index].pins;
        touch(index);
    });
}

void WorkingSet::unpin(std::size_t a, std::size_t b)
{
    eachImage(a, b, [this](std::size_t index) {
        if (slots[index].pins > 0)
            --slots[index].pins;
    });
}

void WorkingSet::install(std::size_t index, ImageHandle image)
{
    // Gives back the place that pin reserved; the pin count is left alone.
    if (!image) {
        slots[index].state = State::closed;
        resident.remove(index);
        return;
    }
    IMAGE_ITEM item{};
    item.index = int(index);
    item.image = image.release();
    // The manager owns the image from here on.
    std::vector<IMAGE_ITEM> one{item};
    std::vector<int> none;
    manager.applyImages(one, none);
    slots[index].state = State::open;
}

bool WorkingSet::isOpen(std::size_t index) const
{
    return slots[index].state == State::open;
}

CFZImage* WorkingSet::image(std::size_t index) const
{
    return manager.getImagePtr(int(index));
}

void WorkingSet::touch(std::size_t index)
{
    // Removing an absent index does nothing, so this serves new and resident images alike.
    resident.remove(index);
    resident.push_front(index);
}

void WorkingSet::evictOne(std::size_t a, std::size_t b)
{
    for (auto it = resident.rbegin(); it != resident.rend(); ++it) {
        const std::size_t index = *it;
        Slot& slot = slots[index];
        if (slot.state != State::open || slot.pins > 0 || index == a || index == b)
            continue;
        std::vector<IMAGE_ITEM> none;
        std::vector<int> close{int(index)};
        manager.applyImages(none, close);
        slot.state = State::closed;
        // A reverse iterator's base is one element further on, hence the step before erasing. The
        // return follows at once because the loop's iterator is no longer valid.
        resident.erase(std::next(it).base());
        return;
    }
}

}  // namespace fz
