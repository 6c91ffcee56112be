/*
 * Creates a uniquely named folder and deletes it with its contents on remove(). An empty `folder`
 * means nothing is owned.
 */
#include "TempFolder.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fz::testing {

TempFolder::TempFolder(const std::string& prefix, const std::string& parent)
{
    std::string root = parent.empty() ? parentFrom("TMPDIR") : parent;
    if (root.empty())
        root = "/tmp";
    std::error_code ignored;
    std::filesystem::create_directories(root, ignored);
    // mkdtemp replaces the six X in place, so `pattern` holds the real name afterwards. If it
    // fails, `folder` is not assigned.
    std::string pattern = root + "/" + prefix + ".XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr)
        folder = pattern;
}

TempFolder& TempFolder::operator=(TempFolder&& other) noexcept
{
    // Without this test, self-assignment would delete the folder it is meant to keep.
    if (this != &other) {
        remove();
        folder = other.release();
    }
    return *this;
}

void TempFolder::remove()
{
    if (folder.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    folder.clear();
}

std::string TempFolder::release()
{
    std::string kept;
    // The swap leaves `folder` empty, so a later remove() does nothing.
    kept.swap(folder);
    return kept;
}

std::string TempFolder::parentFrom(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace fz::testing
