// The files a run reads, so that no output is written over one of them.
#ifndef FZ_TOOLS_INPUT_FILES_H
#define FZ_TOOLS_INPUT_FILES_H

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fz {

class InputFiles {
public:
    explicit InputFiles(const std::vector<std::string>& paths);

    /// The input that `path` names, by the file it is (so that a hard or
    /// symbolic link, or another spelling, counts), or by its real path for
    /// a file that is not there yet; null when it names none.
    const std::string* find(const std::string& path) const;

    /// The same file, or the same place for files not yet there.
    static bool same(const std::string& a, const std::string& b);

private:
    static std::string realPath(const std::string& path);

    std::map<std::pair<unsigned long long, unsigned long long>, std::string> byFile;
    std::map<std::string, std::string> byPath;
};

}  // namespace fz

#endif
