/*
 * Indexes a run's inputs twice, by device and inode and by resolved path, and looks a candidate
 * path up in one of the two, depending on whether it can be stat'ed.
 */
#include "InputFiles.h"

#include <filesystem>

#include <sys/stat.h>

namespace fz {

namespace {

bool identity(const std::string& path, std::pair<unsigned long long, unsigned long long>& id)
{
    struct stat info {};
    // stat follows symbolic links, so a link gets its target's identity.
    if (::stat(path.c_str(), &info) != 0)
        return false;
    id = {static_cast<unsigned long long>(info.st_dev),
          static_cast<unsigned long long>(info.st_ino)};
    return true;
}

}  // namespace

InputFiles::InputFiles(const std::vector<std::string>& paths)
{
    for (const std::string& path : paths) {
        std::pair<unsigned long long, unsigned long long> id;
        if (identity(path, id))
            byFile.emplace(id, path);
        // Filled for existing inputs too; emplace keeps the first spelling when two inputs resolve
        // alike.
        byPath.emplace(realPath(path), path);
    }
}

std::string InputFiles::realPath(const std::string& path)
{
    std::error_code ec;
    const std::filesystem::path real =
        std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    return ec ? path : real.string();
}

const std::string* InputFiles::find(const std::string& path) const
{
    std::pair<unsigned long long, unsigned long long> id;
    if (identity(path, id)) {
        const auto at = byFile.find(id);
        // An existing file is judged by identity alone, with no second try by path.
        return at == byFile.end() ? nullptr : &at->second;
    }
    const auto at = byPath.find(realPath(path));
    return at == byPath.end() ? nullptr : &at->second;
}

bool InputFiles::same(const std::string& a, const std::string& b)
{
    return InputFiles({a}).find(b) != nullptr;
}

}  // namespace fz
