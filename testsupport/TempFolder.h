// A folder of its own for one test, benchmark or sample run.
#ifndef FZ_TESTSUPPORT_TEMP_FOLDER_H
#define FZ_TESTSUPPORT_TEMP_FOLDER_H

#include <string>

namespace fz::testing {

/// A new folder PARENT/PREFIX.XXXXXX made with mkdtemp, removed with
/// everything in it by remove() or on destruction unless release() kept it.
/// Only the folder made here is ever removed, never the parent.
class TempFolder {
public:
    /// `parent` empty: $TMPDIR, or /tmp. A parent that does not exist is made.
    explicit TempFolder(const std::string& prefix = "fztest", const std::string& parent = "");
    ~TempFolder() { remove(); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    /// The folder passes to the new object; the old one holds none.
    TempFolder(TempFolder&& other) noexcept : folder(other.release()) {}
    TempFolder& operator=(TempFolder&& other) noexcept;

    /// Empty when the folder could not be made, was removed or released.
    const std::string& path() const { return folder; }
    /// The path of `name` inside the folder.
    std::string file(const std::string& name) const { return folder + "/" + name; }

    void remove();
    /// Keeps the folder on disk and returns its path; the object lets go of it.
    std::string release();

    /// The value of the environment variable `name`, or empty: a parent to
    /// give the constructor.
    static std::string parentFrom(const char* name);

private:
    std::string folder;
};

}  // namespace fz::testing

#endif
