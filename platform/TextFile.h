// A text output written through a stream as an OutputFile: complete under
// its name, or not there at all.
#ifndef FZ_PLATFORM_TEXT_FILE_H
#define FZ_PLATFORM_TEXT_FILE_H

#include <ostream>
#include <string>

#include "FZStatus.h"
#include "platform/OutputFile.h"
#include "platform/VsiStreamBuf.h"

namespace fz {

/// Writes `path` with `write` (a callable taking the std::ostream& and
/// giving a Status); cannotWrite, naming the path and the first failed
/// write's system error, when the file cannot be made, `write` fails or
/// throws, or the finished file cannot be moved into place. A template, so
/// that handing the writer over allocates nothing that could throw.
template <typename Write>
Status writeTextFile(const std::string& path, const Write& write) noexcept
{
    try {
        OutputFile file(path);
        if (file.path().empty())
            return {StatusKind::cannotWrite, file.error()};
        VsiStreamBuf buffer(file.gdalPath());
        std::ostream out(&buffer);
        const bool written = buffer.isOpen() && write(out).ok();
        if (!buffer.close() || !written)
            return {StatusKind::cannotWrite, file.failure("the file cannot be written")};
        std::string error;
        if (!file.commit(error))
            return {StatusKind::cannotWrite, error};
        return {};
    } catch (...) {
        return {StatusKind::cannotWrite, "cannot write " + path};
    }
}

}  // namespace fz

#endif
