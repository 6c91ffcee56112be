#include "CImageManager.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "CFZDataset.h"
#include "platform/FZPromptLib.h"
#include "platform/NoThrow.h"

namespace fz {
namespace {

/// "The pyramid image does not exist!" and a line feed, in GBK (code page
/// 936), the encoding the host's console expects.
const char missingImagePrompt[] =
    "\xBD\xF0\xD7\xD6\xCB\xFE\xD3\xB0\xCF\xF1\xB2\xBB\xB4\xE6\xD4\xDA\xA3\xA1\n";

const char replacedImageWarning[] = "warning in CImageManager::applyImages() : %d %s\n";

/// Prints through the prompt library. A prompt that fails, even by throwing,
/// must not stop the operation that reports through it.
template <class... Values>
void prompt(const char* format, Values... values)
{
    noThrow([&] { fzPrompt(format, values...); });
}

/// Deletes an image the manager owns, closing it first when asked. The slot
/// is cleared before the image goes, so no record can point at a deleted
/// image even if its close misbehaves.
void release(CFZImage*& slot, bool closeFirst)
{
    CFZImage* image = slot;
    slot = nullptr;
    if (image == nullptr)
        return;
    if (closeFirst)
        noThrow([&] { image->close(); });
    delete image;
}

/// Copies `text` with its NUL into `target` when it fits whole; otherwise
/// stores the empty string, since a shortened name or path could name
/// something else.
template <std::size_t capacity>
void copyWhole(char (&target)[capacity], const char* text, std::size_t length)
{
    if (text == nullptr || length >= capacity || std::memchr(text, '\0', length) != nullptr) {
        target[0] = '\0';
        return;
    }
    std::memcpy(target, text, length);
    target[length] = '\0';
}

/// Where an image pointer was met: 0 for a record of the manager, i + 1 for
/// item i of applyImages.
struct Sighting {
    const CFZImage* image;
    std::size_t source;
};

struct ItemVerdict {
    bool alreadyOwned = false;
};

/// Flags every item whose image is the manager's already: held by a record,
/// or carried by an earlier item. Only the first sighting of an image may
/// take it over.
std::vector<ItemVerdict> judgeItems(std::vector<Sighting>& sightings, std::size_t itemCount)
{
    std::vector<ItemVerdict> verdicts(itemCount);
    std::sort(sightings.begin(), sightings.end(), [](const Sighting& a, const Sighting& b) {
        if (a.image != b.image)
            return std::less<const CFZImage*>()(a.image, b.image);
        return a.source < b.source;
    });
    for (std::size_t i = 1; i < sightings.size(); ++i)
        if (sightings[i].image == sightings[i - 1].image && sightings[i].source > 0)
            verdicts[sightings[i].source - 1].alreadyOwned = true;
    return verdicts;
}

}  // namespace
}  // namespace fz

// The record list and the caller's vectors grow by building the grown vector
// aside and swapping it in, so running out of memory leaves them as they were.

CImageManager::CImageManager() : className{}, downScale(1.0) {}

CImageManager::CImageManager(const CImageManager& other) : CImageManager()
{
    std::memcpy(className, other.className, sizeof className);
    downScale = other.downScale;
    fz::noThrow([&] { records = closedCopy(other.records); });
}

CImageManager& CImageManager::operator=(const CImageManager& other)
{
    if (this == &other)
        return *this;
    fz::noThrow([&] {
        // The copy is made before anything of ours goes, so running out of
        // memory leaves this manager as it was.
        std::vector<IMAGE_RECORD> copy = closedCopy(other.records);
        closeAll();
        records.swap(copy);
        std::memcpy(className, other.className, sizeof className);
        downScale = other.downScale;
    });
    return *this;
}

CImageManager::~CImageManager() { closeAll(); }

std::vector<CImageManager::IMAGE_RECORD> CImageManager::closedCopy(
    const std::vector<IMAGE_RECORD>& source)
{
    // Both managers would otherwise own, and delete, the same images.
    std::vector<IMAGE_RECORD> copy(source);
    for (IMAGE_RECORD& record : copy) {
        record.image = nullptr;
        record.marked = false;
    }
    return copy;
}

void CImageManager::init(CFZDataset* dataset, char* name, double factor)
{
    fz::noThrow([&] {
        const std::size_t count = dataset != nullptr ? dataset->images.size() : 0;
        std::vector<IMAGE_RECORD> grown(records);
        grown.reserve(records.size() + count);
        for (std::size_t position = 0; position < count; ++position) {
            IMAGE_RECORD record{};
            record.index = int(position);
            if (const CFZDatasetImage* image = dataset->images[position])
                fz::copyWhole(record.path, image->path.data(), image->path.size());
            grown.push_back(record);
        }
        records.swap(grown);
        fz::copyWhole(className, name, name != nullptr ? strnlen(name, sizeof className) : 0);
        downScale = factor;
    });
}

