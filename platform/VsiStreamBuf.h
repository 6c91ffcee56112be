// A stream buffer onto a file of GDAL's virtual file systems, so that text
// written with std::ostream goes wherever GDAL writes (/vsimem/, and our
// watched output files).
#ifndef FZ_PLATFORM_VSI_STREAM_BUF_H
#define FZ_PLATFORM_VSI_STREAM_BUF_H

#include <streambuf>
#include <string>
#include <vector>

#include <cpl_vsi.h>

namespace fz {

class VsiStreamBuf final : public std::streambuf {
public:
    /// Opens `path` for writing ("wb"); isOpen() tells whether it could be.
    explicit VsiStreamBuf(const std::string& path);
    ~VsiStreamBuf() override;
    VsiStreamBuf(const VsiStreamBuf&) = delete;
    VsiStreamBuf& operator=(const VsiStreamBuf&) = delete;

    bool isOpen() const { return file != nullptr; }
    /// Writes what is buffered and closes the file; false when a write or
    /// the close failed.
    bool close();

protected:
    int_type overflow(int_type c) override;
    int sync() override;

private:
    bool flushBuffer();

    VSILFILE* file = nullptr;
    std::vector<char> buffer;
    bool failed = false;
};

}  // namespace fz

#endif
