// The numbered images of a dataset and the working set of those that are
// open.
#ifndef CIMAGE_MANAGER_H
#define CIMAGE_MANAGER_H

#include <cstdint>
#include <string>
#include <vector>

#include "CFZImage.h"
#include "FZExport.h"

class CFZDataset;

/// The record by which images are handed between the manager and its caller.
struct IMAGE_ITEM {
    /// Position of the image in the dataset's image list.
    std::int32_t index;
    /// The image file's path, NUL-terminated.
    char path[1024];
    /// The image to install, or null. Once the item is handed to
    /// CImageManager::applyImages the image belongs to the manager.
    CFZImage* image;
};

/// Keeps one record per image of a dataset, in dataset order, and owns the
/// images of the records that are open. Index arguments are positions in the
/// record list.
///
/// Images are made with CFZImage::createObject(class name), get their
/// position in the dataset as their `index`, and are opened at the manager's
/// factor. An image leaving the working set in openImages or applyImages is
/// closed and deleted; closeAll and the destructor delete without closing.
/// Nothing throws. Besides the results below the manager reports through the
/// prompt library only: a fixed GBK text saying that a pyramid image does not
/// exist, when openImages ends with a requested image not open; and, while
/// the prompt settings' verbosity is above 0,
/// "warning in CImageManager::applyImages() : <index> <path>" when
/// applyImages replaces an open image.
///
/// Behaviour at the edges of what a caller can pass:
/// - A class name of 64 characters or more, or a dataset path of 1024 or
///   more, is never shortened: the manager stores an empty class name (no
///   image can be made) or an empty path for that record (its open fails and
///   is reported as any failed open). A path holding a NUL before its end is
///   treated the same, since the part before the NUL names another file.
///   A null class name is stored as the empty name; a null dataset adds no
///   records, and a null entry in its list adds a record with an empty path.
/// - A copy of a manager has the same records with every image closed (the
///   paths kept), the same class name and factor; assignment first deletes
///   the target's own images, as the destructor does. Assigning a manager to
///   itself changes nothing.
/// - Index entries outside the record list never index it: openImages counts
///   them as images not open (they take part in the shortfall prompt),
///   checkImages skips them, applyImages ignores such toClose entries and
///   closes and deletes the image of such an item, and addOpenImage returns
///   false.
/// - checkImages reports positions in the record list, the values
///   applyImages takes back; they differ from the dataset positions only
///   after a second init.
/// - applyImages never installs an image the manager already holds when it
///   is called, nor one image twice: an item carrying such an image (the
///   same items handed over again, say) is ignored, so every image is
///   deleted exactly once.
/// - When memory runs out, a copy has no records, and an assignment, init,
///   checkImages and applyImages change nothing (applyImages then leaves the
///   items' images to the caller).
class FZ_API CImageManager {
public:
    /// Empty record list, empty class name, factor 1.0.
    CImageManager();
    /// Copies the records with their images closed, the class name and the
    /// factor.
    CImageManager(const CImageManager& other);
    /// Deletes this manager's images, then copies as the copy constructor.
    CImageManager& operator=(const CImageManager& other);
    /// Deletes every open image (closeAll).
    ~CImageManager();

    /// Stores the class name and factor and appends one closed record per
    /// image of `dataset`, numbered from 0 by dataset position. Records already
    /// present stay: a second init appends a second set numbered from 0.
    void init(CFZDataset* dataset, char* className, double downScale);
    /// The open image of record `index`, or null for a closed record or an
    /// index outside the list. The manager keeps ownership; the pointer stays
    /// valid until the record is closed.
    CFZImage* getImagePtr(int index) const;
    /// Makes the open set exactly `indices`: closes and deletes the images not
    /// requested, then makes and opens each requested image that is not open.
    /// Returns true when at least one requested image is open afterwards;
    /// prints the shortfall prompt once when any is not.
    bool openImages(std::vector<int>& indices);
    /// Opens record `index` if it is closed. True when it is open afterwards;
    /// false for an index outside the list or a failed open. Prints nothing.
    bool addOpenImage(int index);
    /// Appends to `toClose` the open records not in `indices` and to `toOpen`
    /// an item (index, path, null image) per entry of `indices` whose record
    /// is closed. Opens and closes nothing; empties neither output.
    void checkImages(std::vector<int>& indices, std::vector<IMAGE_ITEM>& toOpen,
                     std::vector<int>& toClose);
    /// Closes and deletes the images of the records listed in `toClose`, then
    /// installs each item's image in the record at the item's index, closing
    /// and deleting what that record held first (with the warning prompt
    /// while verbosity is above 0). The manager owns the handed-over images;
    /// the caller must drop its pointers. Neither argument is changed.
    void applyImages(std::vector<IMAGE_ITEM>& items, std::vector<int>& toClose);
    /// The class name images are made with (empty when none was given or it
    /// was too long).
    std::string getClassName();
    /// The factor images are opened at.
    double getDownScale();

protected:
    /// Deletes every open image without closing it first; the records stay.
    void closeAll();
    /// True when at least one entry of `indices` names an open record; prints
    /// the shortfall prompt when any entry does not. Empty `indices`: false,
    /// no prompt.
    bool isImagesOpened(std::vector<int>& indices);

private:
    /// The manager's own record of one dataset image.
    struct IMAGE_RECORD {
        std::int32_t index;
        char path[1024];
        CFZImage* image;
        /// Scratch mark of openImages and checkImages; false between calls.
        bool marked;
    };

    bool holdsRecord(int index) const;
    bool isOpen(int index) const;
    /// Makes, numbers and opens the image of a closed record.
    bool openRecord(IMAGE_RECORD& record);
    /// Marks the open records that `indices` names.
    void markRequested(const std::vector<int>& indices);
    void clearMarks();
    /// Places the image of an item that applyImages accepted.
    void install(const IMAGE_ITEM& item);
    static std::vector<IMAGE_RECORD> closedCopy(const std::vector<IMAGE_RECORD>& source);

    std::vector<IMAGE_RECORD> records;
    char className[64];
    double downScale;
};

#endif