bool CImageManager::holdsRecord(int index) const
{
    return index >= 0 && std::size_t(index) < records.size();
}

bool CImageManager::isOpen(int index) const
{
    return holdsRecord(index) && records[std::size_t(index)].image != nullptr;
}

CFZImage* CImageManager::getImagePtr(int index) const
{
    return holdsRecord(index) ? records[std::size_t(index)].image : nullptr;
}

bool CImageManager::openRecord(IMAGE_RECORD& record)
{
    CFZImage* image = CFZImage::createObject(className);
    if (image == nullptr)
        return false;
    image->index = record.index;
    if (!fz::noThrow(false, [&] { return image->open(record.path, downScale); })) {
        delete image;
        return false;
    }
    record.image = image;
    return true;
}

void CImageManager::markRequested(const std::vector<int>& indices)
{
    for (int index : indices)
        if (isOpen(index))
            records[std::size_t(index)].marked = true;
}

void CImageManager::clearMarks()
{
    for (IMAGE_RECORD& record : records)
        record.marked = false;
}

bool CImageManager::openImages(std::vector<int>& indices)
{
    markRequested(indices);
    // Every surplus image goes before any new one is opened, so the working
    // set never holds more than was asked for.
    for (IMAGE_RECORD& record : records)
        if (record.image != nullptr && !record.marked)
            fz::release(record.image, true);
    clearMarks();
    for (int index : indices)
        if (holdsRecord(index) && records[std::size_t(index)].image == nullptr)
            openRecord(records[std::size_t(index)]);
    return isImagesOpened(indices);
}

bool CImageManager::addOpenImage(int index)
{
    if (!holdsRecord(index))
        return false;
    IMAGE_RECORD& record = records[std::size_t(index)];
    return record.image != nullptr || openRecord(record);
}

bool CImageManager::isImagesOpened(std::vector<int>& indices)
{
    std::size_t open = 0;
    for (int index : indices)
        if (isOpen(index))
            ++open;
    if (open != indices.size())
        fz::prompt(fz::missingImagePrompt);
    return open > 0;
}

void CImageManager::checkImages(std::vector<int>& indices, std::vector<IMAGE_ITEM>& toOpen,
                                std::vector<int>& toClose)
{
    fz::noThrow([&] {
        // `toClose` may be `indices` itself; it is replaced only at the end.
        markRequested(indices);
        std::vector<int> closeList(toClose);
        std::vector<IMAGE_ITEM> openList(toOpen);
        for (std::size_t position = 0; position < records.size(); ++position)
            if (records[position].image != nullptr && !records[position].marked)
                closeList.push_back(int(position));
        for (int index : indices) {
            if (!holdsRecord(index) || records[std::size_t(index)].image != nullptr)
                continue;
            IMAGE_ITEM item{};
            item.index = index;
            std::memcpy(item.path, records[std::size_t(index)].path, sizeof item.path);
            openList.push_back(item);
        }
        toClose.swap(closeList);
        toOpen.swap(openList);
    });
    clearMarks();
}

void CImageManager::applyImages(std::vector<IMAGE_ITEM>& items, std::vector<int>& toClose)
{
    fz::noThrow([&] {
        // Decided before anything changes: an image the manager already
        // holds, or one handed over twice, would otherwise be deleted twice.
        std::vector<fz::Sighting> sightings;
        if (!items.empty()) {
            sightings.reserve(records.size() + items.size());
            for (const IMAGE_RECORD& record : records)
                if (record.image != nullptr)
                    sightings.push_back({record.image, 0});
            for (std::size_t i = 0; i < items.size(); ++i)
                if (items[i].image != nullptr)
                    sightings.push_back({items[i].image, i + 1});
        }
        const std::vector<fz::ItemVerdict> verdicts = fz::judgeItems(sightings, items.size());

        for (int index : toClose)
            if (holdsRecord(index))
                fz::release(records[std::size_t(index)].image, true);
        for (std::size_t i = 0; i < items.size(); ++i)
            if (!verdicts[i].alreadyOwned)
                install(items[i]);
    });
}

void CImageManager::install(const IMAGE_ITEM& item)
{
    if (!holdsRecord(item.index)) {
        // Handed over all the same: the manager owns it and nothing can
        // reach it.
        CFZImage* image = item.image;
        fz::release(image, true);
        return;
    }
    IMAGE_RECORD& record = records[std::size_t(item.index)];
    if (record.image != nullptr) {
        const FZ_SYSTEM_SETTING* settings = fzSystemSetting();
        if (settings != nullptr && settings->verbosity > 0)
            fz::prompt(fz::replacedImageWarning, int(item.index), record.path);
        fz::release(record.image, true);
    }
    record.image = item.image;
}

std::string CImageManager::getClassName()
{
    return fz::noThrow(std::string(), [&] { return std::string(className); });
}

double CImageManager::getDownScale() { return downScale; }

void CImageManager::closeAll()
{
    for (IMAGE_RECORD& record : records)
        fz::release(record.image, false);
}
